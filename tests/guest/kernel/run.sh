#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# The programs under limits that only a kernel of the suite's own can set,
# in a virtual machine whose memory is the cap, on the programs' own
# architecture (emulated by qemu-system where it is not this machine's):
#
#   run.sh boot WORK_DIR CACHE_DIR PROGRAM_DIR DEBIAN_ARCH KERNEL QEMU QEMU_PACKAGE MACHINE CPU CONSOLE ROOM_MIB
#       Fetches Debian's kernel package for DEBIAN_ARCH (the package that
#       the metapackage KERNEL names now) and, for another architecture,
#       its busybox-static, into CACHE_DIR (once; nothing is installed:
#       another architecture's packages come through an apt set-up of the
#       cache's own); makes an initramfs of busybox, the programs in
#       PROGRAM_DIR (with the C library where they need it) and our init;
#       boots it under QEMU (from Debian's QEMU_PACKAGE) -M MACHINE (-cpu
#       CPU unless it is "-"), console on CONSOLE, and leaves the console in
#       WORK_DIR/console.log.  The init's caps leave ROOM_MIB beside the
#       blocks.
#   run.sh check WORK_DIR CASE
#       Checks one case of that boot's report, for both programs.
#   run.sh facts
#       What the suite reads of this runner (tests/guest/lib/runner.sh).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/roots.sh"
# The cases, and the programs they run (the table's `programs`).
table=$here/cases
report=console.log
# Its memory is the cap of the case run without one.
guest_mib=2048
guests=1
time_limit=900
boot_args="CACHE_DIR PROGRAM_DIR DEBIAN_ARCH KERNEL QEMU QEMU_PACKAGE MACHINE CPU CONSOLE ROOM_MIB"

# apt_options ARCH CACHE: the options that point apt at a set-up of the
# cache's own for another architecture (its own state, cache and lists,
# with this machine's Debian sources), after fetching its lists once; none
# for this machine's own architecture.
apt_options() {
    local arch=$1 cache=$2
    apt=()
    if [[ $arch == "$(dpkg --print-architecture)" ]]; then
        return
    fi
    local dir=$cache/apt-$arch
    apt=(-o "Dir::State=$dir/state" -o "Dir::State::status=$dir/state/status"
        -o "Dir::Cache=$dir/cache" -o "Dir::Etc::SourceList=$dir/sources.list"
        -o "Dir::Etc::SourceParts=$dir/sources.list.d"
        -o "APT::Architecture=$arch" -o "APT::Architectures=$arch" -o "Debug::NoLocking=1")
    if [[ ! -f $dir/ready ]]; then
        rm -rf "$dir"
        mkdir -p "$dir/state/lists/partial" "$dir/cache/archives/partial" "$dir/sources.list.d"
        touch "$dir/state/status" "$dir/sources.list"
        cp /etc/apt/sources.list "$dir/" 2>/dev/null || true
        cp /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
            "$dir/sources.list.d/" 2>/dev/null || true
        if ! apt-get "${apt[@]}" -qq update >"$dir/update.log" 2>&1; then
            echo "SKIP: apt cannot fetch the package lists for $arch: $(tail -1 "$dir/update.log")"
            exit $skip
        fi
        touch "$dir/ready"
    fi
}

