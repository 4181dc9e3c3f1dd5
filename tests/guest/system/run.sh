#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# The probe where users run it: a whole Debian 12 system booted in a
# virtual machine of the suite's own (systemd, cgroup v2, man-db, Podman,
# Docker, containerd, skopeo, an ordinary user), which installs the build's
# .deb, loads the release's image, and runs every case of cases.sh.
#
#   run.sh boot WORK_DIR CACHE_DIR DEB ARCHIVE VERSION
#       Makes the system's root with mmdebstrap in CACHE_DIR (once, from
#       this machine's Debian sources; nothing is installed here), lays it
#       with DEB, ARCHIVE and the cases into a disk image (mke2fs -d), and
#       boots the root's own kernel and initramfs under qemu (TCG, two
#       CPUs, no network device); the console goes to WORK_DIR/console.log,
#       the cases' report to WORK_DIR/report.log.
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

# The cases, the guest's report, and README's examples that need it.
table=$here/cases
report=report.log
readme_where="system guest"
guest_mib=3072
guests=1
time_limit=900
boot_args="CACHE_DIR DEB ARCHIVE VERSION"

# The system's root: the ordinary user's subordinate ids (rootless Podman),
# its manager started at boot (linger), and vfs storage for Podman.
make_root() {
    debian_root "$1" "the system's root" "$packages" \
        "grep -q '^$guest_user:' \"\$1/etc/subuid\" || echo '$guest_user:100000:65536' >>\"\$1/etc/subuid\"" \
        "grep -q '^$guest_user:' \"\$1/etc/subgid\" || echo '$guest_user:100000:65536' >>\"\$1/etc/subgid\"" \
        "mkdir -p \"\$1/var/lib/systemd/linger\" && touch \"\$1/var/lib/systemd/linger/$guest_user\"" \
        'mkdir -p "$1/etc/containers" && printf "[storage]\ndriver = \"vfs\"\nrunroot = \"/run/containers/storage\"\ngraphroot = \"/var/lib/containers/storage\"\n" >"$1/etc/containers/storage.conf"' \
        'echo heapfill-guest >"$1/etc/hostname"'
}

boot() {
    local work=$1 cache=$2 deb=$3 archive=$4 version=$5
    need_archive "$archive"
    start_boot "$work" "$cache" "$deb" "the system guest"
    echo "$version" >"$work/version"

    # This build's package and image, and the cases with the unit that
    # runs them, laid into the root afresh for each boot.
    local root=$cache/root
    lay_in_guest "$root" "$deb" "$version" "$archive" "$here/cases.sh" "$table"
    cp "$here/heapfill-cases.service" "$root/etc/systemd/system/"
    ln -sf ../heapfill-cases.service "$root/etc/systemd/system/multi-user.target.wants/"
    boot_root "$work" "$root" 4 guest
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

source "$top/tests/guest/lib/runner.sh"
