#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# The probe on a Grid Engine cluster, as its users run it there: one
# Debian 12 guest of the suite's own, a cell of one host running the
# master and the execution daemon, with no network but an address of its
# own; it installs the build's .deb, and its ordinary user submits every
# case of its table with qsub.
#
#   run.sh boot WORK_DIR CACHE_DIR DEB VERSION
#       Makes the cell's root with mmdebstrap in CACHE_DIR (once, from this
#       machine's Debian sources; nothing is installed here), lays it with
#       DEB and the cases into a disk image (mke2fs -d), and boots the
#       root's own kernel and initramfs under qemu (TCG, two CPUs, no
#       network device); the console goes to WORK_DIR/console.log, the
#       cases' report to WORK_DIR/report.log.
#   run.sh check WORK_DIR CASE
#       Checks one case of that boot's report.
#   run.sh facts
#       What the suite reads of this runner (tests/guest/lib/runner.sh).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
source "$top/tests/guest/lib/roots.sh"
packages=iproute2,gridengine-master,gridengine-exec,gridengine-client
# The stand-in of a probe that heapfill-limits asks about from outside.
packages+=,busybox-static

# The cases, the guest's report, and README's examples that need it.
table=$here/cases
report=report.log
readme_where="Grid Engine cell"
guest_mib=2560
guests=1
time_limit=900
boot_args="CACHE_DIR DEB VERSION"

# The cell's host: its name, and the address of its own that the name must
# resolve to (Grid Engine's master refuses a client whose address is a
# loopback one).
host=hfcell
address=10.78.0.1

# The cell's root.  The packages would set up a cell as they are installed,
# which cannot be done in a root being made: they are told not to, and the
# guest sets it up at boot (cell.sh), starting the daemons itself.
make_root() {
    debian_root "$1" "the cell's root" "$packages" \
        "essential: echo 'gridengine-common shared/gridengineconfig boolean false' | chroot \"\$1\" debconf-set-selections" \
        "echo $host >\"\$1/etc/hostname\"" \
        "sed -i '/^127.0.1.1/d' \"\$1/etc/hosts\" && echo '$address $host' >>\"\$1/etc/hosts\"" \
        'rm -f "$1"/etc/rc?.d/[SK]??gridengine-*'
}

boot() {
    local work=$1 cache=$2 deb=$3 version=$4
    start_boot "$work" "$cache" "$deb" "the cell"

    # This build's package, the cell's set-up and the cases with the unit
    # that runs them, laid into the root afresh for each boot.
    local root=$cache/root unit
    lay_in_guest "$root" "$deb" "$version" "$here/cell.sh" "$here/cases.sh" "$here/heapfill.sh" "$table"
    echo "address=$address" >>"$root/opt/heapfill/facts"
    for unit in heapfill-cell heapfill-cases; do
        cp "$here/$unit.service" "$root/etc/systemd/system/"
        ln -sf ../$unit.service "$root/etc/systemd/system/multi-user.target.wants/"
    done
    boot_root "$work" "$root" 3 cell
}

# field NAME: a field of the job's accounting record (qacct -j), as the
# guest reported it.
field() {
    sed -n "s/^@@job $1 //p" <<<"$block"
}

# judge PROGRAM: the job's lines in its output file and its empty error
# file, qsub's own two lines and its status, and the job's accounting
# record, as the case's line says; a named judge where the line has one.
# program_lines: a job's lines are its output file's.
program_lines() { sed -n 's/^@@file //p' <<<"$block"; }

judge() {
    local program=$1 named said id name
    # qsub's lines: the job it submitted, and how it ended.
    said=$out
    id=$(sed -n 's/^Your job \([0-9]*\) .*/\1/p' <<<"$said")
    name=$(sed -n 's/^Your job [0-9]* ("\(.*\)") has been submitted$/\1/p' <<<"$said")
    [[ $said == "Your job $id (\"$name\") has been submitted
Job $id exited with exit code $(expected status || echo 0)." ]] ||
        why+=" qsub did not say it submitted one job and how it ended;"
    # The program's lines are the job's output file; the error file, and
    # qsub's stderr, are empty.
    out=$(sed -n 's/^@@file //p' <<<"$block")
    judge_run 0
    [[ -z $(sed -n 's/^@@errfile //p' <<<"$block") ]] || why+=" the job's error file is not empty;"
    [[ $(field owner) == "$guest_user" ]] || why+=" the job is not $guest_user's;"
    [[ $(field failed) == 0 ]] || why+=" the accounting record says failed $(field failed);"
    [[ $(field exit_status) == "$(expected status || echo 0)" ]] ||
        why+=" the accounting record says exit_status $(field exit_status);"
    if named=$(expected judge); then
        "${named}_judge" "$program"
    fi
}

# Beside every guest's, the job's output and error files and its
# accounting record.
its_report_tags="file errfile job"
# Its cases.sh makes each case's heapfill-limits run of its command
# (limits_command).
limits_from_commands=yes
source "$top/tests/guest/lib/runner.sh"