# unpacked ARCH CACHE PACKAGE: the folder where PACKAGE (for ARCH) is
# unpacked in the cache, fetched the first time.
unpacked() {
    local arch=$1 cache=$2 package=$3
    local dir=$cache/$arch/$package
    if [[ ! -d $dir ]]; then
        local download=$cache/$arch/download
        rm -rf "$download"
        mkdir -p "$download"
        if ! (cd "$download" && apt-get "${apt[@]}" download "$package" >/dev/null 2>&1); then
            echo "SKIP: cannot fetch $package for $arch with apt-get download" >&2
            return 1
        fi
        dpkg-deb -x "$download"/*.deb "$download/unpacked"
        mv "$download/unpacked" "$dir"
        rm -rf "$download"
    fi
    echo "$dir"
}

boot() {
    local work=$1 cache=$2 program_dir=$3 arch=$4 kernel_meta=$5 qemu=$6 package=$7 machine=$8
    local cpu=$9 console_device=${10} room_mib=${11}
    rm -rf "$work"
    mkdir -p "$work" "$cache"
    # This machine's own guest takes this machine's busybox.
    local native=""
    [[ $arch != "$(dpkg --print-architecture)" ]] || native=" busybox-static"
    need_tools "$package cpio$native" "$qemu" cpio
    apt_options "$arch" "$cache"

    # busybox: this machine's own (busybox-static), or the other
    # architecture's, unpacked from its package.
    local busybox
    if ((${#apt[@]} == 0)); then
        if ! busybox=$(command -v busybox) || grep -q "program interpreter" <<<"$(readelf -l "$busybox")"; then
            echo "SKIP: no statically linked busybox (apt-get install busybox-static)"
            exit $skip
        fi
    else
        local busybox_dir
        busybox_dir=$(unpacked "$arch" "$cache" busybox-static) || exit $skip
        busybox=$busybox_dir/bin/busybox
    fi

    # The kernel: the package the metapackage names now.
    local kernel_package
    kernel_package=$(apt-cache "${apt[@]}" depends "$kernel_meta" 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -1)
    if [[ -z $kernel_package ]]; then
        echo "SKIP: apt-cache names no package for $kernel_meta (run apt-get update)"
        exit $skip
    fi
    local kernel_dir kernel modules
    kernel_dir=$(unpacked "$arch" "$cache" "$kernel_package") || exit $skip
    kernel=$(ls "$kernel_dir"/boot/vmlinu[xz]-* | head -1)
    modules=$(echo "$kernel_dir"/lib/modules/*/kernel)
    echo "kernel: $kernel_package ($kernel), $qemu -M $machine"

    # The guest's whole root.
    local root=$work/root
    mkdir -p "$root/bin" "$root/modules"
    cp "$busybox" "$root/bin/busybox"
    cp "$here/init" "$root/init"
    chmod 0755 "$root/init"
    cp "$table" "$root/cases"
    cp "$here/../lib/case_line.sh" "$root/case_line.sh"
    local program
    for program in $programs heapfill-limits; do
        cp "$program_dir/$program" "$root/bin/"
        # A dynamically linked program takes its loader and libraries along
        # (this machine's own only: a cross build's guest runs the static
        # programs).
        if grep -q "program interpreter" <<<"$(readelf -l "$program_dir/$program")"; then
            ldd "$program_dir/$program" | grep -o '/[^ ]*' | while read -r library; do
                cp -L --parents "$library" "$root/"
            done
        fi
    done
    # util-linux's unshare, for a cgroup namespace of a case's own (busybox's
    # makes none): this machine's, with its libraries, in its own guest only.
    if ((${#apt[@]} == 0)) && [[ -x /usr/bin/unshare ]]; then
        cp --parents /usr/bin/unshare "$root/"
        ldd /usr/bin/unshare | grep -o '/[^ ]*' | while read -r library; do
            cp -L --parents "$library" "$root/"
        done
    fi
    # zram for a swap device, with what it needs where that is a module
    # (elsewhere it is built in); the init loads them in this order.
    local module
    for module in mm/zsmalloc crypto/lzo-rle drivers/block/zram/zram; do
        if [[ -f $modules/$module.ko ]]; then
            cp "$modules/$module.ko" "$root/modules/"
            echo "$(basename "$module").ko" >>"$root/modules/order"
        fi
    done
    (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) | gzip -n >"$work/initramfs.gz"

    local console=$work/console.log
    local cpu_option=()
    [[ $cpu == - ]] || cpu_option=(-cpu "$cpu")
    run_guest $time_limit "$qemu" "${guest_options[@]}" -M "$machine" "${cpu_option[@]}" -smp 1 \
        -kernel "$kernel" -initrd "$work/initramfs.gz" \
        -append "console=$console_device quiet panic=-1 heapfill.room_mib=$room_mib heapfill.block_mib=$HEAPFILL_BLOCK_MIB" \
        -serial "file:$console" -pidfile "$work/qemu.pid"
    reported_all "$work" || exit 1
    grep "^@@info guest" "$console"
}

# judge PROGRAM: the program's lines and status, as the case's line says,
# what its cgroup counted, and the kernel's record of a kill.
judge() {
    local program=$1 n
    judge_run 0
    if n=$(expected oom_kill); then
        grep -qx "oom_kill $n" <<<"$infos" || why+=" memory.events has no oom_kill $n;"
    fi
    if expected killed_by_kernel; then
        grep -q "Out of memory: Killed process [0-9]* ($program)" <<<"$kernel" ||
            why+=" no 'Out of memory: Killed process' line for $program;"
    fi
}

source "$here/../lib/runner.sh"
