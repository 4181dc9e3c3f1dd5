# SPDX-License-Identifier: MIT
# What the probe prints, for the shell tests to compare with, from the
# probe's contract in the environment the suite gives them
# (HEAPFILL_PROBE_ENV in cmake/HeapfillProbe.cmake).
: "${HEAPFILL_BLOCK_MIB:?the suite sets it}" "${HEAPFILL_ALLOCATED_LINE:?}" "${HEAPFILL_FAILED_LINE:?}"

# allocated N: the first N "Allocated" lines.
allocated() {
    local k
    for ((k = 1; k <= $1; k++)); do
        echo "${HEAPFILL_ALLOCATED_LINE/\%/$((k * HEAPFILL_BLOCK_MIB))}"
    done
}

# refused N: the whole output of a run whose heap grants N blocks.
refused() {
    allocated "$1"
    echo "${HEAPFILL_FAILED_LINE/\%/$(($1 * HEAPFILL_BLOCK_MIB))}"
}
