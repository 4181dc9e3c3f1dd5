# SPDX-License-Identifier: MIT
#
# The release: every package a user downloads, built from this one tree in
# builds of their own, gathered in dist/ with a SHA256SUMS file.
#
#   cmake --workflow --preset release    ->  build/release/dist/
include(ExternalProject)

# Its source tarball holds the tree's own files: where they cannot be
# known, it says so before anything is built.
include(${CMAKE_CURRENT_LIST_DIR}/HeapfillTreeFiles.cmake)
heapfill_tree_files(${PROJECT_SOURCE_DIR} tree_files why)
if(why)
    message(FATAL_ERROR "The release cannot be made here: ${why}.")
endif()

# Every build of the release, its compilers and linkers among them (the
# Windows programs' headers carry a time), sees the source's time.
include(${CMAKE_CURRENT_LIST_DIR}/HeapfillSourceDate.cmake)
if(HEAPFILL_SOURCE_DATE_EPOCH STREQUAL "")
    string(TIMESTAMP HEAPFILL_SOURCE_DATE_EPOCH "%s" UTC)
endif()
set(with_source_date ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${HEAPFILL_SOURCE_DATE_EPOCH})

set(dist_dir ${PROJECT_BINARY_DIR}/dist)
set(HEAPFILL_SIGNING_KEY "" CACHE STRING
    "The gpg key (fingerprint or user id) that signs SHA256SUMS into SHA256SUMS.asc; empty: none")
set(package_dirs "")
set(release_builds "")

# heapfill_release_build(NAME CMAKE_ARGS...)
#
# One configuration of the tree, built and packaged with its own CPack
# generators.
function(heapfill_release_build name)
    set(binary_dir ${PROJECT_BINARY_DIR}/${name})
    ExternalProject_Add(release_${name}
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${binary_dir}
        CMAKE_ARGS -DHEAPFILL_BUILD_TESTS=OFF "-DHEAPFILL_MAINTAINER=${HEAPFILL_MAINTAINER}"
            "-DHEAPFILL_HOMEPAGE=${HEAPFILL_HOMEPAGE}" ${ARGN}
        BUILD_COMMAND ${with_source_date} ${CMAKE_COMMAND} --build ${binary_dir}
        INSTALL_COMMAND ${with_source_date} ${CMAKE_CPACK_COMMAND} -B ${binary_dir}/packages
            --config ${binary_dir}/CPackConfig.cmake
        BUILD_ALWAYS ON)
    set(package_dirs ${package_dirs} ${binary_dir}/packages PARENT_SCOPE)
    set(release_builds ${release_builds} release_${name} PARENT_SCOPE)
endfunction()

# Each Linux architecture, as its programs are packaged (.deb and .tar.gz)
# and linked statically (.tar.gz, and the image's layer for it); then
# Windows.
# A release is of every row; one of fewer (this machine's own always among
# them) is for checking what can be built where a cross compiler is missing.
include(${CMAKE_CURRENT_LIST_DIR}/HeapfillArchitectures.cmake)
heapfill_architecture_names(processors)
set(HEAPFILL_RELEASE_ARCHITECTURES "${processors}" CACHE STRING
    "The rows of the table of architectures the release is built for (all of them, for a release)")
# Every compiler the release needs is here, or it says which are not, and
# what brings them, before anything is built.
heapfill_architectures_with_compilers(with_compilers ignored_programs ignored_packages)
heapfill_release_compilers_missing(missing_programs missing_packages)
set(missing_here "")
foreach(processor IN LISTS HEAPFILL_RELEASE_ARCHITECTURES)
    if(NOT processor IN_LIST with_compilers)
        list(APPEND missing_here ${processor})
    endif()
endforeach()
if(missing_here OR NOT HEAPFILL_MINGW_COMPILER)
    list(JOIN missing_programs ", " missing)
    list(JOIN missing_packages " " install)
    message(FATAL_ERROR "The release cannot be made here: it needs the cross compilers "
        "${missing}, which are not installed (apt-get install ${install}).")
endif()
set(image_platforms "")
foreach(processor IN LISTS HEAPFILL_RELEASE_ARCHITECTURES)
    heapfill_architecture(${processor} arch)
    if(NOT arch_FOUND)
        message(FATAL_ERROR "HEAPFILL_RELEASE_ARCHITECTURES: ${processor} is no row of the table")
    endif()
    if(arch_TRIPLET STREQUAL "-")
        set(how -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})
    else()
        set(how -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/HeapfillLinuxCross.cmake
            -DHEAPFILL_ARCHITECTURE=${processor})
    endif()
    heapfill_release_build(linux-${processor} ${how})
    heapfill_release_build(linux-${processor}-static ${how} -DHEAPFILL_STATIC=ON)
    heapfill_package_file_name(Linux ${processor} ON archive)
    list(APPEND image_platforms
        "${arch_OCI}=${PROJECT_BINARY_DIR}/linux-${processor}-static/packages/${archive}.tar.gz")
endforeach()
heapfill_release_build(windows-x86_64
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake)

# The container image, from the static archives and the copyright file,
# goes into dist/ beside them.
set(source_dir ${PROJECT_BINARY_DIR}/source)
set(tarball ${source_dir}/${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz)
set(image_dir ${PROJECT_BINARY_DIR}/image)
set(image ${image_dir}/${PROJECT_NAME}-${PROJECT_VERSION}-oci.tar)

add_custom_target(dist ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${image_dir}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${image} -DWORK_DIR=${image_dir}/work
        -DVERSION=${PROJECT_VERSION} -DEPOCH=${HEAPFILL_SOURCE_DATE_EPOCH}
        "-DPLATFORMS=${image_platforms}"
        -DCOPYRIGHT=${PROJECT_BINARY_DIR}/linux-x86_64-static/doc/copyright
        -DREVISION=${HEAPFILL_REVISION} -DSOURCE_URL=${HEAPFILL_HOMEPAGE}
        -P ${CMAKE_CURRENT_LIST_DIR}/release/HeapfillImage.cmake
    COMMAND ${CMAKE_COMMAND} -E make_directory ${source_dir}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${tarball}
        -DVERSION=${PROJECT_VERSION} -DEPOCH=${HEAPFILL_SOURCE_DATE_EPOCH}
        -DREVISION=${HEAPFILL_REVISION} -DWORK_DIR=${source_dir}/work
        -P ${CMAKE_CURRENT_LIST_DIR}/release/HeapfillSourceTarball.cmake
    COMMAND ${CMAKE_COMMAND} -DDIST_DIR=${dist_dir}
        "-DPACKAGE_DIRS=${package_dirs};${image_dir};${source_dir}"
        "-DSIGNING_KEY=${HEAPFILL_SIGNING_KEY}"
        -P ${CMAKE_CURRENT_LIST_DIR}/release/HeapfillDist.cmake
    DEPENDS ${release_builds}
    COMMENT "Gathering the packages and the container image in ${dist_dir}"
    VERBATIM)
