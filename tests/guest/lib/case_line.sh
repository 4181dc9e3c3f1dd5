# SPDX-License-Identifier: MIT
# How a line of a guest's table of cases is read: sourced by the guests
# (bash, and the kernel guest's busybox sh) and by the host that judges
# them, so that both read it alike.  docs/testing.md, "The guests' cases",
# says what each word means.

# word WORD EXPECTATIONS: the value EXPECTATIONS give WORD=, or false where
# they give none; with a plain WORD, whether they name it.
word() {
    for case_line_word in $2; do
        case $case_line_word in
        "$1="*)
            echo "${case_line_word#*=}"
            return 0
            ;;
        "$1") return 0 ;;
        esac
    done
    return 1
}

# predicts EXPECTATIONS: whether heapfill-limits is run first for a case
# whose line says these: every run of the probe to its end (refused= or
# lines=), but where the line says `unpredicted` (its comment says why).
predicts() {
    if word unpredicted "$1"; then
        return 1
    fi
    word refused "$1" >/dev/null || word lines "$1" >/dev/null
}

# limits_command LINE: the case's command LINE, started the same way with
# heapfill-limits in the probe's place: in place of the program's name or
# path, as an image's entrypoint (docker, podman) or command (ctr), a
# Kubernetes manifest's of its own (NAME-limits.yaml beside NAME.yaml, its
# pod named for it, its container's command heapfill-limits), and with a
# container or unit name of its own, the container removed after.
limits_command() {
    printf '%s\n' "$1" | sed -E "s#(^|[ /'\"])heapfill(_alt)?(\$|[ '\";])#\1heapfill-limits\3#g
        /^podman kube play /s#heapfill(\.yaml|-heapfill)#heapfill-limits\1#g
        /^(docker|podman) run /{/--entrypoint/!s#^(docker|podman) run #\1 run --entrypoint /usr/bin/heapfill-limits #}
        /^ctr run /s#\$# /usr/bin/heapfill-limits#
        s#--name ([^ ]*)#--rm --name \1-limits#
        s#--unit=([^ ]*)#--unit=\1-limits#"
}

# standin_command LINE: the case's command LINE, started the same way with
# a stand-in in the probe's place, busybox's sleep, which holds that place
# while heapfill-limits asks about it from outside (--pid): the guest's
# own /bin/busybox as the program (systemd-run, and lxc-execute and
# systemd-nspawn from the machine's root, where the guest puts it), or
# bind-mounted at /sleep as an image's entrypoint (docker, podman) or
# command (ctr), or a Kubernetes manifest's own (NAME-standin.yaml beside
# NAME.yaml, its pod NAME-standin, its container's command the stand-in);
# each a container, machine or unit of its own name, heapfill-standin,
# removed when it ends; a job of its own name on this node (srun, sbatch,
# qsub); and the kernel guest's shell, whose last command execs the probe,
# exec'ing busybox's sleep instead.  Nothing where no rule makes one: a job
# on two nodes, an array's.
standin_command() {
    printf '%s\n' "$1" | sed -E -n '
        /^systemd-run /{s#(^|[ /])heapfill(_alt)?$#\1busybox sleep 3600#; s#--unit=([^ ]*)#--unit=\1-standin#; p}
        /^(docker|podman) run /{s# --(name|entrypoint) [^ ]*##g
            s#^(docker|podman) run #\1 run --rm --name heapfill-standin -v /bin/busybox:/sleep:ro --entrypoint /sleep #
            s#$# 3600#; p}
        /^ctr run /{s# [^ ]*$# heapfill-standin /sleep 3600#
            s#^ctr run #ctr run --mount type=bind,src=/bin/busybox,dst=/sleep,options=rbind:ro #; p}
        /^lxc-execute /{s#-n [^ ]*#-n heapfill-standin#; s#-- [^ ]*$#-- /usr/bin/busybox sleep 3600#; p}
        /^systemd-nspawn /{s#^systemd-nspawn #systemd-nspawn --machine=heapfill-standin #
            s# [^ ]*$# /usr/bin/busybox sleep 3600#; p}
        /^podman kube play /{s#^podman kube play ([^ ]*)\.yaml.*#podman kube play \1-standin.yaml >/dev/null#; p}
        /exec (PROGRAM|\/bin\/heapfill(_alt)?)"?$/{s#exec (PROGRAM|/bin/heapfill(_alt)?)("?)$#exec busybox sleep 3600\3#; p}
        /^srun /{/ -N2 /b
            / -w /!s#^srun #srun -w $(hostname) #
            s#^srun #srun --job-name=heapfill-standin #
            s#exec heapfill(_alt)?'\''$#exec busybox sleep 3600'\''#
            s# heapfill(_alt)?$# busybox sleep 3600#; p}
        /^sbatch --wait /{/ (-N2|--array)/b
            s#^sbatch --wait (.*) --output=[^ ]* --wrap .*#sbatch --job-name=heapfill-standin -w $(hostname) \1 --output=/dev/null --wrap "exec busybox sleep 3600"#; p}
        /^qsub -b y -sync y /{s#-sync y #-N heapfill-standin #; s# [^ ]*$# busybox sleep 3600#; p}'
}

# standin_pid LINE: the command that prints the pid of the case's stand-in,
# as its runtime tells it (README shows each): nothing for systemd-run and
# the kernel guest's shell, whose process is the command itself.
standin_pid() {
    case $1 in
    "docker run "*) echo "docker inspect -f '{{.State.Pid}}' heapfill-standin" ;;
    "podman run "*) echo "podman inspect -f '{{.State.Pid}}' heapfill-standin" ;;
    "ctr run "*) echo "ctr task ls | awk '\$1 == \"heapfill-standin\" { print \$2 }'" ;;
    "lxc-execute "*) echo "lxc-info -n heapfill-standin -p -H" ;;
    "systemd-nspawn "*) echo "machinectl show heapfill-standin -p Leader --value" ;;
    "podman kube play "*) echo "podman inspect -f '{{.State.Pid}}' heapfill-standin-heapfill" ;;
    "srun "* | "sbatch "*) echo "job_process \$(squeue -h -n heapfill-standin -o %A | head -1)" ;;
    "qsub "*) echo "shepherds_child" ;;
    esac
}

# standin_gone LINE: the command that succeeds once the case's scheduler
# has let the ended stand-in's job go, and with it what the job held (a
# node's memory the probe's own job would wait for); nothing for a runtime
# whose command returns once its container is gone.
standin_gone() {
    case $1 in
    "srun "* | "sbatch "*) echo '[ -z "$(squeue -h -n heapfill-standin)" ]' ;;
    "qsub "*) echo '! qstat -j heapfill-standin >/dev/null 2>&1' ;;
    esac
}

