# SPDX-License-Identifier: MIT
#
# cmake -DDIST_DIR=DIR -DPACKAGE_DIRS=DIR;DIR... [-DSIGNING_KEY=KEY] -P HeapfillDist.cmake
#
# Gathers the packages that each build of the release made into DIST_DIR,
# and writes there a SHA256SUMS file that `sha256sum -c SHA256SUMS` checks;
# with SIGNING_KEY (a key of the maker's gpg, by its fingerprint or user
# id), also SHA256SUMS.asc, its detached OpenPGP signature, which
# `gpgv --keyring KEYS SHA256SUMS.asc SHA256SUMS` checks.
file(REMOVE_RECURSE ${DIST_DIR})
file(MAKE_DIRECTORY ${DIST_DIR})
set(names "")
foreach(dir IN LISTS PACKAGE_DIRS)
    file(GLOB packages LIST_DIRECTORIES false ${dir}/*.deb ${dir}/*.rpm ${dir}/*.tar.gz
        ${dir}/*.zip ${dir}/*.tar)
    if(NOT packages)
        message(FATAL_ERROR "no package was made in ${dir}")
    endif()
    foreach(package IN LISTS packages)
        get_filename_component(name ${package} NAME)
        file(COPY ${package} DESTINATION ${DIST_DIR})
        list(APPEND names ${name})
    endforeach()
endforeach()
list(SORT names)
set(sums "")
foreach(name IN LISTS names)
    file(SHA256 ${DIST_DIR}/${name} digest)
    string(APPEND sums "${digest}  ${name}\n")
endforeach()
file(WRITE ${DIST_DIR}/SHA256SUMS "${sums}")
if(SIGNING_KEY)
    find_program(gpg NAMES gpg REQUIRED)
    execute_process(COMMAND ${gpg} --batch --yes --local-user ${SIGNING_KEY} --armor
            --detach-sign --output ${DIST_DIR}/SHA256SUMS.asc ${DIST_DIR}/SHA256SUMS
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gpg could not sign SHA256SUMS with the key ${SIGNING_KEY}")
    endif()
endif()
message(STATUS "Release in ${DIST_DIR}:\n${sums}")
