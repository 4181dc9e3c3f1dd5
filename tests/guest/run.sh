#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# The programs under limits that only a kernel of the suite's own can set,
# in a virtual machine whose 2 GiB are the cap:
#
#   run.sh boot PROGRAM_DIR CACHE_DIR WORK_DIR
#       Fetches Debian's cloud kernel into CACHE_DIR (once; it is never
#       installed), makes an initramfs of busybox, the programs in
#       PROGRAM_DIR (with the C library where they need it) and our init,
#       boots it under qemu, and leaves the console in WORK_DIR/console.log.
#   run.sh check WORK_DIR CASE
#       Checks one case of that boot's report, for both programs.
#
# Exit 77 where it cannot run here, saying what to install.
set -euo pipefail

skip=77
here=$(cd "$(dirname "$0")" && pwd)
programs=(heapfill heapfill_alt)
# TCG: emulated, slow but everywhere; a nested KVM hangs at boot.
time_limit=900

boot() {
    local program_dir=$1 cache=$2 work=$3
    rm -rf "$work"
    mkdir -p "$work" "$cache"
    local tool package
    for tool in qemu-system-x86_64:qemu-system-x86 cpio:cpio busybox:busybox-static; do
        package=${tool#*:}
        tool=${tool%:*}
        if ! command -v "$tool" >/dev/null; then
            echo "SKIP: $tool is not installed: the guest test needs qemu-system-x86, busybox-static and cpio (apt-get install qemu-system-x86 busybox-static cpio)"
            exit $skip
        fi
    done
    local busybox
    busybox=$(command -v busybox)
    if readelf -l "$busybox" | grep -q "program interpreter"; then
        echo "SKIP: $busybox is not linked statically (apt-get install busybox-static)"
        exit $skip
    fi

    # The kernel: the package the cloud kernel's metapackage names now.
    local kernel_package
    kernel_package=$(apt-cache depends linux-image-cloud-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -1)
    if [[ -z $kernel_package ]]; then
        echo "SKIP: apt-cache names no package for linux-image-cloud-amd64 (run apt-get update)"
        exit $skip
    fi
    local kernel_dir=$cache/$kernel_package
    if [[ ! -d $kernel_dir ]]; then
        rm -rf "$cache/download"
        mkdir -p "$cache/download"
        if ! (cd "$cache/download" && apt-get download "$kernel_package" >/dev/null 2>&1); then
            echo "SKIP: cannot fetch $kernel_package with apt-get download"
            exit $skip
        fi
        dpkg-deb -x "$cache"/download/*.deb "$cache/download/unpacked"
        mv "$cache/download/unpacked" "$kernel_dir"
        rm -rf "$cache/download"
    fi
    local vmlinuz modules
    vmlinuz=$(echo "$kernel_dir"/boot/vmlinuz-*)
    modules=$(echo "$kernel_dir"/lib/modules/*/kernel)
    echo "kernel: $kernel_package ($vmlinuz)"

    # The guest's whole root.
    local root=$work/root
    mkdir -p "$root/bin" "$root/modules"
    cp "$busybox" "$root/bin/busybox"
    cp "$here/init" "$root/init"
    chmod 0755 "$root/init"
    local program
    for program in "${programs[@]}"; do
        cp "$program_dir/$program" "$root/bin/"
        # A dynamically linked program takes its loader and libraries along.
        if readelf -l "$program_dir/$program" | grep -q "program interpreter"; then
            ldd "$program_dir/$program" | grep -o '/[^ ]*' | while read -r library; do
                cp -L --parents "$library" "$root/"
            done
        fi
    done
    cp "$modules/mm/zsmalloc.ko" "$modules/crypto/lzo-rle.ko" \
        "$modules/drivers/block/zram/zram.ko" "$root/modules/" 2>/dev/null || true
    (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) | gzip -n >"$work/initramfs.gz"

    local console=$work/console.log
    local started=$SECONDS
    qemu-system-x86_64 -accel tcg -m 2048 -smp 1 -nodefaults -display none -no-reboot \
        -kernel "$vmlinuz" -initrd "$work/initramfs.gz" \
        -append "console=ttyS0 quiet panic=-1" \
        -serial "file:$console" -pidfile "$work/qemu.pid" &
    local qemu=$!
    trap 'kill -KILL $qemu 2>/dev/null' EXIT
    while kill -0 $qemu 2>/dev/null; do
        if ((SECONDS - started > time_limit)); then
            echo "the guest did not end within $time_limit s; killing qemu (pid $qemu)"
            kill -KILL $qemu
            break
        fi
        sleep 1
    done
    wait $qemu || true
    trap - EXIT
    echo "the guest ran for $((SECONDS - started)) s"
    if ! grep -q "^@@done" "$console"; then
        echo "the guest did not report every case; the console's last lines:"
        tail -40 "$console"
        exit 1
    fi
    grep "^@@info guest" "$console"
}

