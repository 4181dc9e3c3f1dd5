# SPDX-License-Identifier: MIT
# What the guests' cases share (sourced in a guest, beside its cases.sh):
# the report on file descriptor 3, how a case's command is run, and how a
# line of the guest's table of cases is carried out (read as case_line.sh,
# beside this file, reads it).
source "$(dirname "${BASH_SOURCE[0]}")/case_line.sh"

# start_report DEVICE: what every guest's cases.sh does first: the report
# on file descriptor 3, written to DEVICE; the facts the host laid in
# beside this file (user, version, deb); the ordinary user's uid, and
# as_user, the start of a command run as that user (setpriv becomes the
# command: runuser would wait for it and say "Killed" itself), to which a
# guest adds what its user's environment needs.  A case that never ends
# is stopped after case_limit seconds (SIGTERM, status 124, which no case
# expects).
start_report() {
    exec 3>"$1"
    source "$here/facts"
    uid=$(id -u "$user")
    as_user=(setpriv --reuid="$uid" --regid="$uid" --init-groups env HOME="/home/$user" USER="$user")
    case_limit=300
}

# say LINE: one line of the report.
say() { echo "$*" >&3; }

# end_case CASE: the report's end of a case.
end_case() { say "@@end $1"; }

# info WORDS: a line of what the case in hand saw, reported with it.
info() { echo "@@info $*" >>/tmp/info; }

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

# standin_runs PID: whether PID is the stand-in (busybox's sleep, by either
# name), or the parent of it.
standin_runs() {
    local comm
    comm=$(cat "/proc/$1/comm" 2>/dev/null)
    [[ $comm == sleep || $comm == busybox ]] && return 0
    awk -v parent="$1" '$4 == parent && ($2 == "(sleep)" || $2 == "(busybox)") { found = 1 }
        END { exit !found }' /proc/[0-9]*/stat 2>/dev/null
}

# ask_from_outside CASE PROGRAM LINE: heapfill-limits asked from here, the
# guest's host side, about a stand-in started as the case's command LINE
# would start the probe (standin_command), found as its runtime tells it
# (standin_pid), and ended by its pid: its report and its JSON, each a block
# of its own for the program outside-for-PROGRAM and json-for-PROGRAM.
# heapfill-limits is the guest's outside_limits, from the build's package.
# Nothing where LINE's runtime has no stand-in.
ask_from_outside() {
    local name=$1 program=$2 standin finder wrapper pid="" try shown started=yes as=("${run_as[@]}")
    standin=$(standin_command "$3")
    [[ -n $standin ]] || return 0
    finder=$(standin_pid "$3")
    # A guest whose users submit every job (submits_as_user) starts the
    # stand-in as its user too.
    [[ ${submits_as_user-} != yes ]] || as=("${as_user[@]}")
    "${as[@]}" bash -c "exec $standin" >/tmp/standin.log 2>&1 </dev/null &
    wrapper=$!
    # A container may take a minute to start under emulation; a command that
    # failed at once has started nothing.
    local returned=no
    for try in $(seq 240); do
        if [[ $returned == no ]] && ! kill -0 "$wrapper" 2>/dev/null; then
            returned=yes
            wait "$wrapper" || started=no
            [[ $started == yes ]] || break
        fi
        if [[ -z $finder ]]; then
            [[ $(cat "/proc/$wrapper/comm" 2>/dev/null) != busybox ]] || pid=$wrapper
        else
            pid=$("${as[@]}" bash -c "$(declare -f job_process shepherds_child); $finder" \
                2>/dev/null | grep -E '^[1-9][0-9]*$')
        fi
        [[ -z $pid ]] || break
        sleep 0.5
    done
    # The runtime may name its process before the stand-in runs in it: once
    # it is the stand-in, or its parent (a container's init), it is there.
    for try in $(seq 240); do
        [[ $started == yes && -n $pid ]] || break
        ! standin_runs "$pid" || break
        sleep 0.5
    done
    shown="heapfill-limits --pid PID, PID from ${finder:-the shell that started it}"
    if [[ -z $pid ]] || ! standin_runs "$pid"; then
        say "@@begin $name outside-for-$program"
        say "@@failed the stand-in did not start (${standin}): $(tail -3 /tmp/standin.log | tr '\n' ' ')"
        end_case "$name"
        local stop
        stop=$(standin_stop "$3")
        [[ -z $stop ]] || "${as[@]}" bash -c "$stop" >/dev/null 2>&1
    else
        run_case "$name" "outside-for-$program" "$shown" "$outside_limits" --pid "$pid"
        end_case "$name"
        run_case "$name" "json-for-$program" "$shown --json" "$outside_limits" --pid "$pid" --json
        end_case "$name"
        kill -KILL "$pid"
    fi
    kill -KILL "$wrapper" 2>/dev/null
    wait "$wrapper" 2>/dev/null
    local gone
    gone=$(standin_gone "$3")
    for try in $(seq 120); do
        [[ -z $gone ]] || bash -c "$gone" && break
        sleep 0.5
    done
}

