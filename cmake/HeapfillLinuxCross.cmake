# SPDX-License-Identifier: MIT
# What every cross build for Linux shares, included by its toolchain file
# once that has set CMAKE_SYSTEM_PROCESSOR and `triplet`: Debian's cross
# GCC for the triplet (g++-TRIPLET), its libraries and headers in
# /usr/TRIPLET, and qemu-user (Debian's qemu-user) to run the programs on
# the build machine, loading their C library from that tree.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

include(${CMAKE_CURRENT_LIST_DIR}/HeapfillArchitectures.cmake)
heapfill_architecture(${CMAKE_SYSTEM_PROCESSOR} cross)
find_program(HEAPFILL_QEMU NAMES ${cross_QEMU} ${cross_QEMU}-static)
if(HEAPFILL_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${HEAPFILL_QEMU} -L /usr/${triplet})
endif()
