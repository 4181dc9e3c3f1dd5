# SPDX-License-Identifier: MIT
# Cross build for 64-bit little-endian POWER Linux with Debian's
# g++-powerpc64le-linux-gnu, run on the build machine under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(triplet powerpc64le-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/HeapfillLinuxCross.cmake)
