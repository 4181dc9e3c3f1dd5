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
#       What the suite reads of this runner (tests/shell/runner.sh).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
source "$top/tests/shell/lib.sh"
packages=systemd,systemd-sysv,udev,dbus,dbus-user-session,libpam-systemd,kmod
packages+=,linux-image-cloud-amd64,initramfs-tools,man-db
packages+=,podman,uidmap,slirp4netns,crun,docker.io,containerd,skopeo,apparmor

# Every case the guest runs (cases.sh), each a test of its own: a boot
# whose guest reports a case that is not on this list fails, so no case
# goes unjudged.
cases=(package scope scope-user memory-high
    podman-root-1200m podman-root-1700m podman-root-alt podman-root-locked
    podman-rootless-1200m podman-rootless-1700m podman-rootless-alt podman-rootless-locked
    readme docker docker-swap containerd)
guest_mib=3072
guests=1
time_limit=900
boot_args="CACHE_DIR DEB ARCHIVE VERSION"

# The system's root: an ordinary user with subordinate ids (rootless
# Podman) whose manager starts at boot (linger), vfs storage for Podman, and
# a machine id, without which systemd takes the boot for a first boot.
make_root() {
    debian_root "$1" "the system's root" "$packages" \
        'chroot "$1" useradd --create-home --uid 1000 --shell /bin/bash tester' \
        'grep -q "^tester:" "$1/etc/subuid" || echo "tester:100000:65536" >>"$1/etc/subuid"' \
        'grep -q "^tester:" "$1/etc/subgid" || echo "tester:100000:65536" >>"$1/etc/subgid"' \
        'mkdir -p "$1/var/lib/systemd/linger" && touch "$1/var/lib/systemd/linger/tester"' \
        'mkdir -p "$1/etc/containers" && printf "[storage]\ndriver = \"vfs\"\nrunroot = \"/run/containers/storage\"\ngraphroot = \"/var/lib/containers/storage\"\n" >"$1/etc/containers/storage.conf"' \
        'tr -d - </proc/sys/kernel/random/uuid >"$1/etc/machine-id"' \
        'echo heapfill-guest >"$1/etc/hostname"'
}

boot() {
    local work=$1 cache=$2 deb=$3 archive=$4 version=$5
    need_root "the system guest's root is made by mmdebstrap as root"
    need_tools "qemu-system-x86 mmdebstrap e2fsprogs" qemu-system-x86_64 mmdebstrap mke2fs
    need_file "$deb" "no $deb (made by make_package)"
    need_archive "$archive"
    rm -rf "$work"
    mkdir -p "$work"
    echo "$version" >"$work/version"
    make_root "$cache"

    # This build's package and image, and the cases with the unit that
    # runs them, laid into the root afresh for each boot.
    local root=$cache/root
    rm -rf "$root/opt/heapfill"
    mkdir -p "$root/opt/heapfill"
    cp "$deb" "$archive" "$here/cases.sh" "$top/tests/shell/report.sh" "$top/tests/shell/readme.awk" \
        "$top/README.md" "$root/opt/heapfill/"
    echo "$version" >"$root/opt/heapfill/VERSION"
    cp "$here/heapfill-cases.service" "$root/etc/systemd/system/"
    ln -sf ../heapfill-cases.service "$root/etc/systemd/system/multi-user.target.wants/"
    local started=$SECONDS
    mke2fs -q -F -t ext4 -L root -d "$root" "$work/disk.img" 4G
    echo "disk image: $(du -h "$work/disk.img" | cut -f1) of 4 GiB used, made in $((SECONDS - started)) s"

    local kernel initrd
    kernel=$(ls "$root"/boot/vmlinuz-* | head -1)
    initrd=$(ls "$root"/boot/initrd.img-* | head -1)
    run_guest $time_limit qemu-system-x86_64 "${guest_options[@]}" -smp 2 \
        -kernel "$kernel" -initrd "$initrd" \
        -drive "file=$work/disk.img,format=raw,if=virtio" \
        -append "root=/dev/vda rw console=ttyS0 panic=-1" \
        -serial "file:$work/console.log" -serial "file:$work/report.log" \
        -pidfile "$work/qemu.pid"
    if ! grep -q "^@@done" "$work/report.log"; then
        echo "the guest did not report every case; the report's and the console's last lines:"
        tail -20 "$work/report.log"
        tail -40 "$work/console.log"
        exit 1
    fi
    only_listed_cases "$(tr -d '\r' <"$work/report.log" | sed -n 's/^@@begin \([^ ]*\) .*/\1/p')"
    grep "^@@info guest" "$work/report.log"
}

