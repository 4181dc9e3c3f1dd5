#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# The probe where users run it: a whole Debian 12 system booted in a
# virtual machine of the suite's own (systemd, man-db, Podman, Docker,
# containerd, skopeo, LXC with lxcfs, systemd-nspawn, an ordinary user),
# which installs the build's .deb, loads the release's image, and runs
# every case of cases.sh: twice over, at once, on cgroup v2 as Debian 12
# boots, and on cgroup v1 (systemd's legacy hierarchy), as older hosts
# have it, each boot running the cases of its own.
#
#   run.sh boot WORK_DIR CACHE_DIR DEB ARCHIVE STATIC VERSION
#       Makes the system's root with mmdebstrap in CACHE_DIR (once, from
#       this machine's Debian sources; nothing is installed here), lays it
#       with DEB, the image ARCHIVE, the static programs' archive STATIC,
#       the Kubernetes Job and the cases into a disk image (mke2fs -d), and
#       boots the root's own kernel and initramfs under qemu twice (TCG,
#       two CPUs, no network device, each writing into a snapshot of its
#       own); the consoles go to WORK_DIR/console-v2.log and
#       console-v1.log, the cases' reports to report-v2.log and
#       report-v1.log, both then into WORK_DIR/report.log.
#   run.sh check WORK_DIR CASE
#       Checks one case of that boot's report.
#   run.sh facts
#       What the suite reads of this runner (tests/guest/lib/runner.sh).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
source "$top/tests/guest/lib/roots.sh"
packages=dbus-user-session,libpam-systemd,man-db
packages+=,podman,uidmap,slirp4netns,crun,docker.io,containerd,skopeo,apparmor
packages+=,aardvark-dns,catatonit,lxc,lxcfs,systemd-container
# The stand-in of a probe that heapfill-limits asks about from outside.
packages+=,busybox-static

# The cases, the guest's report, and README's examples that need it.
table=$here/cases
report=report.log
readme_where="system guest"
guest_mib=3072
guests=2
time_limit=900
boot_args="CACHE_DIR DEB ARCHIVE STATIC VERSION"
# The kernel's command line of each boot, beside the root's.
declare -A hierarchy_args=([v2]="" [v1]="systemd.unified_cgroup_hierarchy=0 systemd.legacy_systemd_cgroup_controller=1")

# The system's root: the ordinary user's subordinate ids (rootless Podman),
# its manager started at boot (linger), vfs storage for Podman, and
# Docker's systemd cgroup driver on either hierarchy (on v1 it would take
# its cgroupfs driver).
make_root() {
    debian_root "$1" "the system's root" "$packages" \
        "grep -q '^$guest_user:' \"\$1/etc/subuid\" || echo '$guest_user:100000:65536' >>\"\$1/etc/subuid\"" \
        "grep -q '^$guest_user:' \"\$1/etc/subgid\" || echo '$guest_user:100000:65536' >>\"\$1/etc/subgid\"" \
        "mkdir -p \"\$1/var/lib/systemd/linger\" && touch \"\$1/var/lib/systemd/linger/$guest_user\"" \
        'mkdir -p "$1/etc/containers" && printf "[storage]\ndriver = \"vfs\"\nrunroot = \"/run/containers/storage\"\ngraphroot = \"/var/lib/containers/storage\"\n" >"$1/etc/containers/storage.conf"' \
        'echo heapfill-guest >"$1/etc/hostname"' \
        'mkdir -p "$1/etc/docker" && echo "{\"exec-opts\": [\"native.cgroupdriver=systemd\"]}" >"$1/etc/docker/daemon.json"'
}

boot() {
    local work=$1 cache=$2 deb=$3 archive=$4 static=$5 version=$6
    need_archive "$archive"
    need_file "$static" "no static programs' archive at $static (it is made with the release)"
    start_boot "$work" "$cache" "$deb" "the system guest"
    echo "$version" >"$work/version"

    # This build's package, the release's image and static programs, the
    # Kubernetes Job, and the cases with the unit that runs them, laid
    # into the root afresh for each boot.
    local root=$cache/root hierarchy kernel initrd qemu
    lay_in_guest "$root" "$deb" "$version" "$archive" "$static" \
        "$top/deploy/kubernetes/heapfill-job.yaml" "$here/cases.sh" "$table"
    cp "$here/heapfill-cases.service" "$root/etc/systemd/system/"
    ln -sf ../heapfill-cases.service "$root/etc/systemd/system/multi-user.target.wants/"
    make_disk "$work" "$root" 4
    # Each guest's snapshot is made in TMPDIR.
    export TMPDIR=$work
    for hierarchy in v2 v1; do
        disk_guest "$work" "console-$hierarchy" "report-$hierarchy.log" snapshot "${hierarchy_args[$hierarchy]}"
        start_guest "${qemu[@]}"
    done
    wait_for_all_guests $time_limit
    for hierarchy in v2 v1; do
        if ! report=report-$hierarchy.log reported_all "$work"; then
            echo "the console's last lines, on cgroup $hierarchy:"
            tail -40 "$work/console-$hierarchy.log"
            exit 1
        fi
    done
    cat "$work/report-v2.log" "$work/report-v1.log" >"$work/$report"
    grep "^@@info guest" "$work/$report"
}

# judge PROGRAM: the program's lines and status, as the case's line says,
# and the kernel's record of the kill in the case's cgroup; a named judge
# where the line has one.
judge() {
    local program=$1 memcg named
    version=$(cat "$work/version")
    judge_run 137
    if named=$(expected judge); then
        "${named}_judge" "$program"
    fi
    if memcg=$(expected memcg); then
        memcg=${memcg//PROGRAM/$program}
        memcg=${memcg//USER_UID/$guest_uid}
        grep -q "oom-kill:.*oom_memcg=$memcg" <<<"$kernel" ||
            why+=" the kernel records no OOM kill in $memcg;"
        grep -q "Memory cgroup out of memory: Killed process [0-9]* ($program)" <<<"$kernel" ||
            why+=" the kernel's OOM line does not name $program;"
    fi
}

# Its cases.sh makes each case's heapfill-limits run of its command
# (limits_command).
limits_from_commands=yes
source "$top/tests/guest/lib/runner.sh"
