// SPDX-License-Identifier: MIT
// heapfill-limits: the process asked about, this one or another (--pid),
// and what Linux shows of its limits: its own files of /proc/PID, and this
// reader's view of the system and of the cgroup hierarchy, in which
// /proc/PID/cgroup names its cgroup.
#pragma once

#include "report.hpp"

#include <cstddef>

namespace limits
{

// The process, its folder of /proc held open: every file of another is
// read from the process it was opened on, even where a new one takes its
// pid.  This process's own are read by their whole names (AT_FDCWD).
struct Process {
    long pid = 0; // 0: this process
    int folder = -1;
    char path[32] = "";
    char name[64] = ""; // another's, from its stat
};

// What /proc/PID/stat says of a process.
struct Stat {
    char name[64] = "";
    char state = '?';
    bool kernel_thread = false;
};

// Its name, state and flags, from the text of /proc/PID/stat.
bool parse_stat(const char *text, Stat *stat);
// The limit `name` ("Max address space") of the text of /proc/PID/limits,
// `path` naming the file where it has no such line.
Rlimit parse_rlimit(const char *text, const char *name, const char *path);

// Why a process cannot be asked about.
enum class Asked { yes, gone, kernel_thread };

// Opens process `pid` (0: this one), or says why it cannot be asked about.
Asked open_process(long pid, Process *p, char *why, size_t size);
// Whether it is still there, to be read: not ended, nor become a zombie.
bool still_there(const Process &p);
void close_process(Process *p);

// The texts a view is read into, too large for the stack.
struct ViewTexts {
    char limits[8192];
    char own_cgroup[text_size];
    char status[text_size];
    char meminfo[text_size];
    // A line a mount: a node of thousands of containers has tens of
    // thousands.
    char mountinfo[16 * text_size];
    char overcommit[32];
    char swappiness[32];
};

// Its view, read into `texts`.
void read_view(const Process &p, LinuxView *view, ViewTexts *texts);

} // namespace limits
