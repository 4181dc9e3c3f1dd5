# SPDX-License-Identifier: MIT
# What the shell tests share: what the probe prints, from the probe's
# contract in the environment the suite gives them (HEAPFILL_PROBE_ENV in
# cmake/HeapfillProbe.cmake); how a test says it cannot run here; and how a
# guest is booted and waited for.
: "${HEAPFILL_BLOCK_MIB:?the suite sets it}" "${HEAPFILL_ALLOCATED_LINE:?}" "${HEAPFILL_FAILED_LINE:?}"
skip=77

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

# start_guest QEMU ARGS...: starts a guest, which wait_for_guests ends;
# however this script ends, every guest it started is killed by its pid.
guest_pids=()
start_guest() {
    "$@" &
    guest_pids+=($!)
    trap 'kill -KILL "${guest_pids[@]}" 2>/dev/null' EXIT
}

# wait_for_guests TIME_LIMIT: waits for the first guest started to end,
# killing it after TIME_LIMIT seconds, then ends the others.
wait_for_guests() {
    local time_limit=$1 started=$SECONDS first=${guest_pids[0]} pid
    while kill -0 "$first" 2>/dev/null; do
        if ((SECONDS - started > time_limit)); then
            echo "the guest did not end within $time_limit s; killing qemu (pid $first)"
            kill -KILL "$first"
            break
        fi
        sleep 1
    done
    wait "$first" || true
    for pid in "${guest_pids[@]:1}"; do
        kill -TERM "$pid" 2>/dev/null
        wait "$pid" || true
    done
    guest_pids=()
    trap - EXIT
    echo "the guest ran for $((SECONDS - started)) s"
}

# run_guest TIME_LIMIT QEMU ARGS...: runs one guest to its end, killing
# qemu by its pid after TIME_LIMIT seconds, however this script ends.
run_guest() {
    local time_limit=$1
    shift
    start_guest "$@"
    wait_for_guests "$time_limit"
}

# only_listed_cases NAMES: fails, naming it, on a case a guest reported
# that is not on its runner's list `cases`, which no test would judge.
only_listed_cases() {
    local name
    for name in $1; do
        if [[ " ${cases[*]} " != *" $name "* ]]; then
            echo "the guest ran a case that no test judges, $name: add it to the cases in $0"
            exit 1
        fi
    done
}
