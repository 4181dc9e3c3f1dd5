#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# image_clients.sh ARCHIVE VERSION
#
# The release's image archive loaded by the clients users load it with, as
# README shows, each in storage of the test's own: `podman load -i`, after
# which `heapfill:VERSION` must resolve, and `ctr images import` into a
# containerd of the test's own (socket, root and state in a temporary
# folder, stopped by its pid), which must name it
# docker.io/library/heapfill:VERSION without --base-name.  Exit 77 when it
# cannot run here (not root, no podman or containerd, no image archive).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

archive=$1
version=$2
need_root "the image clients' test starts containerd"
need_tools "podman containerd" podman containerd ctr
need_archive "$archive"

work=$(mktemp -d /tmp/heapfill-clients.XXXXXX)
daemon_pid=""
cleanup() {
    local status=$?
    set +e
    if [[ -n $daemon_pid ]]; then
        kill -TERM "$daemon_pid" 2>/dev/null
        wait "$daemon_pid" 2>/dev/null
    fi
    grep -o " $work[^ ]*" /proc/mounts | sort -r | xargs -r -n1 umount -l 2>/dev/null
    rm -rf "$work"
    exit $status
}
trap cleanup EXIT


podman() {
    command podman --root "$work/podman/root" --runroot "$work/podman/run" \
        --storage-driver vfs --events-backend none --cgroup-manager cgroupfs "$@"
}
echo "podman load -i $(basename "$archive")"
podman load -i "$archive" | sed 's/^/  | /'
if name=$(podman image inspect --format '{{index .RepoTags 0}}' "heapfill:$version"); then
    echo "heapfill:$version resolves to $name"
else
    fail "after podman load, heapfill:$version does not resolve"
fi

cat >"$work/containerd.toml" <<TOML
version = 2
root = "$work/containerd/root"
state = "$work/containerd/state"
disabled_plugins = ["io.containerd.grpc.v1.cri"]
[grpc]
  address = "$work/containerd.sock"
TOML
containerd --config "$work/containerd.toml" >"$work/containerd.log" 2>&1 &
daemon_pid=$!
ctr() { command ctr --address "$work/containerd.sock" "$@"; }
for _ in $(seq 100); do
    ctr version >/dev/null 2>&1 && break
    kill -0 $daemon_pid 2>/dev/null || { tail -20 "$work/containerd.log" >&2; exit 1; }
    sleep 0.1
done
echo "ctr images import $(basename "$archive")"
ctr images import "$archive" | sed 's/^/  | /'
names=$(ctr images ls --quiet)
echo "containerd names it: $names"
[[ $names == "docker.io/library/heapfill:$version" ]] ||
    fail "ctr images import named it '$names', not docker.io/library/heapfill:$version"

passed
echo "both clients name it heapfill:$version"
