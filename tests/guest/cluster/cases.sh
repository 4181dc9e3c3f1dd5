#!/bin/bash
# SPDX-License-Identifier: MIT
#
# cases.sh REPORT_DEVICE
#
# Runs on the controller's node, as root, once the cluster is up:
# every line of the cluster's table of cases (cases), which submits the
# probe as its users do, with srun and sbatch, on one node and on both,
# and reports each case on REPORT_DEVICE in the marked lines every guest
# reports in, with the cluster's own, @@file and @@job (docs/testing.md,
# "The guests' cases").  Each node's kernel messages come on a port of their own (heapfill-kernel
# .service); the host judges it all (run.sh check).
set -uo pipefail

here=$(dirname "$0")
source "$here/run_cases.sh"
start_report "$1"
# Where batch jobs write their output, on every node (run.sh makes it), and
# where README's examples that need a cluster run.
files=/srv/jobs
# heapfill-limits on the node's side, which asks about a case's stand-in
# from outside: the build's package's, installed.
outside_limits=/usr/bin/heapfill-limits
readme_where=cluster
examples_dir=$files
scope=$(hostname)_slurmstepd.scope

# The highest job id the controller knows, 0 before the first.
last_job() {
    scontrol show job -o 2>/dev/null | sed -n 's/^JobId=\([0-9]*\) .*/\1/p' | sort -n | tail -1 | grep . || echo 0
}

# jobs_since ID: the records of the jobs after ID, once all have ended.
jobs_since() {
    local after=$1 records
    for _ in $(seq 60); do
        records=$(scontrol show job -o 2>/dev/null | awk -v after="$after" '
            { id = $1; sub(/^JobId=/, "", id); if (id + 0 > after) print }')
        grep -qE 'JobState=(PENDING|RUNNING|COMPLETING|CONFIGURING)' <<<"$records" || break
        sleep 1
    done
    local field
    while read -r record; do
        [[ -n $record ]] || continue
        local fields=()
        for field in JobId ArrayJobId ArrayTaskId UserId JobState Reason ExitCode NodeList BatchHost StdOut; do
            fields+=($(grep -o "\b$field=[^ ]*" <<<"$record" | head -1))
        done
        echo "${fields[*]}"
    done <<<"$records"
}

# The limits Slurm gives a 1200M job on this node: its cgroup's memory.max
# and memory.swap.max, read by a job of that size.
job_limits() {
    srun -w "$(hostname)" --mem=1200M bash -c 'job=/sys/fs/cgroup$(cut -d: -f3 /proc/self/cgroup)/../../..
        echo "memory.max $(cat $job/memory.max), memory.swap.max $(cat $job/memory.swap.max)"' </dev/null 2>&1
}

# run_case CASE PROGRAM SHOWN COMMAND...: COMMAND's run, reported as SHOWN,
# with how the scheduler recorded each job it made, and a batch job's
# output file.
run_case() {
    local name=$1 program=$2 shown=$3 before status
    shift 3
    say "@@begin $name $program"
    say "@@command ${shown//$'\n'/; }"
    before=$(last_job)
    run_timed $case_limit "$@"
    status=$?
    say "@@status $status"
    sed 's/^/@@out /' /tmp/out >&3
    sed 's/^/@@err /' /tmp/err >&3
    # Each job's record, and a batch job's output file, read on the node
    # that wrote it: these nodes share no file system.
    jobs_since "$before" | while read -r record; do
        say "@@job $record"
        local id host file
        id=$(grep -o '\bJobId=[0-9]*' <<<"$record" | cut -d= -f2)
        host=$(grep -o 'BatchHost=[^ ]*' <<<"$record" | cut -d= -f2)
        file=$(grep -o 'StdOut=[^ ]*' <<<"$record" | cut -d= -f2)
        [[ -n $host && $host != "(null)" && $file == $files/* ]] || continue
        if [[ $host == "$(hostname)" ]]; then
            cat "$file"
        else
            srun --quiet -w "$host" --mem=16M cat "$file" </dev/null
        fi | sed "s/^/@@file $id /" >&3
    done
}

for _ in $(seq 120); do
    idle=$(sinfo -h -N -o '%N %T' | grep -c ' idle$')
    [[ $idle == 2 ]] && break
    sleep 1
done
say "@@info cluster $(sinfo -h -N -o '%N %T %m' | tr '\n' ' ')after $(cut -d' ' -f1 /proc/uptime) s"
say "@@info slurm $(sinfo --version), kernel $(uname -r), MemTotal $(sed -n 's/^MemTotal: *//p' /proc/meminfo)"
say "@@info installed $(dpkg-query -W -f '${Package} ${Version}' heapfill): $(tail -1 /var/log/heapfill-install.log)"

source "$here/cases"
run_cases
say "@@done"
