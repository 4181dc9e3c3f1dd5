# SPDX-License-Identifier: MIT
# What the guests' cases share (sourced in the guest, beside cases.sh): the
# report on file descriptor 3, and how a case's command is run.

# say LINE: one line of the report.
say() { echo "$*" >&3; }

# end_case CASE: the report's end of a case.
end_case() { say "@@end $1"; }

# run_timed LIMIT COMMAND...: runs COMMAND with no input, ended after LIMIT
# seconds (status 124); each line of its stdout goes into /tmp/out after
# the seconds since it started, its stderr into /tmp/err.  Returns its
# status: 128 + N for signal N.
run_timed() {
    local limit=$1 start line ms
    shift
    start=$(date +%s%N)
    timeout "$limit" "$@" 2>/tmp/err </dev/null |
        while IFS= read -r line; do
            ms=$((($(date +%s%N) - start) / 1000000))
            printf '%d.%03d %s\n' $((ms / 1000)) $((ms % 1000)) "$line"
        done >/tmp/out
    return "${PIPESTATUS[0]}"
}