# job_process JOBID: a Slurm job's stand-in, of the processes
# `scontrol listpids JOBID` lists on this node.
job_process() {
    local pid
    for pid in $(scontrol listpids "$1" 2>/dev/null | awk 'NR > 1 { print $1 }'); do
        if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = busybox ]; then
            echo "$pid"
            return 0
        fi
    done
    return 1
}

# shepherds_child: a Grid Engine job's stand-in, below its sge_shepherd:
# its child, or the child of the shell the shepherd starts it with.
shepherds_child() {
    local stat pid comm state parent rest up
    for stat in /proc/[0-9]*/stat; do
        read -r pid comm state parent rest <"$stat" 2>/dev/null || continue
        [ "$comm" = "(busybox)" ] || continue
        for up in 1 2; do
            if [ "$(cat "/proc/$parent/comm" 2>/dev/null)" = sge_shepherd ]; then
                echo "$pid"
                return 0
            fi
            read -r _ _ _ parent rest <"/proc/$parent/stat" 2>/dev/null || break
        done
    done
    return 1
}

# standin_stop LINE: how the case's runtime ends a stand-in whose process
# was never found, by the name it was started under.
standin_stop() {
    case $1 in
    "docker run "*) echo "docker rm -f heapfill-standin" ;;
    "podman run "*) echo "podman rm -f heapfill-standin" ;;
    "ctr run "*) echo "ctr task kill -s KILL heapfill-standin" ;;
    "lxc-execute "*) echo "lxc-stop -k -n heapfill-standin" ;;
    "systemd-nspawn "*) echo "machinectl terminate heapfill-standin" ;;
    "srun "* | "sbatch "*) echo "scancel -n heapfill-standin" ;;
    "qsub "*) echo "qdel heapfill-standin" ;;
    esac
}
