#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# The probe on a cluster, as its users run it there: two Debian 12 guests
# of the suite's own, nodes of one Slurm cluster (hfn1 runs the controller
# and a node, hfn2 a node), joined by a network of their own and nothing
# else; both install the build's .deb, and hfn1 submits every case of
# cases.sh with srun and sbatch.
#
#   run.sh boot WORK_DIR CACHE_DIR DEB VERSION
#       Makes the nodes' root with mmdebstrap in CACHE_DIR (once, from this
#       machine's Debian sources; nothing is installed here), lays it with
#       DEB, Slurm's settings and the cases into one disk image (mke2fs -d),
#       and boots it twice at once under qemu (TCG, two CPUs each), each
#       guest writing only into a snapshot of its own.  Their one network is
#       a qemu stream socket in WORK_DIR, which nothing else can join.  Each
#       guest's console goes to WORK_DIR/NODE-console.log and its kernel's
#       messages to WORK_DIR/NODE-kernel.log; the cases' report to
#       WORK_DIR/report.log.
#   run.sh check WORK_DIR CASE
#       Checks one case of that boot's report.
#   run.sh facts
#       What the suite reads of this runner (tests/shell/runner.sh).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
source "$top/tests/shell/lib.sh"
nodes=(hfn1 hfn2)
packages=systemd,systemd-sysv,udev,dbus,kmod,iproute2,linux-image-cloud-amd64,initramfs-tools
packages+=,slurmctld,slurmd,slurm-client,munge

# Every case the controller's node runs (cases.sh), each a test of its own:
# a boot whose guest reports a case that is not on this list fails, so no
# case goes unjudged.
cases=(srun-1200m srun-1700m srun-per-cpu srun-alt srun-user sbatch array room refused
    two-srun two-sbatch swap swap-capped readme)
