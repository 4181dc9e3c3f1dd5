// SPDX-License-Identifier: MIT
// A Linux process's view of its limits: its rlimits, and the files of
// /proc that say what it uses and where its cgroups are.
#include "report.hpp"

#include <sys/resource.h>

namespace limits
{

namespace
{

Rlimit rlimit_of(int resource)
{
    rlimit limit{};
    getrlimit(resource, &limit);
    const auto amount = [](rlim_t value) {
        return value == RLIM_INFINITY ? unlimited() : bytes_of(value);
    };
    return Rlimit{amount(limit.rlim_cur), amount(limit.rlim_max)};
}

// The texts, too large for the stack.
char status[text_size];
char meminfo[text_size];
char own_cgroup[text_size];
char mountinfo[text_size];
char overcommit[32];
char swappiness[32];

} // namespace

void read_view(LinuxView *view)
{
    view->address_space = rlimit_of(RLIMIT_AS);
    view->data = rlimit_of(RLIMIT_DATA);
    view->status = read_text("/proc/self/status", status, sizeof status);
    view->meminfo = read_text("/proc/meminfo", meminfo, sizeof meminfo);
    view->own_cgroup = read_text("/proc/self/cgroup", own_cgroup, sizeof own_cgroup);
    view->mountinfo = read_text("/proc/self/mountinfo", mountinfo, sizeof mountinfo);
    view->overcommit = read_text("/proc/sys/vm/overcommit_memory", overcommit, sizeof overcommit);
    view->swappiness = read_text("/proc/sys/vm/swappiness", swappiness, sizeof swappiness);
}

} // namespace limits