# The report of one program's case, as the guest printed it.
report_of() {
    local console=$1 program=$2 case=$3
    tr -d '\r' <"$console" | sed -n "/^@@begin $program $case\$/,/^@@end $program $case\$/p"
}

check() {
    local work=$1 case=$2
    local console=$work/console.log
    if [[ ! -f $console ]]; then
        echo "SKIP: the guest was not booted (see guest_boot)"
        exit $skip
    fi
    if grep -q "^@@skip $case " "$console"; then
        echo "SKIP: $(grep -m1 "^@@skip $case " "$console" | cut -d' ' -f3-)"
        exit $skip
    fi
    local failures=0 program
    for program in "${programs[@]}"; do
        local report status stderr out infos
        report=$(report_of "$console" "$program" "$case")
        infos=$(tr -d '\r' <"$console" | grep "^@@info $program $case " || true)
        echo "$infos" | sed 's/^@@info /  /'
        if [[ -z $report ]]; then
            echo "FAILED: $program $case: the guest reported nothing; the console's last lines:"
            tail -40 "$console"
            failures=$((failures + 1))
            continue
        fi
        status=$(echo "$report" | sed -n 's/^@@status //p')
        stderr=$(echo "$report" | sed -n 's/^@@stderr //p')
        out=$(echo "$report" | sed -n 's/^@@out //p')
        echo "$program $case: status $status, stderr $stderr bytes"
        echo "$out" | sed 's/^/  | /'
        local why
        why=$(expect "$program" "$case" "$status" "$out" "$infos")
        [[ $stderr == 0 ]] || why+=" stderr is not empty: $(echo "$report" | sed -n 's/^@@err //p');"
        if [[ -n $why ]]; then
            echo "FAILED: $program $case:$why"
            failures=$((failures + 1))
        fi
    done
    ((failures == 0))
}

allocated() {
    local k
    for ((k = 1; k <= $1; k++)); do
        echo "Allocated: $((k * 500))MB"
    done
}

# What each case must show; prints what is wrong, nothing when all is right.
expect() {
    local program=$1 case=$2 status=$3 out=$4 infos=$5
    case $case in
    rlimit-*)
        local blocks=${case#rlimit-}
        [[ $status == 0 ]] || echo -n " status $status, expected 0;"
        [[ $out == "$(allocated "$blocks"; echo "Malloc failed at $((blocks * 500))MB")" ]] ||
            echo -n " not $blocks lines and the refusal;"
        ;;
    cgroup2)
        [[ $status == 137 ]] || echo -n " status $status, expected 137 (SIGKILL);"
        [[ $out == "$(allocated 2)" ]] || echo -n " not exactly two lines;"
        grep -q " oom_kill 1$" <<<"$infos" || echo -n " memory.events has no oom_kill 1;"
        ;;
    strict)
        [[ $status == 0 ]] || echo -n " status $status, expected 0;"
        [[ $out == "$(allocated 2; echo "Malloc failed at 1000MB")" ]] ||
            echo -n " not two lines and the refusal at 1000MB;"
        ;;
    strict-swap)
        [[ $status == 0 ]] || echo -n " status $status, expected 0;"
        [[ $out == "$(allocated 3; echo "Malloc failed at 1500MB")" ]] ||
            echo -n " the swap did not raise the refusal to 1500MB;"
        ;;
    uncapped)
        [[ $status == 137 ]] || echo -n " status $status, expected 137 (SIGKILL);"
        local lines
        lines=$(grep -c . <<<"$out" || true)
        ((lines >= 2)) || echo -n " fewer than two lines;"
        [[ $out == "$(allocated "$lines")" ]] || echo -n " the lines are not 500, 1000, ... in order;"
        grep -q "Out of memory: Killed process [0-9]* ($program)" <<<"$infos" ||
            echo -n " no 'Out of memory: Killed process' line for $program;"
        ;;
    *)
        echo -n " no such case;"
        ;;
    esac
}

command=$1
shift
case $command in
boot) boot "$@" ;;
check) check "$@" ;;
*)
    echo "usage: run.sh boot PROGRAM_DIR CACHE_DIR WORK_DIR | check WORK_DIR CASE" >&2
    exit 2
    ;;
esac
