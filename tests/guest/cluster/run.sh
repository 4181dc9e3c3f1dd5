#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# The probe on a cluster, as its users run it there: two Debian 12 guests
# of the suite's own, nodes of one Slurm cluster (the first runs the
# controller and a node, the second a node), joined by a network of their
# own and nothing else; both install the build's .deb, and the first
# submits every case of its table with srun and sbatch.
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
#       What the suite reads of this runner (tests/guest/lib/runner.sh).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
source "$top/tests/guest/lib/roots.sh"
# The nodes, the first of which runs the controller, and what each has for
# its jobs (Slurm's RealMemory, below the guest's own).
nodes=(hfn1 hfn2)
node_memory_mib=2300
packages=systemd,systemd-sysv,udev,dbus,kmod,iproute2,linux-image-cloud-amd64,initramfs-tools
packages+=,slurmctld,slurmd,slurm-client,munge
# The stand-in of a probe that heapfill-limits asks about from outside.
packages+=,busybox-static

# The cases, the guests' report, and README's examples that need a cluster.
table=$here/cases
report=report.log
readme_where=cluster
guest_mib=2560
guests=${#nodes[@]}
time_limit=900
boot_args="CACHE_DIR DEB VERSION"

# address N: node N's address on the network the nodes share.
address() { echo "10.77.0.$(($1 + 1))"; }

# The nodes' root: the nodes' names and addresses.  munge's package makes
# its key, so both nodes share it.
make_root() {
    local n hosts=""
    for n in "${!nodes[@]}"; do
        hosts+="$(address "$n") ${nodes[n]}\n"
    done
    debian_root "$1" "the nodes' root" "$packages" "printf '$hosts' >>\"\$1/etc/hosts\""
}

# lay_in ROOT DEB VERSION: this build's package, Slurm's settings, the
# nodes' units and the cases, laid into the root afresh for each boot.
lay_in() {
    local root=$1 deb=$2 version=$3
    lay_in_guest "$root" "$deb" "$version" "$here/node.sh" "$here/cases.sh" "$table"
    mkdir -p -m 1777 "$root/srv/jobs"
    cp "$here/slurm.conf" "$here/cgroup.conf" "$root/etc/slurm/"
    # The nodes, as Slurm knows them: a job of one node goes to the first
    # while it is free (the lowest weight), so that its output file is
    # where the cases read it.
    local n unit
    echo "SlurmctldHost=${nodes[0]}" >>"$root/etc/slurm/slurm.conf"
    for n in "${!nodes[@]}"; do
        echo "NodeName=${nodes[n]} CPUs=2 RealMemory=$node_memory_mib Weight=$((n + 1))"
    done >>"$root/etc/slurm/slurm.conf"
    echo "PartitionName=all Nodes=ALL Default=YES MaxTime=INFINITE State=UP" >>"$root/etc/slurm/slurm.conf"
    # The controller, and the cases, run on the first node only; both
    # nodes boot one root.
    for unit in slurmctld heapfill-cases; do
        mkdir -p "$root/etc/systemd/system/$unit.service.d"
        printf '[Unit]\nConditionHost=%s\n' "${nodes[0]}" >"$root/etc/systemd/system/$unit.service.d/controller.conf"
    done
    for unit in heapfill-node heapfill-kernel heapfill-cases; do
        cp "$here/$unit.service" "$root/etc/systemd/system/"
        ln -sf ../$unit.service "$root/etc/systemd/system/multi-user.target.wants/"
    done
}

boot() {
    local work=$1 cache=$2 deb=$3 version=$4
    start_boot "$work" "$cache" "$deb" "the cluster"
    echo "$version" >"$work/version"
    lay_in "$cache/root" "$deb" "$version"
    local kernel initrd
    make_disk "$work" "$cache/root" 3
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
    if ! reported_all "$work"; then
        for name in "${nodes[@]}"; do
            echo "--- $name's console"
            tail -30 "$work/$name-console.log"
        done
        exit 1
    fi
    grep "^@@info" "$work/report.log"
}

# expanded NODELIST: the nodes of Slurm's short form (node[1-2]), by name.
expanded() {
    if [[ $1 =~ ^(.*)\[([0-9]+)-([0-9]+)\]$ ]]; then
        local n names=()
        for ((n = BASH_REMATCH[2]; n <= BASH_REMATCH[3]; n++)); do
            names+=("${BASH_REMATCH[1]}$n")
        done
        echo "${names[*]}"
    else
        echo "$1"
    fi
}

# field NAME RECORD: one field of a job's record.
field() {
    grep -o "\b$1=[^ ]*" <<<"$2" | head -1 | cut -d= -f2-
}

# judge PROGRAM: the case's lines, wherever they are, its status, all else
# srun or the batch file says, the scheduler's record of each job, and each
# node's kernel record of the kill, as the case's line says; a named judge
# where the line has one.
# program_lines: the lines srun printed, or a batch job's file held, each
# without the node's label where the case runs on several.
program_lines() {
    if [[ $(expected where) == file ]]; then
        sed -n 's/^@@file [0-9]* //p' <<<"$block"
    else
        echo "$out"
    fi | if expected nodes >/dev/null; then sed -E 's/^[0-9]+: //'; else cat; fi
}

judge() {
    local program=$1 named node
    # Each node's kernel messages, read once.
    local -A kernels
    for node in "${nodes[@]}"; do
        kernels[$node]=$(tr -d '\r' <"$work/$node-kernel.log")
    done
    local records
    records=$(sed -n 's/^@@job //p' <<<"$block")
    if named=$(expected judge); then
        "${named}_judge" "$program"
    fi
    # Where the lines are: srun's stdout, or the batch job's file.
    local where=out labels=0 jobs uid=0 record="OUT_OF_MEMORY OutOfMemory 0:125" lines
    where=$(expected where) || where=out
    labels=$(expected nodes) || labels=0
    jobs=$(expected jobs) || jobs=1
    ! expected as_user || uid=$guest_uid
    ! record=$(expected record) || record=${record//,/ }
    [[ -n $record ]] || record="OUT_OF_MEMORY OutOfMemory 0:125"
    lines=$(expected lines) || lines=$(expected refused)
    local want_status=1 said
    ! expected refused >/dev/null || want_status=0
    if said=$(expected status); then
        want_status=$said
    fi
    [[ $status == "$want_status" ]] || why+=" status is not $want_status;"
    [[ $where == out ]] || [[ -z $err ]] || why+=" sbatch wrote on stderr: ${err//$'\n'/; };"
    (($(grep -c . <<<"$records") == jobs)) || why+=" not $jobs job(s) in the scheduler's record;"

    local record_line
    while read -r record_line; do
        [[ -n $record_line ]] || continue
        judge_job
    done <<<"$records"
}

# judge_job: one job of the case (its record in `record_line`).
judge_job() {
    local id state reason code job_nodes
    id=$(field JobId "$record_line")
    state=$(field JobState "$record_line") reason=$(field Reason "$record_line")
    code=$(field ExitCode "$record_line")
    [[ "$state $reason $code" == "$record" ]] ||
        why+=" job $id ended $state $reason $code, expected $record;"
    [[ $(field UserId "$record_line") == *"($uid)" ]] || why+=" job $id is not uid $uid's;"
    job_nodes=$(expanded "$(field NodeList "$record_line")")
    if ((labels == 2)) && [[ $job_nodes != "${nodes[*]}" ]]; then
        why+=" job $id ran on $job_nodes, not on both nodes;"
    fi
    # A job that never ran printed nothing (its judge says the rest).
    [[ $lines != 0 ]] || return 0

    # The probe's lines: srun's stdout, or the job's file on its node.
    local probe_out=$out stepd=$err step=0
    if [[ $where == file ]]; then
        [[ $out == "Submitted batch job "* ]] || why+=" sbatch did not say it submitted the job;"
        probe_out=$(sed -n "s/^@@file $id //p" <<<"$block")
        stepd=$probe_out
        [[ $labels == 2 ]] || step=batch
    fi
    # Each task's lines, judged as every guest's are.
    local label prefix
    for ((label = 0; label < (labels > 0 ? labels : 1); label++)); do
        prefix=
        ((labels == 0)) || prefix="$label: "
        out=$(grep -E "^$prefix$probe_line" <<<"$probe_out" | sed "s/^$prefix//") \
            judge_lines "$prefix"
    done
    if [[ $want_status == 0 ]]; then
        # The program ended on its own: nothing else said, nothing killed.
        [[ -z $err ]] || why+=" srun wrote on stderr: ${err//$'\n'/; };"
        ! grep -q "oom_memcg=.*/job_$id," < <(printf '%s\n' "${kernels[@]}") ||
            why+=" a kernel records a kill in job $id;"
        return 0
    fi

    # Each node's slurmstepd, srun's one line for the task that ended
    # first, and each node's kernel, all record the kill.
    local n=0 message
    for node in $job_nodes; do
        prefix=
        ((labels == 0)) || prefix="$n: "
        message="${prefix}slurmstepd-$node: error: Detected 1 oom-kill event(s) in StepId=$id.$step. Some of your processes may have been killed by the cgroup out-of-memory handler."
        grep -qxF "$message" <<<"$stepd" || why+=" no slurmstepd line for $node;"
        grep -q "^oom-kill:.*,oom_memcg=/system.slice/${node}_slurmstepd.scope/job_$id,.*,task=$program,pid=[0-9]*,uid=$uid$" \
            <<<"${kernels[$node]}" ||
            why+=" $node's kernel records no kill of $program in job $id;"
        n=$((n + 1))
    done
    # Besides them, srun says once that a task ran out of memory (for the
    # task that ended first), or the batch job's shell that its child was
    # killed; nothing else.
    local rest
    rest=$(grep -vE "^([0-9]: )?$probe_line" <<<"$stepd")
    if [[ $where == file && $labels == 0 ]]; then
        grep -qx "Killed" <<<"$rest" || why+=" the job's shell does not say Killed;"
    else
        (($(grep -cE "^srun: error: ($(IFS='|' && echo "${nodes[*]}")): task [01]: Out Of Memory$" <<<"$rest") == 1)) ||
            why+=" srun does not say once that a task ran out of memory;"
    fi
    (($(grep -c . <<<"$rest") == n + 1)) || why+=" more than the kill on stderr: ${rest//$'\n'/; };"
}

# judge_its_example: what README shows srun saying on stderr in the
# example, with NODE and JOB the example's job's.
judge_its_example() {
    local said job records
    records=$(sed -n 's/^@@job //p' <<<"$block")
    said=$(awk -v where=cluster -v want="${program#example-}" -v part=stderr \
        -f "$top/tests/guest/lib/readme.awk" "$top/README.md")
    [[ -n $said ]] || return 0
    job=${records%%$'\n'*}
    said=${said//NODE/$(field NodeList "$job")}
    [[ $err == "${said//JOB/$(field JobId "$job")}" ]] ||
        why+=" README.md shows srun saying other lines on stderr;"
}

# Beside every guest's, the scheduler's record of each job and a batch
# job's output file, read on its node.
its_report_tags="job file"
# Its cases.sh makes each case's heapfill-limits run of its command
# (limits_command).
limits_from_commands=yes
source "$top/tests/guest/lib/runner.sh"
