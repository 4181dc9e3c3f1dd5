#!/bin/bash
# SPDX-License-Identifier: MIT
#
# node.sh: makes a guest one of the cluster's nodes, before munge and Slurm
# start (heapfill-node.service).  Both guests boot one root; each knows
# which node it is from the host name on its kernel's command line
# (systemd.hostname=), and takes that node's address in /etc/hosts on the
# network the two share, then installs the build's .deb as a node's
# provisioning would.
set -euo pipefail

node=$(hostname)
address=$(awk -v node="$node" '$2 == node { print $1 }' /etc/hosts)
if [[ -z $address ]]; then
    echo "node.sh: $node is not one of the cluster's nodes in /etc/hosts" >&2
    exit 1
fi
ip link set lo up
ip address add "$address/24" dev eth0
ip link set eth0 up

source /opt/heapfill/facts
apt-get install -y "$deb" >/var/log/heapfill-install.log 2>&1
