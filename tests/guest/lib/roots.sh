# SPDX-License-Identifier: MIT
# How the suite's Debian roots are made, laid in and booted: the guests'
# and the module tests' roots, each made by mmdebstrap from this machine's
# Debian sources, and qemu started and waited for.  Sourced with what
# every shell test shares (tests/lib.sh), which it sources itself.
source "$(dirname "${BASH_SOURCE[0]}")/../../lib.sh"

# What every guest's Debian root is: Debian 12 (the suite debian_suite)
# booted by systemd, with the cloud kernel, the packages debian_packages,
# a machine id (without one, systemd takes the boot for a first boot), and
# an ordinary user, guest_user, of the uid guest_uid, the same in every
# guest, as a cluster's directory gives it.
debian_suite=bookworm
debian_packages=systemd,systemd-sysv,udev,dbus,kmod,linux-image-cloud-amd64,initramfs-tools
guest_user=tester
guest_uid=1000

# lay_in_guest ROOT DEB VERSION FILE...: what a booted guest runs its cases
# with, laid afresh into ROOT/opt/heapfill: the build's package, the
# guest's own FILEs (its cases.sh, its table, ...), what every guest's
# cases share (run_cases.sh, case_line.sh, and README with the reader of its
# examples), and `facts`, what they need to know of the host's as shell
# variables: where the package is, its version, and the ordinary user.
lay_in_guest() {
    local root=$1 deb=$2 version=$3 shared
    shift 3
    shared=$(dirname "${BASH_SOURCE[0]}")
    rm -rf "$root/opt/heapfill"
    mkdir -p "$root/opt/heapfill"
    cp "$deb" "$@" "$shared/run_cases.sh" "$shared/case_line.sh" "$shared/readme.awk" \
        "$shared/../../../README.md" "$root/opt/heapfill/"
    {
        echo "deb=/opt/heapfill/$(basename "$deb")"
        echo "version=$version"
        echo "user=$guest_user"
    } >"$root/opt/heapfill/facts"
}

# debian_root CACHE WHAT PACKAGES HOOK...: a root of debian_packages and
# PACKAGES in CACHE/root, made by mmdebstrap (--variant=apt, from this
# machine's Debian sources; nothing is installed here), each HOOK a
# customize hook run on this machine with the root as $1, after those that
# give every root its machine id and its user; a HOOK written
# "essential: COMMAND" runs before PACKAGES are installed (to answer their
# questions, say), once the root has its essential packages.  Made once,
# and kept while the packages and the hooks stay the same; WHAT names it in
# what it says.
debian_root() {
    local cache=$1 what=$2 packages=$debian_packages,$3
    shift 3
    set -- 'tr -d - </proc/sys/kernel/random/uuid >"$1/etc/machine-id"' \
        "chroot \"\$1\" useradd --create-home --uid $guest_uid --shell /bin/bash $guest_user" "$@"
    local key hook hooks=() sources
    key=$({ echo "$packages"; printf '%s\n' "$@"; } | sha256sum | cut -c1-16)
    if [[ -f $cache/root.key && $(cat "$cache/root.key") == "$key" ]]; then
        return
    fi
    for hook in "$@"; do
        if [[ $hook == "essential: "* ]]; then
            hooks+=(--essential-hook="${hook#essential: }")
        else
            hooks+=(--customize-hook="$hook")
        fi
    done
    mapfile -t sources < <("$(dirname "${BASH_SOURCE[0]}")/debian-sources")
    if ((${#sources[@]} == 0)); then
        echo "SKIP: apt knows no Debian sources to make $what from (run apt-get update)"
        exit $skip
    fi
    rm -rf "$cache/root" "$cache/root.new" "$cache/root.key"
    mkdir -p "$cache"
    local started=$SECONDS try
    # A fetch from the archive can fail for a moment (several roots are made
    # at once, say): it is tried again, three times in all.
    for try in 1 2 3; do
        rm -rf "$cache/root.new"
        if timeout $((root_time_limit / 3)) mmdebstrap --variant=apt --include="$packages" "${hooks[@]}" \
            "$debian_suite" "$cache/root.new" "${sources[@]}" >"$cache/mmdebstrap.log" 2>&1; then
            break
        fi
        echo "mmdebstrap could not make $what (try $try of 3):"
        grep -E '^(E|W): ' "$cache/mmdebstrap.log" | tail -20
        if ((try == 3)); then
            tail -20 "$cache/mmdebstrap.log"
            exit 1
        fi
        sleep 10
    done
    mv "$cache/root.new" "$cache/root"
    echo "$key" >"$cache/root.key"
    echo "$what: made in $((SECONDS - started)) s, $(du -sh "$cache/root" | cut -f1)"
}

# Every guest is emulated (TCG: slow but everywhere; a nested KVM hangs at
# boot), its translation cache held to qemu_tb_mib, so that qemu holds at
# most qemu_own_mib beside the guest's memory.  A root takes at most
# root_time_limit seconds to make, in all its tries.
qemu_tb_mib=256
qemu_own_mib=$((qemu_tb_mib + 256))
root_time_limit=900

# start_guest QEMU ARGS...: starts a guest, which wait_for_guests ends;
# however this script ends, every guest it started is killed by its pid.
guest_pids=()
start_guest() {
    "$@" &
    guest_pids+=($!)
    trap 'kill -KILL "${guest_pids[@]}" 2>/dev/null' EXIT
}

# wait_for_guests TIME_LIMIT: waits for the first guest started to end,
# killing it after TIME_LIMIT seconds, then ends the others.
wait_for_guests() {
    local time_limit=$1 started=$SECONDS first=${guest_pids[0]} pid
    while kill -0 "$first" 2>/dev/null; do
        if ((SECONDS - started > time_limit)); then
            echo "the guest did not end within $time_limit s; killing qemu (pid $first)"
            kill -KILL "$first"
            break
        fi
        sleep 1
    done
    wait "$first" || true
    for pid in "${guest_pids[@]:1}"; do
        kill -TERM "$pid" 2>/dev/null
        wait "$pid" || true
    done
    guest_pids=()
    trap - EXIT
    echo "the guest ran for $((SECONDS - started)) s of the $time_limit s it may"
}

# wait_for_all_guests TIME_LIMIT: waits for every guest started to end,
# killing those still running after TIME_LIMIT seconds.
wait_for_all_guests() {
    local time_limit=$1 started=$SECONDS pid
    for pid in "${guest_pids[@]}"; do
        while kill -0 "$pid" 2>/dev/null && ((SECONDS - started <= time_limit)); do
            sleep 1
        done
        if kill -0 "$pid" 2>/dev/null; then
            echo "a guest did not end within $time_limit s; killing qemu (pid $pid)"
            kill -KILL "$pid"
        fi
        wait "$pid" || true
    done
    guest_pids=()
    trap - EXIT
    echo "the guests ran for $((SECONDS - started)) s of the $time_limit s they may"
}

# run_guest TIME_LIMIT QEMU ARGS...: runs one guest to its end, killing
# qemu by its pid after TIME_LIMIT seconds, however this script ends.
run_guest() {
    local time_limit=$1
    shift
    start_guest "$@"
    wait_for_guests "$time_limit"
}
