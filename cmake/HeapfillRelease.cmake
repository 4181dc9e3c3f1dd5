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
        CMAKE_ARGS -DHEAPFILL_BUILD_TESTS=OFF ${ARGN}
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

add_custom_target(dist ALL
    COMMAND ${CMAKE_COMMAND} -DDIST_DIR=${dist_dir} "-DPACKAGE_DIRS=${package_dirs}"
        -P ${CMAKE_CURRENT_LIST_DIR}/HeapfillDist.cmake
    DEPENDS ${release_builds}
    COMMENT "Gathering the packages in ${dist_dir}"
    VERBATIM)
