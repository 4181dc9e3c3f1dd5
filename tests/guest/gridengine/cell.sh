#!/bin/bash
# SPDX-License-Identifier: MIT
#
# cell.sh: makes the guest a Grid Engine cell of one host, as its admin
# would, once at boot (heapfill-cell.service): the host's own address, the
# build's .deb installed, the cell made, and the master and the execution
# daemon started with a queue of the host's two slots and a scheduler that
# starts a job within a second of its submission.
set -euo pipefail

source /opt/heapfill/facts
export SGE_ROOT=/var/lib/gridengine SGE_CELL=default
host=$(hostname)

# The address the host's name resolves to (/etc/hosts), on a link of its
# own: the guest has no network device.
ip link set lo up
ip link add cell0 type dummy
ip address add "$address/24" dev cell0
ip link set cell0 up

apt-get install -y "$deb" >/var/log/heapfill-install.log 2>&1

su -s /bin/sh -c "/usr/share/gridengine/scripts/init_cluster $SGE_ROOT $SGE_CELL /var/spool/gridengine/spooldb sgeadmin" sgeadmin
echo "$host" >"$SGE_ROOT/$SGE_CELL/common/act_qmaster"
chown sgeadmin: "$SGE_ROOT/$SGE_CELL/common/act_qmaster"
# A job the OOM killer ends must not stop the execution daemon, whose
# cgroup its jobs share.
mkdir -p /etc/systemd/system/gridengine-exec.service.d
printf '[Service]\nOOMPolicy=continue\n' >/etc/systemd/system/gridengine-exec.service.d/oom.conf
systemctl daemon-reload
systemctl start gridengine-master
# The master answers a moment after its start script returns.
for _ in $(seq 60); do
    qconf -sh >/dev/null 2>&1 && break
    sleep 1
done
if ! qconf -sh >/dev/null; then
    echo "cell.sh: the master does not answer; its messages:" >&2
    tail -20 /var/spool/gridengine/qmaster/messages >&2
    ps -ef | grep sge >&2
    exit 1
fi

# qconf edits each setting with $EDITOR, a command without arguments: here,
# one that applies the sed script of the change (not in /run, which the
# initramfs mounted noexec).  qconf takes the file for changed only if its
# time, in whole seconds, has moved on: the command waits for that first.
printf '#!/bin/sh\nsleep 1\nexec sed -i -f /run/qconf.sed "$1"\n' >/usr/local/sbin/qconf-edit
chmod +x /usr/local/sbin/qconf-edit
edit() {
    echo "$1" >/run/qconf.sed
    shift
    EDITOR=/usr/local/sbin/qconf-edit qconf "$@" >/dev/null
}
qconf -as "$host" >/dev/null
edit 's/^schedule_interval .*/schedule_interval 0:0:1/; s/^flush_submit_sec .*/flush_submit_sec 1/; s/^flush_finish_sec .*/flush_finish_sec 1/' -msconf
# The accounting record is written as the job ends, not up to 15 s later
# (the setting's value goes on over lines that end in a backslash).
edit '/^reporting_params/ {
:value
/\\$/ { N; s/[[:space:]]*\\\n[[:space:]]*/ /; b value
}
s/ accounting_flush_time=[^ ]*//
s/$/ accounting_flush_time=00:00:00/
}' -mconf global
# A parallel environment of the host's two slots, for a job of two.
edit 's/^slots .*/slots 2/; s/^allocation_rule .*/allocation_rule $pe_slots/' -ap smp
edit "s/^hostlist .*/hostlist $host/; s/^pe_list .*/pe_list smp/; s/^slots .*/slots 2/" -aq all.q
systemctl start gridengine-exec