guest_mib=2560
guests=${#nodes[@]}
time_limit=900
boot_args="CACHE_DIR DEB VERSION"

# The nodes' root: an ordinary user (the same on both nodes, as a
# cluster's directory gives it), the nodes' names and addresses, and a
# machine id, without which systemd takes the boot for a first boot.
# munge's package makes its key, so both nodes share it.
make_root() {
    debian_root "$1" "the nodes' root" "$packages" \
        'chroot "$1" useradd --create-home --uid 1000 --shell /bin/bash tester' \
        'printf "10.77.0.1 hfn1\n10.77.0.2 hfn2\n" >>"$1/etc/hosts"' \
        'tr -d - </proc/sys/kernel/random/uuid >"$1/etc/machine-id"'
}

# lay_in ROOT DEB VERSION: this build's package, Slurm's settings, the
# nodes' units and the cases, laid into the root afresh for each boot.
lay_in() {
    local root=$1 deb=$2 version=$3
    rm -rf "$root/opt/heapfill"
    mkdir -p "$root/opt/heapfill" "$root/etc/systemd/system/slurmctld.service.d"
    mkdir -p -m 1777 "$root/srv/jobs"
    cp "$deb" "$here/node.sh" "$here/cases.sh" "$top/tests/shell/report.sh" "$top/tests/shell/readme.awk" \
        "$top/README.md" "$root/opt/heapfill/"
    echo "$version" >"$root/opt/heapfill/VERSION"
    cp "$here/slurm.conf" "$here/cgroup.conf" "$root/etc/slurm/"
    cp "$here/slurmctld-hfn1.conf" "$root/etc/systemd/system/slurmctld.service.d/"
    local unit
    for unit in heapfill-node heapfill-kernel heapfill-cases; do
        cp "$here/$unit.service" "$root/etc/systemd/system/"
        ln -sf ../$unit.service "$root/etc/systemd/system/multi-user.target.wants/"
    done
}

boot() {
    local work=$1 cache=$2 deb=$3 version=$4
    need_root "the cluster's root is made by mmdebstrap as root"
    need_tools "qemu-system-x86 mmdebstrap e2fsprogs" qemu-system-x86_64 mmdebstrap mke2fs
    need_file "$deb" "no $deb (made by make_package)"
    rm -rf "$work"
    mkdir -p -m 700 "$work"
    echo "$version" >"$work/version"
    make_root "$cache"
    lay_in "$cache/root" "$deb" "$version"
    local started=$SECONDS root=$cache/root
    mke2fs -q -F -t ext4 -L root -d "$root" "$work/disk.img" 3G
    echo "disk image: $(du -h "$work/disk.img" | cut -f1) of 3 GiB used, made in $((SECONDS - started)) s"

    local kernel initrd
    kernel=$(ls "$root"/boot/vmlinuz-* | head -1)
    initrd=$(ls "$root"/boot/initrd.img-* | head -1)
    # node_qemu N: the qemu command of node N in `qemu`; the first
    # listens on the network's socket, the second connects to it.
    node_qemu() {
        local n=$1 name=${nodes[$1]} server=on report=null
        if ((n == 0)); then
            report=file:$work/report.log
        else
            server=off
        fi
        qemu=(qemu-system-x86_64 "${guest_options[@]}" -smp 2
            -kernel "$kernel" -initrd "$initrd"
            -drive "file=$work/disk.img,format=raw,if=virtio,snapshot=on"
            -append "root=/dev/vda rw console=ttyS0 panic=-1 net.ifnames=0 systemd.hostname=$name"
            -netdev "stream,id=net,server=$server,addr.type=unix,addr.path=$work/network"
            -device "virtio-net-pci,netdev=net,mac=52:54:00:77:00:0$((n + 1))"
            -serial "file:$work/$name-console.log" -serial "$report"
            -serial "file:$work/$name-kernel.log" -pidfile "$work/$name.pid")
    }
    # Each guest's snapshot is made in TMPDIR.
    export TMPDIR=$work
    local qemu
    node_qemu 0
    start_guest "${qemu[@]}"
    for _ in $(seq 50); do
        [[ -S $work/network ]] && break
        sleep 0.2
    done
    node_qemu 1
    start_guest "${qemu[@]}"
    wait_for_guests $time_limit
    if ! grep -q "^@@done" "$work/report.log"; then
        echo "the cluster did not report every case; the report's and the consoles' last lines:"
        tail -20 "$work/report.log"
        for name in "${nodes[@]}"; do
            echo "--- $name"
            tail -30 "$work/$name-console.log"
        done
        exit 1
    fi
    only_listed_cases "$(tr -d '\r' <"$work/report.log" | sed -n 's/^@@begin \([^ ]*\) .*/\1/p')"
    grep "^@@info" "$work/report.log"
}

# field NAME RECORD: one field of a job's record.
field() {
    grep -o "\b$1=[^ ]*" <<<"$2" | head -1 | cut -d= -f2-
}

# What srun says when no node has the memory a job asks for.
refused_lines="srun: error: Memory specification can not be satisfied
srun: error: Unable to allocate resources: Requested node configuration is not available"

# What each case must show; prints what is wrong, nothing when all is
# right.  The block's lines are in `block`; each node's kernel messages in
# WORK_DIR/NODE-kernel.log.
expect() {
    local case=$1 program=$2 work=$3
    # How many blocks each task prints (+N: at least N), on how many nodes
    # under --label, where (srun's stdout, or the batch job's file), the
    # status, and the scheduler's record: state, reason, exit code.
    local lines=2 labels=0 where=out status=1 record="OUT_OF_MEMORY OutOfMemory 0:125" uid=0
    local jobs=1 infos node
    infos=$(sed -n 's/^@@info //p' <<<"$block")
    # Each node's kernel messages, read once.
    local -A kernel
    for node in "${nodes[@]}"; do
        kernel[$node]=$(tr -d '\r' <"$work/$node-kernel.log")
    done
    case $case in
    readme) ;;
    srun-1200m | srun-per-cpu | srun-alt) ;;
    srun-1700m) lines=3 ;;
    srun-user) uid=1000 ;;
    sbatch) where=file ;;
    array) where=file jobs=2 ;;
    room) lines=3 status=0 record="COMPLETED None 0:0" ;;
    refused) lines=0 record="FAILED BadConstraints 0:1" ;;
    two-srun) labels=2 ;;
    two-sbatch) labels=2 where=file record="FAILED NonZeroExitCode 1:0" ;;
    swap)
        # Slurm gives the job's cgroup as much swap as memory.
        lines=+3
        grep -q "^swap [1-9][0-9]* kB" <<<"$infos" || echo -n " the node had no swap;"
        local request=$((1200 * 1024 * 1024))
        grep -qx "a 1200M job's cgroup: memory.max $request, memory.swap.max $request" <<<"$infos" ||
            echo -n " the job's cgroup has other limits than memory.swap.max = memory.max;"
        ;;
    swap-capped)
        grep -q "MemorySwapMax=0: MemorySwapMax 0$" <<<"$infos" || echo -n " the scope's MemorySwapMax is not 0;"
        ;;
    *)
        echo -n " no such case;"
        return
        ;;
    esac
    local out err records
    out=$(sed -n 's/^@@out [0-9.]* //p' <<<"$block")
    err=$(sed -n 's/^@@err //p' <<<"$block")
    records=$(sed -n 's/^@@job //p' <<<"$block")
    if [[ $case == readme ]]; then
        local shown
        shown=$(awk -v where=cluster -v want="${program#example-}" -v part=shown \
            -f "$top/tests/shell/readme.awk" "$top/README.md")
        [[ $(sed -n 's/^@@status //p' <<<"$block") == 0 ]] || echo -n " status is not 0;"
        [[ $out == "$shown" ]] || echo -n " README.md shows other lines:" $shown";"
        local said
        said=$(awk -v where=cluster -v want="${program#example-}" -v part=stderr \
            -f "$top/tests/shell/readme.awk" "$top/README.md")
        if [[ -n $said ]]; then
            local job=${records%%$'\n'*}
            said=${said//NODE/$(field NodeList "$job")}
            [[ $err == "${said//JOB/$(field JobId "$job")}" ]] ||
                echo -n " README.md shows srun saying other lines on stderr;"
        fi
        return
    fi
    [[ $(sed -n 's/^@@status //p' <<<"$block") == "$status" ]] || echo -n " status is not $status;"
    [[ $where == out || -z $err ]] || echo -n " sbatch wrote on stderr:" $err";"
    (($(grep -c . <<<"$records") == jobs)) || echo -n " not $jobs job(s) in the scheduler's record;"

    local record_line
    while read -r record_line; do
        [[ -n $record_line ]] || continue
        local id state reason code job_nodes
        id=$(field JobId "$record_line")
        state=$(field JobState "$record_line") reason=$(field Reason "$record_line")
        code=$(field ExitCode "$record_line")
        [[ "$state $reason $code" == "$record" ]] ||
            echo -n " job $id ended $state $reason $code, expected $record;"
        [[ $(field UserId "$record_line") == *"($uid)" ]] || echo -n " job $id is not uid $uid's;"
        job_nodes=$(field NodeList "$record_line")
        job_nodes=${job_nodes/#hfn\[1-2\]/hfn1 hfn2}
        if ((labels == 2)) && [[ $job_nodes != "hfn1 hfn2" ]]; then
            echo -n " job $id ran on $job_nodes, not on both nodes;"
        fi

        # The probe's lines: srun's stdout, or the job's file on its node.
        local lines_seen probe_out=$out stepd=$err step=0
        if [[ $where == file ]]; then
            [[ $out == "Submitted batch job "* ]] || echo -n " sbatch did not say it submitted the job;"
            probe_out=$(sed -n "s/^@@file $id //p" <<<"$block")
            stepd=$probe_out
            [[ $case == two-sbatch ]] || step=batch
        fi
        if [[ $case == refused ]]; then
            [[ -z $out ]] || echo -n " the refused job printed something;"
            [[ $err == "$refused_lines" ]] || echo -n " srun did not refuse the request as the scheduler does;"
            continue
        fi
        local label prefix probe
        for ((label = 0; label < (labels > 0 ? labels : 1); label++)); do
            prefix=
            ((labels == 0)) || prefix="$label: "
            probe=$(grep "^$prefix\(Allocated\|Malloc\)" <<<"$probe_out" | sed "s/^$prefix//")
            if [[ $lines == +* ]]; then
                lines_seen=$(grep -c . <<<"$probe")
                ((lines_seen >= ${lines#+})) || echo -n " ${prefix}$lines_seen lines, expected at least ${lines#+};"
                [[ $probe == "$(allocated "$lines_seen")" ]] || echo -n " ${prefix}the lines are not block after block;"
            elif [[ $status == 0 ]]; then
                [[ $probe == "$(refused "$lines")" ]] || echo -n " ${prefix}not the $lines blocks and the refusal;"
            else
                [[ $probe == "$(allocated "$lines")" ]] || echo -n " ${prefix}not exactly $lines lines;"
            fi
        done
        if [[ $status == 0 ]]; then
            # The program ended on its own: nothing else said, nothing killed.
            [[ -z $err ]] || echo -n " srun wrote on stderr:" $err";"
            ! grep -q "oom_memcg=.*/job_$id," < <(printf '%s\n' "${kernel[@]}") ||
                echo -n " a kernel records a kill in job $id;"
            continue
        fi

        # Each node's slurmstepd, srun's one line for the task that ended
        # first, and each node's kernel, all record the kill.
        local n=0 message
        for node in $job_nodes; do
            prefix=
            ((labels == 0)) || prefix="$n: "
            message="${prefix}slurmstepd-$node: error: Detected 1 oom-kill event(s) in StepId=$id.$step. Some of your processes may have been killed by the cgroup out-of-memory handler."
            grep -qxF "$message" <<<"$stepd" || echo -n " no slurmstepd line for $node;"
            grep -q "^oom-kill:.*,oom_memcg=/system.slice/${node}_slurmstepd.scope/job_$id,.*,task=$program,pid=[0-9]*,uid=$uid$" \
                <<<"${kernel[$node]}" ||
                echo -n " $node's kernel records no kill of $program in job $id;"
            n=$((n + 1))
        done
        # Besides them, srun says once that a task ran out of memory (for
        # the task that ended first), or the batch job's shell that its
        # child was killed; nothing else.
        local rest
        rest=$(grep -v "^\([0-9]: \)\?\(Allocated\|Malloc\)" <<<"$stepd")
        if [[ $where == file && $labels == 0 ]]; then
            grep -qx "Killed" <<<"$rest" || echo -n " the job's shell does not say Killed;"
        else
            (($(grep -c "^srun: error: hfn[12]: task [01]: Out Of Memory$" <<<"$rest") == 1)) ||
                echo -n " srun does not say once that a task ran out of memory;"
        fi
        (($(grep -c . <<<"$rest") == n + 1)) || echo -n " more than the kill on stderr:" $rest";"
    done <<<"$records"
}

# judge PROGRAM: shows one block of the case and says what is wrong in it.
judge() {
    local program=$1
    echo "$case, $program: $(sed -n 's/^@@command //p' <<<"$block")"
    echo "  status $(sed -n 's/^@@status //p' <<<"$block"); seconds and lines, stderr, the jobs:"
    sed -n 's/^@@out /  | /p; s/^@@err /  ! /p; s/^@@job /  job /p; s/^@@file /  file of job /p; s/^@@info /  /p' <<<"$block"
    why=$(expect "$case" "$program" "$work")
}

check() {
    local work=$1 case=$2
    need_file "$work/report.log" "the cluster was not booted (see cluster_boot)"
    judge_case "$work/report.log" "$case" judge
}

source "$top/tests/shell/runner.sh"