# What each case must show; prints what is wrong, nothing when all is right.
expect() {
    local case=$1 program=$2 status=$3 out=$4 kernel=$5 infos=$6
    local lines=2 memcg
    case $case in
    readme)
        local shown
        shown=$(awk -v where="system guest" -v want="${program#example-}" -v part=shown -f "$top/tests/shell/readme.awk" "$top/README.md")
        [[ $status == 0 ]] || echo -n " status $status, expected 0;"
        [[ $out == "$shown" ]] || echo -n " README.md shows other lines:" $shown";"
        return
        ;;
    package)
        grep -q "on PATH: /usr/bin/$program$" <<<"$infos" || echo -n " not on PATH;"
        grep -q "man: heapfill, heapfill_alt - " <<<"$infos" || echo -n " man $program does not render;"
        grep -q "version: $program $version$" <<<"$infos" || echo -n " --version is not $program $version;"
        if [[ $program == heapfill ]]; then
            grep -q "apt-get install ./.*: status 0 " <<<"$infos" || echo -n " apt-get install failed;"
        fi
        return
        ;;
    scope) memcg="/system.slice/heapfill-$program.scope" ;;
    scope-user) memcg="/user.slice/user-1000.slice/user@1000.service/app.slice/run-.*\.scope" ;;
    memory-high) memcg="/system.slice/heapfill-high.scope" ;;
    podman-root-1700m) lines=3 memcg="/machine.slice/libpod-" ;;
    podman-root-*) memcg="/machine.slice/libpod-" ;;
    podman-rootless-1700m) lines=3 memcg="/user.slice/user-1000.slice/user@1000.service/.*libpod-" ;;
    podman-rootless-*) memcg="/user.slice/user-1000.slice/user@1000.service/.*libpod-" ;;
    docker) memcg="/system.slice/docker-" ;;
    docker-swap) lines=+3 memcg="/system.slice/docker-" ;;
    containerd) memcg="/default/probe" ;;
    *)
        echo -n " no such case;"
        return
        ;;
    esac
    [[ $status == 137 ]] || echo -n " status $status, expected 137 (SIGKILL);"
    if [[ $lines == +* ]]; then
        local seen
        seen=$(grep -c . <<<"$out" || true)
        ((seen >= ${lines#+})) || echo -n " $seen lines, expected at least ${lines#+};"
        [[ $out == "$(allocated "$seen")" ]] || echo -n " the lines are not block after block, in order;"
    else
        [[ $out == "$(allocated "$lines")" ]] || echo -n " not exactly $lines lines;"
    fi
    grep -q "oom-kill:.*oom_memcg=$memcg" <<<"$kernel" ||
        echo -n " the kernel records no OOM kill in $memcg;"
    grep -q "Memory cgroup out of memory: Killed process [0-9]* ($program)" <<<"$kernel" ||
        echo -n " the kernel's OOM line does not name $program;"
}

# judge PROGRAM: shows one block of the case and says what is wrong in it.
judge() {
    local program=$1 status out kernel infos
    status=$(sed -n 's/^@@status //p' <<<"$block")
    out=$(sed -n 's/^@@out [0-9.]* //p' <<<"$block")
    kernel=$(sed -n 's/^@@kernel //p' <<<"$block")
    infos=$(sed -n 's/^@@info //p' <<<"$block")
    echo "$case, $program: $(sed -n 's/^@@command //p' <<<"$block")"
    [[ -z $infos ]] || sed 's/^/  /' <<<"$infos"
    if [[ $case != package ]]; then
        echo "  status $status, stderr $(sed -n 's/^@@stderr //p' <<<"$block") bytes; seconds and lines:"
        sed -n 's/^@@out /  | /p' <<<"$block"
        sed -n 's/^@@kernel .*\(Memory cgroup out of memory: .*)\).*/  kernel: \1/p; s/^@@kernel .*\(oom_memcg=[^,]*\).*/  kernel: \1/p' <<<"$block"
    fi
    why=$(expect "$case" "$program" "$status" "$out" "$kernel" "$infos")
    if [[ $case != package ]] && [[ $(sed -n 's/^@@stderr //p' <<<"$block") != 0 ]]; then
        why+=" stderr is not empty: $(sed -n 's/^@@err //p' <<<"$block" | head -3);"
    fi
}

check() {
    local work=$1 case=$2
    need_file "$work/report.log" "the system guest was not booted (see system_guest_boot)"
    version=$(cat "$work/version")
    judge_case "$work/report.log" "$case" judge
}

source "$top/tests/shell/runner.sh"