# guest_case CASE EXPECTATIONS COMMAND: a line of the guest's table, kept to be
# carried out once the whole table (every step beside its lines) is read.
kept_cases=()
guest_case() { kept_cases+=("$1" "$2" "$3"); }

# run_cases: every line of the table in turn, each carried out for each of
# its programs (its programs=, or the table's `programs`): set up by its
# step (in=STEP: STEP_up PROGRAM before, STEP_down PROGRAM after; an up
# that cannot be done here returns 77, saying why in `why`, and skips the
# case, one that fails otherwise fails it), heapfill-limits run the same
# way right before the probe where the case predicts (reported as the
# program limits-for-PROGRAM), and asked from outside about a stand-in of
# the probe (ask_from_outside), COMMAND run as users type it,
# with PROGRAM and VERSION filled in, as the ordinary user where it says
# as_user, by the guest's run_case CASE PROGRAM SHOWN COMMAND..., and
# reported with what the steps saw.  A line that says `examples` runs
# README's examples that need this guest (readme_where), each as its own
# program, example-N.
# A guest that runs only some of its table's cases (one boot of several)
# says which in case_runs_here EXPECTATIONS.
run_cases() {
    local i
    for ((i = 0; i < ${#kept_cases[@]}; i += 3)); do
        if declare -F case_runs_here >/dev/null && ! case_runs_here "${kept_cases[i + 1]}"; then
            continue
        fi
        carry_out_case "${kept_cases[@]:i:3}"
    done
}

carry_out_case() {
    local name=$1 expect=$2 command=$3 list step program line n up
    if word examples "$expect" >/dev/null; then
        for n in $(seq "$(awk -v where="$readme_where" -v want=0 -f "$here/readme.awk" "$here/README.md")"); do
            : >/tmp/info
            line=$(awk -v where="$readme_where" -v want="$n" -v part=script -f "$here/readme.awk" "$here/README.md")
            run_case "$name" "example-$n" "README's example $n" bash -c "cd $examples_dir
$line"
            end_case "$name"
        done
        return
    fi
    list=$(word programs "$expect") || list=$programs
    step=$(word in "$expect") || step=""
    as=""
    run_as=()
    if word as_user "$expect"; then
        as=$user
        run_as=("${as_user[@]}")
    fi
    for program in ${list//,/ }; do
        : >/tmp/info
        why=""
        if [[ -n $step ]]; then
            "${step}_up" "$program"
            up=$?
            if ((up == 77)); then
                say "@@skip $name ${why:-the guest cannot set up $step}"
                continue
            elif ((up != 0)); then
                say "@@begin $name $program"
                say "@@failed the guest could not set up $step ($up)"
                end_case "$name"
                continue
            fi
        fi
        line=${command//PROGRAM/$program}
        line=${line//VERSION/$version}
        if predicts "$expect"; then
            limits=$(limits_command "$line")
            run_case "$name" "limits-for-$program" "${as:+(as $as) }$limits" "${run_as[@]}" bash -c "$limits"
            end_case "$name"
            ask_from_outside "$name" "$program" "$line"
        fi
        run_case "$name" "$program" "${as:+(as $as) }$line" "${run_as[@]}" bash -c "$line"
        [[ -z $step ]] || "${step}_down" "$program"
        cat /tmp/info >&3
        end_case "$name"
    done
}
