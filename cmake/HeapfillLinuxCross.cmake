# SPDX-License-Identifier: MIT
#
# The toolchain file of every Linux cross build, for the row of
# cmake/HeapfillArchitectures.cmake that HEAPFILL_ARCHITECTURE names (the
# cross presets set it):
#
#   cmake -S . -B build/x -D CMAKE_TOOLCHAIN_FILE=cmake/HeapfillLinuxCross.cmake \
#       -D HEAPFILL_ARCHITECTURE=aarch64
#
# Debian's cross GCC for the row's triplet (g++-TRIPLET), its libraries and
# headers in /usr/TRIPLET, and the row's qemu-user emulator (Debian's
# qemu-user) to run the programs on the build machine, loading their C
# library from that tree.
if(NOT HEAPFILL_ARCHITECTURE)
    message(FATAL_ERROR "HEAPFILL_ARCHITECTURE is not set: give it the processor of a row of "
        "cmake/HeapfillArchitectures.cmake, or use that row's preset")
endif()
# The compiler checks read this file again in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HEAPFILL_ARCHITECTURE)
include(${CMAKE_CURRENT_LIST_DIR}/HeapfillArchitectures.cmake)
heapfill_architecture(${HEAPFILL_ARCHITECTURE} cross)
if(NOT cross_FOUND OR cross_TRIPLET STREQUAL "-")
    message(FATAL_ERROR "HEAPFILL_ARCHITECTURE=${HEAPFILL_ARCHITECTURE} is not a row of "
        "cmake/HeapfillArchitectures.cmake that is cross-built")
endif()
set(triplet ${cross_TRIPLET})

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${HEAPFILL_ARCHITECTURE})
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(HEAPFILL_QEMU NAMES ${cross_QEMU} ${cross_QEMU}-static)
if(HEAPFILL_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${HEAPFILL_QEMU} -L /usr/${triplet})
endif()
