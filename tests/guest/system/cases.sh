#!/bin/bash
# SPDX-License-Identifier: MIT
#
# cases.sh REPORT_DEVICE
#
# Runs in the system guest, as root, from heapfill-cases.service once the
# system is up: installs the build's .deb as a user would, loads the
# release's image into each container runtime as README says, and runs the
# probe under each one's memory limit.  Each case is reported on
# REPORT_DEVICE (a serial port of its own, so that nothing else writes into
# it) in marked lines:
#
#   @@begin CASE PROGRAM
#   @@command COMMAND                the command line as run
#   @@status N                       its exit status: 128 + N for signal N
#   @@stderr BYTES
#   @@out SECONDS LINE               each line it printed, with when it came
#   @@err LINE
#   @@kernel LINE                    the kernel's OOM lines during the case
#   @@info KEY VALUE...              what else the case saw
#   @@end CASE
#   @@done
#
# The host judges them (run.sh check); this only runs and reports.
set -uo pipefail

exec 3>"$1"
source "$(dirname "$0")/report.sh"

dir=/opt/heapfill
version=$(cat $dir/VERSION)
deb=$dir/heapfill_${version}_amd64.deb
archive=$dir/heapfill-$version-oci.tar
user=tester
uid=$(id -u $user)
# A command as the ordinary user, in its own session's environment.  setpriv
# becomes the command (runuser would wait for it and say "Killed" itself).
as_user=(setpriv --reuid=$uid --regid=$uid --init-groups env HOME=/home/$user USER=$user
    XDG_RUNTIME_DIR=/run/user/$uid DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/$uid/bus)
# A probe that never meets its limit is ended after this long (with
# SIGTERM, status 124, which no case expects).
case_limit=300

# run_case CASE PROGRAM COMMAND...
run_case() {
    local name=$1 program=$2
    shift 2
    local shown="$*"
    say "@@begin $name $program"
    shown=${shown/"${as_user[*]}"/(as $user)}
    say "@@command ${shown//$'\n'/; }"
    dmesg -C
    local status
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

# The package, as a user installs it.
for program in heapfill heapfill_alt; do
    say "@@begin package $program"
    if [ $program = heapfill ]; then
        apt-get install -y "$deb" >/tmp/apt.log 2>&1
        say "@@info apt-get install ./$(basename "$deb"): status $? $(tail -1 /tmp/apt.log)"
    fi
    say "@@info on PATH: $(command -v $program)"
    say "@@info man: $(MANPAGER=cat man $program 2>/dev/null | grep -m1 -A1 '^NAME' | tail -1 | sed 's/^ *//')"
    say "@@info version: $($program --version)"
    end_case package
done

# systemd: a scope of the system manager's, and one of the ordinary user's
# manager, each with a memory limit and no swap.
for program in heapfill heapfill_alt; do
    run_case scope $program systemd-run --quiet --scope --unit=heapfill-$program \
        -p MemoryMax=1200M -p MemorySwapMax=0 $program
    say "@@info journal: $(journalctl -q -u heapfill-$program.scope | grep -o "Failed with result '[^']*'" | tail -1)"
    end_case scope
done
# README's own example, as the ordinary user.
run_case scope-user heapfill "${as_user[@]}" systemd-run --user --scope --quiet \
    -p MemoryMax=1200M -p MemorySwapMax=0 heapfill
end_case scope-user
run_case memory-high heapfill systemd-run --quiet --scope --unit=heapfill-high \
    -p MemoryHigh=900M -p MemoryMax=1200M -p MemorySwapMax=0 heapfill
end_case memory-high

# Podman, as root and as the ordinary user, with README's commands.
podman load -i "$archive" >/tmp/load 2>&1
say "@@info podman load (root): $(tail -1 /tmp/load)"
"${as_user[@]}" podman load -i "$archive" >/tmp/load 2>&1
say "@@info podman load (rootless): $(tail -1 /tmp/load)"
for who in root rootless; do
    run=()
    [ $who = rootless ] && run=("${as_user[@]}")
    run_case podman-$who-1200m heapfill "${run[@]}" podman run --rm -m 1200m --memory-swap 1200m \
        heapfill:$version
    end_case podman-$who-1200m
    run_case podman-$who-1700m heapfill "${run[@]}" podman run --name probe-1700m -m 1700m \
        --memory-swap 1700m heapfill:$version
    say "@@info podman inspect: OOMKilled $("${run[@]}" podman inspect --format '{{.State.OOMKilled}}' probe-1700m)"
    "${run[@]}" podman rm probe-1700m >/dev/null
    end_case podman-$who-1700m
    run_case podman-$who-alt heapfill_alt "${run[@]}" podman run --rm -m 1200m --memory-swap 1200m \
        --entrypoint /usr/bin/heapfill_alt heapfill:$version
    end_case podman-$who-alt
    run_case podman-$who-locked heapfill "${run[@]}" podman run --rm -m 1200m --memory-swap 1200m \
        --read-only --cap-drop ALL heapfill:$version
    end_case podman-$who-locked
done

# README's own examples that need this system, as README shows them, from
# the folder that holds the image archive it names.
examples=$(awk -v where="system guest" -v want=0 -f $dir/readme.awk $dir/README.md)
for n in $(seq "$examples"); do
    run_case readme example-$n bash -c "cd $dir
$(awk -v where="system guest" -v want=$n -v part=script -f $dir/readme.awk $dir/README.md)"
    end_case readme
done

# Docker, its daemon on cgroup v2 with the systemd cgroup driver.
say "@@info docker: $(docker info --format 'Docker {{.ServerVersion}}, cgroup v{{.CgroupVersion}}, driver {{.CgroupDriver}}')"
skopeo copy --quiet "oci-archive:$archive" "docker-daemon:heapfill:$version" >/tmp/load 2>&1
say "@@info skopeo copy oci-archive:$(basename "$archive") docker-daemon:heapfill:$version: status $? $(tail -1 /tmp/load)"
for program in heapfill heapfill_alt; do
    run_case docker $program docker run --name probe-$program -m 1200m --memory-swap 1200m \
        --entrypoint /usr/bin/$program heapfill:$version
    say "@@info docker inspect: OOMKilled $(docker inspect --format '{{.State.OOMKilled}}' probe-$program)"
    docker rm probe-$program >/dev/null
    end_case docker
done

# Swap raises a container's limit unless --memory-swap caps it too.
modprobe zram && echo 1G >/sys/block/zram0/disksize && mkswap /dev/zram0 >/dev/null &&
    swapon /dev/zram0
say "@@info swap: $(sed -n 's/^SwapTotal: *//p' /proc/meminfo)"
run_case docker-swap heapfill docker run --rm -m 1200m heapfill:$version
end_case docker-swap
swapoff /dev/zram0 2>/dev/null

# containerd, as Kubernetes' nodes run it.
ctr images import "$archive" >/tmp/load 2>&1
say "@@info ctr images import: $(ctr images ls --quiet | tr '\n' ' ')"
run_case containerd heapfill ctr run --rm --memory-limit 1258291200 \
    docker.io/library/heapfill:$version probe
end_case containerd

say "@@done"
