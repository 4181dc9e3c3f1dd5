#!/bin/bash
# SPDX-License-Identifier: MIT
#
# cases.sh REPORT_DEVICE
#
# Runs in the cell, as root, once it is up: every line of its table of
# cases (cases), each submitted with qsub by the ordinary user from its
# home (Grid Engine takes no jobs from root), and reports each case on
# REPORT_DEVICE in the marked lines every guest reports in, with the
# cell's own, @@file, @@errfile and @@job (docs/testing.md, "The guests'
# cases").  The host judges it all (run.sh check).
set -uo pipefail

here=$(dirname "$0")
source "$here/run_cases.sh"
start_report "$1"
# heapfill-limits on the node's side, which asks about a case's stand-in
# from outside: the build's package's, installed.
outside_limits=/usr/bin/heapfill-limits
# Every job is submitted as the ordinary user (the cell takes none of
# root's), so is a case's stand-in.
submits_as_user=yes
home=/home/$user
# Grid Engine's commands need its root and cell.
as_user+=(LOGNAME="$user" SGE_ROOT=/var/lib/gridengine SGE_CELL=default)
# Where README's examples that need the cell run: the user's home, where
# jobs write their files.
readme_where="Grid Engine cell"
examples_dir=$home
install -o "$user" -g "$user" "$here/heapfill.sh" "$home/"

# run_case CASE PROGRAM SHOWN COMMAND...: COMMAND's run as the ordinary
# user, in its home, reported as SHOWN, with the job's output and error
# files and its accounting record.
run_case() {
    local name=$1 program=$2 shown=$3 status id job
    shift 3
    say "@@begin $name $program"
    say "@@command (as $user) ${shown//$'\n'/; }"
    (cd "$home" && run_timed $case_limit "${as_user[@]}" "$@")
    status=$?
    say "@@status $status"
    say "@@stderr $(wc -c </tmp/err)"
    sed 's/^/@@out /' /tmp/out >&3
    sed 's/^/@@err /' /tmp/err >&3
    id=$(sed -n 's/^[0-9.]* Your job \([0-9]*\) .*/\1/p' /tmp/out | head -1)
    [[ -n $id ]] || return 0
    job=$(sed -n 's/^[0-9.]* Your job [0-9]* ("\(.*\)") .*/\1/p' /tmp/out | head -1)
    sed 's/^/@@file /' "$home/$job.o$id" >&3
    sed 's/^/@@errfile /' "$home/$job.e$id" >&3
    # The record is written a moment after the job ends.
    for _ in $(seq 30); do
        qacct -j "$id" >/tmp/record 2>/dev/null && break
        sleep 1
    done
    awk '$1 ~ /^(owner|failed|exit_status|maxvmem)$/ { print "@@job " $1 " " $2 }' /tmp/record >&3
}

export SGE_ROOT=/var/lib/gridengine SGE_CELL=default
for _ in $(seq 60); do
    qstat -f 2>/dev/null | grep -q "^all.q@.* [0-9.]* *[a-z0-9_-]* *$" && break
    qhost 2>/dev/null | grep -q "^$(hostname) .* [0-9.]*G " && break
    sleep 1
done
say "@@info cell $(qstat -f 2>&1 | sed -n 2,3p | tr -s ' \n' ' ')after $(cut -d' ' -f1 /proc/uptime) s"
say "@@info gridengine $(dpkg-query -W -f '${Version}' gridengine-master), kernel $(uname -r), MemTotal $(sed -n 's/^MemTotal: *//p' /proc/meminfo)"
say "@@info installed $(dpkg-query -W -f '${Package} ${Version}' heapfill): $(tail -1 /var/log/heapfill-install.log)"

source "$here/cases"
run_cases
say "@@done"
