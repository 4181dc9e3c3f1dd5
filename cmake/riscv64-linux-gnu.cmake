# SPDX-License-Identifier: MIT
# Cross build for 64-bit RISC-V Linux with Debian's g++-riscv64-linux-gnu,
# run on the build machine under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(triplet riscv64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/HeapfillLinuxCross.cmake)
