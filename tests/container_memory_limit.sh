#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# container_memory_limit.sh ARCHIVE VERSION
#
# The release's container image under a real Docker daemon's memory limit.
# The daemon is the test's own: its socket, data, state and pid file in a
# folder of its own, no network set-up, and its containers' cgroups under
# the test's own cgroup.  It is stopped by its pid, and its folder and
# cgroups removed, however the test ends.  Each case loads nothing from a
# registry and runs without network, read-only, with no capabilities:
#
#   -m 1200m  ->  "Allocated: 500MB", "Allocated: 1000MB", then the OOM kill
#   -m 1700m  ->  three lines, then the OOM kill
#
# for both programs, with nothing on stderr and status 137.  Exit 77 when it
# cannot run here (not root, no daemon or skopeo, no image archive).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

archive=$1
version=$2
need_root "the container test starts a Docker daemon of its own"
need_tools "docker.io skopeo" dockerd docker skopeo
need_archive "$archive"

# A short folder: the daemon's socket path must fit in a sockaddr_un.
work=$(mktemp -d /tmp/heapfill-docker.XXXXXX)
socket=unix://$work/docker.sock
# The cgroup this test runs in (the memory controller's, on cgroup v1), and
# below it the one the daemon's containers go in.  On cgroup v1 the daemon
# makes its containers' cgroups there in every hierarchy, and the test
# removes them from each.
if own_cgroup=$(sed -n 's/^[0-9]*:memory:\(.*\)$/\1/p' /proc/self/cgroup) && [[ -n $own_cgroup ]]; then
    own_dir=/sys/fs/cgroup/memory${own_cgroup%/}
else
    own_cgroup=$(sed -n 's/^0::\(.*\)$/\1/p' /proc/self/cgroup)
    own_dir=/sys/fs/cgroup${own_cgroup%/}
fi
cgroup_parent=${own_cgroup%/}/heapfill-docker-$$
# The daemon runs in a cgroup of its own below the test's, so that every
# process it starts, the shims that leave its process tree included, can be
# found by its pid in that cgroup's list.
daemon_cgroup=$own_dir/heapfill-docker-$$-daemon

# Every cgroup of this test's, in any hierarchy: the daemon's and, below
# the containers' parent, each container's, deepest first.
our_cgroups() {
    find /sys/fs/cgroup -depth -type d -path "*/heapfill-docker-$$*" 2>/dev/null
}

# Every process in them, by pid.
pids_in_our_cgroups() {
    our_cgroups | while read -r dir; do cat "$dir/cgroup.procs" 2>/dev/null; done
}

daemon_pid=""
cleanup() {
    local status=$?
    set +e
    if [[ -n $daemon_pid ]]; then
        command docker -H "$socket" ps -aq 2>/dev/null | xargs -r docker -H "$socket" rm -f >/dev/null 2>&1
        kill -TERM "$daemon_pid" 2>/dev/null
        for _ in $(seq 100); do
            kill -0 "$daemon_pid" 2>/dev/null || break
            sleep 0.2
        done
        kill -KILL "$daemon_pid" 2>/dev/null
        wait "$daemon_pid" 2>/dev/null
    fi
    # The daemon's own containerd and its shims, if any outlived it.
    local pid _
    for _ in $(seq 50); do
        pids=$(pids_in_our_cgroups)
        [[ -z $pids ]] && break
        for pid in $pids; do
            kill -KILL "$pid" 2>/dev/null
        done
        sleep 0.1
    done
    grep -o " $work[^ ]*" /proc/mounts | sort -r | xargs -r -n1 umount -l 2>/dev/null
    local left
    our_cgroups | xargs -r rmdir 2>/dev/null
    left=$(our_cgroups)
    if [[ -n $left ]]; then
        echo "cgroups left behind:" >&2
        echo "$left" >&2
        status=1
    fi
    rm -rf "$work"
    exit $status
}
trap cleanup EXIT

