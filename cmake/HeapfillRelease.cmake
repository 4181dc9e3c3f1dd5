# SPDX-License-Identifier: MIT
#
# The release: every package a user downloads, built from this one tree in
# builds of their own, gathered in dist/ with a SHA256SUMS file.
#
#   cmake --workflow --preset release    ->  build/release/dist/
include(ExternalProject)

set(dist_dir ${PROJECT_BINARY_DIR}/dist)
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
        INSTALL_COMMAND ${CMAKE_CPACK_COMMAND} -B ${binary_dir}/packages
            --config ${binary_dir}/CPackConfig.cmake
        BUILD_ALWAYS ON)
    set(package_dirs ${package_dirs} ${binary_dir}/packages PARENT_SCOPE)
    set(release_builds ${release_builds} release_${name} PARENT_SCOPE)
endfunction()

heapfill_release_build(linux-x86_64 -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})
heapfill_release_build(linux-x86_64-static -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DHEAPFILL_STATIC=ON)
heapfill_release_build(linux-aarch64
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/aarch64-linux-gnu.cmake)
heapfill_release_build(linux-aarch64-static
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/aarch64-linux-gnu.cmake
    -DHEAPFILL_STATIC=ON)
heapfill_release_build(windows-x86_64
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake)

# The container image, from the two static archives and the copyright
# file, goes into dist/ beside them.
include(${CMAKE_CURRENT_LIST_DIR}/HeapfillSourceDate.cmake)
if(HEAPFILL_SOURCE_DATE_EPOCH STREQUAL "")
    string(TIMESTAMP HEAPFILL_SOURCE_DATE_EPOCH "%s" UTC)
endif()
set(image_dir ${PROJECT_BINARY_DIR}/image)
set(image ${image_dir}/${PROJECT_NAME}-${PROJECT_VERSION}-oci.tar)

add_custom_target(dist ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${image_dir}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${image} -DWORK_DIR=${image_dir}/work
        -DVERSION=${PROJECT_VERSION} -DEPOCH=${HEAPFILL_SOURCE_DATE_EPOCH}
        "-DPLATFORMS=amd64=${PROJECT_BINARY_DIR}/linux-x86_64-static/packages/${PROJECT_NAME}-${PROJECT_VERSION}-linux-x86_64-static.tar.gz;arm64/v8=${PROJECT_BINARY_DIR}/linux-aarch64-static/packages/${PROJECT_NAME}-${PROJECT_VERSION}-linux-aarch64-static.tar.gz"
        -DCOPYRIGHT=${PROJECT_BINARY_DIR}/linux-x86_64-static/doc/copyright
        -DREVISION=${HEAPFILL_REVISION} -DSOURCE_URL=${HEAPFILL_HOMEPAGE}
        -P ${CMAKE_CURRENT_LIST_DIR}/HeapfillImage.cmake
    COMMAND ${CMAKE_COMMAND} -DDIST_DIR=${dist_dir} "-DPACKAGE_DIRS=${package_dirs};${image_dir}"
        -P ${CMAKE_CURRENT_LIST_DIR}/HeapfillDist.cmake
    DEPENDS ${release_builds}
    COMMENT "Gathering the packages and the container image in ${dist_dir}"
    VERBATIM)
