// SPDX-License-Identifier: MIT
// heapfill-limits: the report, every limit a process's view shows, then
// how heapfill would end there.  What each system shows is gathered first
// (its view); the report is made of it (make_report), the same whether the
// view was read from the system or made up by a test; and it is written
// out in one of two forms of the same figures, lines for people
// (print_text) or one JSON object for tools (print_json).
#pragma once

#include "amount.hpp"
#include "rule.hpp"
#include "text.hpp"
#include "walk.hpp"

#include <cstdint>
#include <cstdio>

namespace limits
{

// A resource limit, soft and hard, as /proc/PID/limits gives it.
struct Rlimit {
    Amount soft;
    Amount hard;
};

// What Linux shows of a process's limits: its rlimits, and the texts of
// the files of /proc the report reads (each cgroup's own files are read
// as the walk up the cgroups comes to them).
struct LinuxView {
    // The process asked about: 0 where it is this one, which stands in for
    // heapfill itself; else its pid and its name.
    long pid = 0;
    char name[64] = "";
    // The process as this reader numbers it, by which its cgroup is found.
    long walk_pid = 0;
    Rlimit address_space;
    Rlimit data;
    Text status;     // this process's own: its use stands in for heapfill's
    Text meminfo;    // /proc/meminfo
    Text own_cgroup; // the process's /proc/PID/cgroup
    char own_cgroup_path[48] = "/proc/self/cgroup";
    Text mountinfo;  // this reader's /proc/self/mountinfo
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

// An rlimit, and what this process uses against it.
struct RlimitLimit {
    const char *what;   // "address space"
    const char *label;  // its line's
    const char *name;   // in the last line
    const char *source; // the resource
    const char *use;    // the line of /proc/self/status it is used by
    Rlimit limit;
    Amount used;
};

// The overcommit mode (0, 1 or 2, or why it is not known), and in mode 2
// the commit left.
struct Overcommit {
    Amount mode;
    Amount commit_left;
};

struct LinuxReport {
    RlimitLimit rlimits[2];
    Cgroups cgroups;
    Overcommit overcommit;
    Amount available;
    Amount swap_free;
    Verdict verdict;
};

struct WindowsReport {
    Verdict verdict;
};

void make_report(const LinuxView &view, LinuxReport *r);
void make_report(const WindowsView &view, WindowsReport *r);

void print_text(FILE *out, const LinuxView &view, const LinuxReport &r);
void print_text(FILE *out, const WindowsView &view, const WindowsReport &r);
void print_json(FILE *out, const LinuxView &view, const LinuxReport &r);
void print_json(FILE *out, const WindowsView &view, const WindowsReport &r);

enum class Format { text, json };

// The report of a view, made and written out in `format`.
template <typename Report, typename View> void report_as(FILE *out, const View &view, Format format)
{
    Report r;
    make_report(view, &r);
    if (format == Format::json) {
        print_json(out, view, r);
    } else {
        print_text(out, view, r);
    }
}

inline void report(FILE *out, const LinuxView &view, Format format = Format::text)
{
    report_as<LinuxReport>(out, view, format);
}

inline void report(FILE *out, const WindowsView &view, Format format = Format::text)
{
    report_as<WindowsReport>(out, view, format);
}

} // namespace limits
