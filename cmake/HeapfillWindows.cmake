# SPDX-License-Identifier: MIT
#
# The Windows programs, cross-built from this tree with MinGW-w64 into
# HEAPFILL_WINDOWS_DIR beside a native build's own, where the suite runs
# them under Wine.  Without the cross compiler nothing is built there, and
# the suite says what to install.
# A second native build of the same tree (another compiler, another
# linkage) would build the same Windows programs again: its preset turns
# HEAPFILL_WINDOWS off.
option(HEAPFILL_WINDOWS "Cross-build the Windows programs beside this build, for the suite" ON)
find_program(HEAPFILL_MINGW_CXX NAMES x86_64-w64-mingw32-g++)
set(HEAPFILL_WINDOWS_DIR ${PROJECT_BINARY_DIR}/windows)
if(HEAPFILL_WINDOWS AND HEAPFILL_MINGW_CXX)
    include(ExternalProject)
    ExternalProject_Add(heapfill_windows
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${HEAPFILL_WINDOWS_DIR}
        CMAKE_ARGS
            -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
            -DHEAPFILL_BUILD_TESTS=OFF -DHEAPFILL_WINDOWS_CHECKS=ON
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON)
endif()
