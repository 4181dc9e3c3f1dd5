# SPDX-License-Identifier: MIT
# What the shell tests share: what the probe prints, from the probe's
# contract in the environment the suite gives them (HEAPFILL_PROBE_ENV in
# cmake/HeapfillProbe.cmake); how a test says it cannot run here, and what
# failed.  How the guests' roots are made and booted is beside them, in
# tests/guest/lib/roots.sh.
skip=77

# fail WHY: one thing wrong, said now; the test fails at its end (passed).
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# passed: whether nothing has failed, as the test's status.
passed() {
    ((failures == 0))
}

# allocated N: the first N "Allocated" lines.
allocated() {
    : "${HEAPFILL_BLOCK_MIB:?the suite sets it}" "${HEAPFILL_ALLOCATED_LINE:?the suite sets it}"
    local k
    for ((k = 1; k <= $1; k++)); do
        echo "${HEAPFILL_ALLOCATED_LINE/\%/$((k * HEAPFILL_BLOCK_MIB))}"
    done
}

# probe_line: how the probe's lines begin, as an extended regular
# expression (grep -E), from the contract's two lines.
probe_line="(${HEAPFILL_ALLOCATED_LINE:-}|${HEAPFILL_FAILED_LINE:-})"
probe_line=${probe_line//\%MB/}

# refused N: the whole output of a run whose heap grants N blocks.
refused() {
    : "${HEAPFILL_FAILED_LINE:?the suite sets it}"
    allocated "$1"
    echo "${HEAPFILL_FAILED_LINE/\%/$(($1 * HEAPFILL_BLOCK_MIB))}"
}

# prediction_miss SAID END OUT [--kind-only]: why heapfill-limits's report
# SAID, run the same way right before, does not say how a run that ended
# so (END: its status, 0 or 137, or `paused`) with the lines OUT ended,
# printed; nothing where it does.  The one judge of every test's runs
# (harness/prediction.hpp), as its tool.
prediction_miss() {
    local end=other
    case $2 in
    0) end=refused ;;
    137) end=killed ;;
    paused) end=paused ;;
    esac
    "${HEAPFILL_PREDICTION_JUDGE:?the suite sets it}" ${4-} "$1" "$end" "${3##*$'\n'}"
}

# readme_block MARKER: the lines of README.md's block after its line
# "<!-- MARKER -->".
readme_block() {
    awk -v marker="<!-- $1 -->" '
        $0 == marker { found = 1; next }
        found && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' "$(dirname "${BASH_SOURCE[0]}")/../README.md"
}

# need_root WHY: skip unless this runs as root.
need_root() {
    if [[ $(id -u) != 0 ]]; then
        echo "SKIP: $1, which needs root"
        exit $skip
    fi
}

# need_tools PACKAGES TOOL...: skip unless every TOOL is installed, saying
# which packages bring them.
need_tools() {
    local packages=$1 tool
    shift
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "SKIP: $tool is not installed (apt-get install $packages)"
            exit $skip
        fi
    done
}

# need_file FILE WHY: skip, saying WHY, unless FILE is there.
need_file() {
    if [[ ! -f $1 ]]; then
        echo "SKIP: $2"
        exit $skip
    fi
}

# need_archive FILE: skip unless the release's image archive is there.
need_archive() {
    need_file "$1" "no image archive at $1 (it is made with the release, which reproducible_release builds)"
}
