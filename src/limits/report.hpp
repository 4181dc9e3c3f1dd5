// SPDX-License-Identifier: MIT
// heapfill-limits: the report, a line for every limit a process's view
// shows, then how heapfill would end there.  What each system shows is
// gathered first (its view), so that the report is the same whether the
// view was read from the system or made up by a test.
#pragma once

#include "amount.hpp"
#include "text.hpp"

#include <cstdio>

namespace limits
{

// A resource limit, as getrlimit gives it.
struct Rlimit {
    Amount soft;
    Amount hard;
};

// What Linux shows a process of its limits: its rlimits, and the texts of
// the files of /proc the report reads (each cgroup's own files are read
// as the walk up the cgroups comes to them).
struct LinuxView {
    Rlimit address_space;
    Rlimit data;
    Text status;     // /proc/self/status
    Text meminfo;    // /proc/meminfo
    Text own_cgroup; // /proc/self/cgroup
    Text mountinfo;  // /proc/self/mountinfo
    Text overcommit; // /proc/sys/vm/overcommit_memory
    Text swappiness; // /proc/sys/vm/swappiness
};

// What Windows shows a process of its limits, from the job object it is
// in and the system's commit.
struct WindowsView {
    bool in_job = false;
    Amount process_limit;      // the job's limit on each process's commit
    Amount job_limit;          // the job's limit on its processes' commit together
    uint64_t job_peak = 0;     // the most the job had committed
    Amount committed;          // by this process
    Amount commit_left;        // the system's commit limit less its commit charge
    uint64_t commit_limit = 0; // where commit_left is known
    uint64_t physical_available = 0;
    // Wine's version, where this runs under Wine (ntdll's wine_get_version)
    // and not on Windows: empty on Windows.
    char wine[64] = "";
};

#ifndef _WIN32
// This process's view, read from the system into buffers of its own.
void read_view(LinuxView *view);
#else
// This process's view, asked of Windows.
void read_view(WindowsView *view);
#endif

void report(FILE *out, const LinuxView &view);
void report(FILE *out, const WindowsView &view);

} // namespace limits
