# SPDX-License-Identifier: MIT
#
# Where the programs and their documents go, and the packages made from
# that tree with CPack: a .deb and a .tar.gz on Linux; from the static
# build a .tar.gz and an .rpm (Debian ships no static programs, and static
# ones run on RPM-based systems' older C libraries, RHEL 8's 2.28 among
# them); a .zip for Windows.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/HeapfillChangelog.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/HeapfillUninstall.cmake)
get_property(programs GLOBAL PROPERTY HEAPFILL_PROGRAMS)

# The release's date, from its entry in CHANGELOG.md: the manual page's
# footer carries it, so the page stays the same whenever it is built.
heapfill_read_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md HEAPFILL_RELEASE_VERSION
    HEAPFILL_RELEASE_DATE)
if(NOT HEAPFILL_RELEASE_VERSION STREQUAL PROJECT_VERSION)
    message(WARNING "CHANGELOG.md's newest entry is ${HEAPFILL_RELEASE_VERSION}, "
        "the project's version ${PROJECT_VERSION}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSES/MIT.txt
    ${PROJECT_SOURCE_DIR}/.reuse/dep5 ${PROJECT_SOURCE_DIR}/heapfill.spec)

# README.md links to the documents for contributors and to the Kubernetes
# Job; they go beside it, in the same places, so that every link of the
# installed copy leads somewhere.
file(GLOB linked_documents CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
set(linked_job ${PROJECT_SOURCE_DIR}/deploy/kubernetes/heapfill-job.yaml)
# What heapfill-limits --json writes, for the tools that read it.
set(limits_schema ${PROJECT_SOURCE_DIR}/src/limits/heapfill-limits.schema.json)
# README.md's comment lines mark the blocks the tests run and what each
# needs: they are the tests', and the installed copy, read in a terminal,
# goes without them.
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
string(REGEX REPLACE "\n<!-- [^\n]* -->\n" "\n" readme "${readme}")
set(installed_readme ${PROJECT_BINARY_DIR}/README.md)
file(WRITE ${installed_readme} "${readme}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
if(WIN32)
    # A Windows user unpacks the .zip and finds the programs at its top.
    install(TARGETS ${programs} RUNTIME DESTINATION .)
    install(FILES ${installed_readme} CHANGELOG.md ${limits_schema} DESTINATION .)
    install(FILES LICENSES/MIT.txt DESTINATION . RENAME LICENSE.txt)
    install(FILES ${linked_documents} DESTINATION docs)
    install(FILES ${linked_job} DESTINATION deploy/kubernetes)
else()
    # Where the files go, and their parents: the folders an install may
    # make, which its record notes (cmake/HeapfillUninstall.cmake).
    set(install_folders "")
    set(module_dir ${CMAKE_INSTALL_DATADIR}/heapfill/modulefiles/heapfill)
    foreach(folder ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_DOCDIR}/docs
            ${CMAKE_INSTALL_DOCDIR}/deploy/kubernetes ${CMAKE_INSTALL_MANDIR}/man1 ${module_dir})
        while(NOT folder STREQUAL "" AND NOT folder STREQUAL ".")
            list(APPEND install_folders ${folder})
            cmake_path(GET folder PARENT_PATH folder)
        endwhile()
    endforeach()
    list(REMOVE_DUPLICATES install_folders)
    set(install_records ${PROJECT_BINARY_DIR}/install-records)
    install(CODE "include(\"${CMAKE_CURRENT_LIST_DIR}/HeapfillUninstall.cmake\")
heapfill_record_install(\"${install_records}\" ${install_folders})")

    install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

    # Documents as Debian lays them out: the licence in its machine-readable
    # copyright file, the changelog in Debian's own form, and each of them
    # compressed as Debian does it (no name or time stamp inside, so the
    # same page gives the same bytes).
    set(doc_dir ${PROJECT_BINARY_DIR}/doc)
    file(MAKE_DIRECTORY ${doc_dir})
    heapfill_write_debian_copyright(${PROJECT_SOURCE_DIR}/LICENSES/MIT.txt ${doc_dir}/copyright)
    heapfill_write_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md "${HEAPFILL_MAINTAINER}"
        ${doc_dir}/changelog)
    configure_file(man/heapfill.1.in ${doc_dir}/heapfill.1 @ONLY)
    configure_file(man/heapfill-limits.1.in ${doc_dir}/heapfill-limits.1 @ONLY)
    foreach(document changelog heapfill.1 heapfill-limits.1)
        execute_process(COMMAND gzip -9n -c ${doc_dir}/${document}
            OUTPUT_FILE ${doc_dir}/${document}.gz COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    # One page covers both programs; heapfill_alt(1) is a link to it.
    file(CREATE_LINK heapfill.1.gz ${doc_dir}/heapfill_alt.1.gz SYMBOLIC)

    install(FILES ${installed_readme} ${doc_dir}/copyright ${doc_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
    install(FILES ${linked_documents} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
    install(FILES ${linked_job} DESTINATION ${CMAKE_INSTALL_DOCDIR}/deploy/kubernetes)
    install(FILES ${doc_dir}/heapfill.1.gz ${doc_dir}/heapfill_alt.1.gz
        ${doc_dir}/heapfill-limits.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${limits_schema} DESTINATION ${CMAKE_INSTALL_DATADIR}/heapfill)

    # The environment module, with the prefix of each install
    # (cmake/HeapfillModule.cmake).
    set(HEAPFILL_MODULE_PREFIX @HEAPFILL_MODULE_PREFIX@)
    configure_file(deploy/modules/heapfill.in ${PROJECT_BINARY_DIR}/modulefile.in @ONLY)
    install(CODE "include(\"${CMAKE_CURRENT_LIST_DIR}/HeapfillModule.cmake\")
heapfill_install_module(\"${PROJECT_BINARY_DIR}/modulefile.in\" \"${PROJECT_BINARY_DIR}/modulefiles\"
    ${module_dir} ${PROJECT_VERSION})")
    install(CODE "heapfill_record_install(\"${install_records}\")")

    # Undoes the install to this build's prefix (in $DESTDIR where one is
    # set), after whatever came since: cmake --build BUILD --target uninstall.
    set(uninstall ${CMAKE_COMMAND} -D RECORDS=${install_records} -D PREFIX=${CMAKE_INSTALL_PREFIX}
        -P ${CMAKE_CURRENT_LIST_DIR}/HeapfillUninstall.cmake)
    add_custom_target(uninstall COMMAND ${uninstall} VERBATIM)
    # The same command, for the suite to run.
    string(REPLACE ";" " " uninstall_line "${uninstall}")
    file(WRITE ${PROJECT_BINARY_DIR}/uninstall-command "${uninstall_line}\n")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/HeapfillSourceDate.cmake)
set(CPACK_HEAPFILL_SOURCE_DATE_EPOCH "${HEAPFILL_SOURCE_DATE_EPOCH}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/HeapfillCPackOptions.cmake)

set(CPACK_PACKAGE_NAME heapfill)
set(CPACK_PACKAGE_VENDOR "heapfill developers")
set(CPACK_PACKAGE_CONTACT "${HEAPFILL_MAINTAINER}")
# The summary and the description are written once, in the RPM spec file
# that the source tarball carries; every package takes them from there,
# Debian's in its own form (a synopsis in lower case).
file(STRINGS ${PROJECT_SOURCE_DIR}/heapfill.spec rpm_package)
set(description "")
set(in_description FALSE)
foreach(line IN LISTS rpm_package)
    if(line MATCHES "^Summary: +(.*)$")
        set(summary "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^Version: +(.*)$")
        set(spec_version "${CMAKE_MATCH_1}")
    elseif(line STREQUAL "%description")
        set(in_description TRUE)
    elseif(in_description AND line MATCHES "^%")
        set(in_description FALSE)
    elseif(in_description)
        string(APPEND description "${line}\n")
    endif()
endforeach()
# rpmbuild -ta reads heapfill.spec's Version before any build: it must be the
# project's, which everything else takes.
if(NOT spec_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "heapfill.spec says Version: ${spec_version}, but the project is "
        "${PROJECT_VERSION}: give heapfill.spec the project's version")
endif()
string(STRIP "${description}" CPACK_PACKAGE_DESCRIPTION)
string(SUBSTRING "${summary}" 0 1 first)
string(SUBSTRING "${summary}" 1 -1 rest)
string(TOLOWER "${first}" first)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${first}${rest}")
set(CPACK_RPM_PACKAGE_SUMMARY "${summary}")
set(CPACK_RESOURCE_FILE_README ${installed_readme})
set(CPACK_STRIP_FILES ON)

include(${CMAKE_CURRENT_LIST_DIR}/HeapfillArchitectures.cmake)
heapfill_package_file_name(${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR} "${HEAPFILL_STATIC}"
    CPACK_PACKAGE_FILE_NAME)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${HEAPFILL_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Debian's name for the machine the programs are built for.
heapfill_architecture(${CMAKE_SYSTEM_PROCESSOR} packaged)
if(packaged_FOUND)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${packaged_DEBIAN})
endif()
if(CMAKE_CROSSCOMPILING)
    # dpkg-shlibdeps finds the C library's package only for this machine's
    # architecture.  For another one, the package depends on the C library
    # from the newest symbol version the programs take from it, worked out
    # by cpack from the programs it packs.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    list(TRANSFORM programs PREPEND ${PROJECT_BINARY_DIR}/ OUTPUT_VARIABLE CPACK_HEAPFILL_PROGRAMS)
    set(CPACK_HEAPFILL_READELF ${CMAKE_READELF})
else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# The .rpm, as RPM-based systems name and describe their packages, with
# the licence the tree's licensing states (.reuse/dep5), which
# heapfill.spec also names.  rpmbuild's own steps that would read or rewrite the
# programs with this machine's tools (and not the cross build's) are off:
# the programs are stripped by cpack, as for the other packages; what is
# left of that step gives every file the source's time, as the other
# packages have it (rpmbuild itself only clamps the newer ones to it).
# Its build time and host are fixed too, so the same tree gives the same
# bytes.
file(STRINGS ${PROJECT_SOURCE_DIR}/.reuse/dep5 licence REGEX "^License: ")
string(REPLACE "License: " "" licence "${licence}")
set(CPACK_RPM_PACKAGE_LICENSE "${licence}")
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_URL "${HEAPFILL_HOMEPAGE}")
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
# The .rpm is of the static programs, which load nothing, not even the
# dynamic loader; rpmbuild would still make a static-pie one require
# rtld(GNU_HASH), for the hash section it keeps, and the package would not
# install into an empty root.
set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1)
set(CPACK_RPM_USER_FILELIST "%license /usr/share/doc/heapfill/copyright")
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none
%define __spec_install_post find %{buildroot} -exec touch -h -d @$SOURCE_DATE_EPOCH {} +
%define __os_install_post %{nil}
%define _buildhost heapfill
%define packager ${HEAPFILL_MAINTAINER}
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1")

if(WIN32)
    set(CPACK_GENERATOR ZIP)
elseif(HEAPFILL_STATIC)
    set(CPACK_GENERATOR TGZ RPM)
else()
    set(CPACK_GENERATOR DEB TGZ)
endif()
include(CPack)
