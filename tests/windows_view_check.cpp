// SPDX-License-Identifier: MIT
// windows_view_check: a Windows program of the tests, built beside the
// Windows programs and run under Wine, which keeps no memory limit of a
// job: heapfill-limits's reading of a job object's limits, as Windows would
// answer, over a table of answers.  Prints each one it reads otherwise,
// and ends with status 1 if any; with 0 and "every answer read as Windows
// means it" if none.

#include "windows_view.hpp"

#include <cinttypes>
#include <cstdio>

namespace
{

constexpr ULONGLONG mib = 1048576;

const char *shown(const limits::Amount &a, char *text, size_t size)
{
    if (a.kind == limits::Kind::bytes) {
        snprintf(text, size, "%" PRIu64, a.bytes);
    } else {
        snprintf(text, size, "%s", a.kind == limits::Kind::unlimited ? "unlimited" : "unknown");
    }
    return text;
}

} // namespace

int main()
{
    struct Case {
        DWORD flags;
        const char *process;
        const char *job;
    };
    const Case cases[] = {
        {0, "unlimited", "unlimited"},
        {JOB_OBJECT_LIMIT_PROCESS_MEMORY, "1258291200", "unlimited"},
        {JOB_OBJECT_LIMIT_JOB_MEMORY, "unlimited", "3145728000"},
        {JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_JOB_MEMORY, "1258291200", "3145728000"},
        {JOB_OBJECT_LIMIT_WORKINGSET | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, "unlimited",
         "unlimited"},
    };
    int wrong = 0;
    for (const Case &c : cases) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
        job.BasicLimitInformation.LimitFlags = c.flags;
        job.ProcessMemoryLimit = 1200 * mib;
        job.JobMemoryLimit = 3000 * mib;
        job.PeakJobMemoryUsed = 700 * mib;
        limits::WindowsView view;
        limits::read_job_limits(&view, job);
        char process[32];
        char whole[32];
        shown(view.process_limit, process, sizeof process);
        shown(view.job_limit, whole, sizeof whole);
        if (strcmp(process, c.process) != 0 || strcmp(whole, c.job) != 0 ||
            view.job_peak != 700 * mib) {
            printf("flags 0x%lx: process %s, job %s, peak %" PRIu64 "; expected %s, %s, %" PRIu64
                   "\n",
                   c.flags, process, whole, view.job_peak, c.process, c.job, 700 * mib);
            ++wrong;
        }
    }
    if (wrong == 0) {
        printf("every answer read as Windows means it\n");
    }
    return wrong == 0 ? 0 : 1;
}