mkdir -p "$work/cli" "$work/tmp"
echo '{}' >"$work/daemon.json"
echo '{"default": [{"type": "insecureAcceptAnything"}]}' >"$work/policy.json"
export DOCKER_CONFIG=$work/cli TMPDIR=$work/tmp
mkdir "$daemon_cgroup"
bash -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' - "$daemon_cgroup" \
    dockerd --config-file "$work/daemon.json" \
    --data-root "$work/data" --exec-root "$work/exec" --pidfile "$work/docker.pid" \
    -H "$socket" --bridge=none --iptables=false --ip-masq=false \
    --storage-driver vfs --exec-opt native.cgroupdriver=cgroupfs \
    --cgroup-parent "$cgroup_parent" >"$work/dockerd.log" 2>&1 &
daemon_pid=$!
docker() { command docker -H "$socket" "$@"; }
for _ in $(seq 150); do
    docker version >/dev/null 2>&1 && break
    if ! kill -0 $daemon_pid 2>/dev/null; then
        echo "dockerd ended at start:" >&2
        tail -20 "$work/dockerd.log" >&2
        exit 1
    fi
    sleep 0.2
done
docker version --format 'daemon: Docker {{.Server.Version}}, cgroup parent '"$cgroup_parent"
[[ $(cat "$work/docker.pid") == "$daemon_pid" ]]

image=heapfill:$version
skopeo --policy "$work/policy.json" copy --quiet --dest-daemon-host "$socket" \
    "oci-archive:$archive" "docker-daemon:$image"
user=$(docker image inspect --format '{{.Config.User}}' "$image")
echo "loaded $image, runs as $user"

run_limit=60
[[ $user == 65534:65534 ]] || fail "the image runs as '$user', not 65534:65534"

for program in heapfill heapfill_alt; do
    for limit_blocks in 1200:2 1700:3; do
        limit=${limit_blocks%:*}
        blocks=${limit_blocks#*:}
        name=$program-$limit
        start=$SECONDS
        # heapfill-limits in a container made the same way, right before.
        said=$(docker run --rm --pull never --network none --read-only \
            --cap-drop ALL --security-opt no-new-privileges \
            -m "${limit}m" --memory-swap "${limit}m" \
            --entrypoint /usr/bin/heapfill-limits "$image" 2>&1)
        docker run -d --name "$name" --pull never --network none --read-only \
            --cap-drop ALL --security-opt no-new-privileges \
            -m "${limit}m" --memory-swap "${limit}m" \
            --entrypoint "/usr/bin/$program" "$image" >/dev/null
        # A run that never meets its limit is ended after run_limit seconds.
        if ! status=$(timeout $run_limit "$(type -P docker)" -H "$socket" wait "$name"); then
            docker kill "$name" >/dev/null 2>&1
            status=$(docker wait "$name")
            fail "$name: still running after $run_limit s"
        fi
        docker logs "$name" >"$work/out" 2>"$work/err"
        oom=$(docker inspect --format '{{.State.OOMKilled}}' "$name")
        run_as=$(docker inspect --format '{{.Config.User}}' "$name")
        echo "$program -m ${limit}m: status $status, OOMKilled $oom, user $run_as, $((SECONDS - start)) s"
        sed 's/^/  | /' "$work/out"
        [[ $status == 137 ]] || fail "$name: status $status, expected 137"
        [[ $oom == true ]] || fail "$name: not OOMKilled"
        [[ $(cat "$work/out") == "$(allocated "$blocks")" ]] ||
            fail "$name: expected exactly $blocks lines, saw: $(cat "$work/out")"
        [[ ! -s $work/err ]] || fail "$name: stderr: $(cat "$work/err")"
        [[ $run_as == 65534:65534 ]] || fail "$name: ran as '$run_as'"
        miss=$(prediction_miss "$said" "$status" "$(cat "$work/out")")
        [[ -z $miss ]] || fail "$name: not as predicted: $miss"
        echo "  heapfill-limits said: ${said##*$'\n'}"
        docker rm "$name" >/dev/null
    done
done

if ! passed; then
    echo "daemon's last lines:" >&2
    tail -20 "$work/dockerd.log" >&2
    exit 1
fi
echo "every case as expected"
