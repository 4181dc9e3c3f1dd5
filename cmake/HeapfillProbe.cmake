# SPDX-License-Identifier: MIT
#
# What the tests and the benchmark hold the programs to, stated once for
# all of them: the C++ code reads it from the header made of
# harness/probe.hpp.in, the shell and CMake scripts from the environment
# HEAPFILL_PROBE_ENV gives them (and the kernel guests from their command
# line).  The programs keep their own constants in src/main.cpp; the tests
# check them against this, never against the programs' source.
set(HEAPFILL_BLOCK_MIB 500)
set(HEAPFILL_FILL_BYTE 0xAA)
set(HEAPFILL_PAUSE_MS 500)
# A program run by itself maps the C runtime, the loader and its stack
# before its first block: a cap of this much beside n blocks grants n.  (An
# emulator's room is in cmake/HeapfillArchitectures.cmake.)
set(HEAPFILL_ROOM_MIB 256)
# The two lines, with % where the figure in MiB goes.
set(HEAPFILL_ALLOCATED_LINE "Allocated: %MB")
set(HEAPFILL_FAILED_LINE "Malloc failed at %MB")

set(HEAPFILL_PROBE_ENV
    HEAPFILL_BLOCK_MIB=${HEAPFILL_BLOCK_MIB}
    HEAPFILL_FILL_BYTE=${HEAPFILL_FILL_BYTE}
    HEAPFILL_PAUSE_MS=${HEAPFILL_PAUSE_MS}
    HEAPFILL_ROOM_MIB=${HEAPFILL_ROOM_MIB}
    "HEAPFILL_ALLOCATED_LINE=${HEAPFILL_ALLOCATED_LINE}"
    "HEAPFILL_FAILED_LINE=${HEAPFILL_FAILED_LINE}")
