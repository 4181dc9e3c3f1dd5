#!/bin/bash
# SPDX-License-Identifier: MIT
#
# cases.sh REPORT_DEVICE
#
# Runs in the system guest, as root, from heapfill-cases.service once the
# system is up: every line of the guest's table of cases (cases), which
# installs the build's .deb as a user would, loads the release's image into
# each container runtime as README says, and runs the probe under each
# one's memory limit.  Each case is reported on REPORT_DEVICE (a serial
# port of its own, so that nothing else writes into it) in the marked lines
# every guest reports in (docs/testing.md, "The guests' cases").  The host
# judges them (run.sh check); this only runs and reports.
set -uo pipefail

here=$(dirname "$0")
source "$here/run_cases.sh"
start_report "$1"
archive=$here/heapfill-$version-oci.tar
# heapfill-limits on the guest's host side, which asks about a case's
# stand-in from outside: the build's package's, unpacked, in either boot.
dpkg-deb -x "$deb" /tmp/heapfill-deb
outside_limits=/tmp/heapfill-deb/usr/bin/heapfill-limits
# README's examples that need this guest, run from the folder that holds
# the image archive they name.
readme_where="system guest"
examples_dir=$here
# The ordinary user's commands run in its own session's environment.
as_user+=(XDG_RUNTIME_DIR="/run/user/$uid" DBUS_SESSION_BUS_ADDRESS="unix:path=/run/user/$uid/bus")
# The release's static programs, for the containers the guest makes of
# them, and the Kubernetes Job.
static=$(echo "$here"/heapfill-"$version"-linux-*-static.tar.gz)
job=$here/heapfill-job.yaml
# Which boot this is: on cgroup v2, or on v1 (systemd's legacy hierarchy);
# each runs the cases of its hierarchy (a line's cgroup=, v2 where it
# names none).
hierarchy=v1
[[ $(stat -fc %T /sys/fs/cgroup) != cgroup2fs ]] || hierarchy=v2
case_runs_here() {
    local on
    on=$(word cgroup "$1") || on=v2
    [[ $on == "$hierarchy" ]]
}

# run_case CASE PROGRAM SHOWN COMMAND...: COMMAND's run, reported as SHOWN,
# with the kernel's OOM lines during it.
run_case() {
    local name=$1 program=$2 shown=$3 status
    shift 3
    say "@@begin $name $program"
    say "@@command ${shown//$'\n'/; }"
    dmesg -C
    run_timed $case_limit "$@"
    status=$?
    say "@@status $status"
    say "@@stderr $(wc -c </tmp/err)"
    sed 's/^/@@out /' /tmp/out >&3
    sed 's/^/@@err /' /tmp/err >&3
    dmesg | grep -E 'oom-kill:|Memory cgroup out of memory|Out of memory' | sed 's/^/@@kernel /' >&3
}

say "@@info guest kernel $(uname -r) MemTotal $(sed -n 's/^MemTotal: *//p' /proc/meminfo)"
say "@@info guest boot $(cut -d' ' -f1 /proc/uptime) s, systemd $(systemctl --version | head -1)"
say "@@info guest cgroup $(stat -fc %T /sys/fs/cgroup), user manager delegates: $(cat /sys/fs/cgroup/user.slice/user-$uid.slice/user@$uid.service/cgroup.controllers 2>/dev/null)"

declare -A podman_loaded
source "$here/cases"
run_cases
say "@@done"
