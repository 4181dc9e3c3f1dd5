# SPDX-License-Identifier: MIT
# Cross build for IBM Z (big-endian) Linux with Debian's
# g++-s390x-linux-gnu, run on the build machine under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(triplet s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/HeapfillLinuxCross.cmake)
