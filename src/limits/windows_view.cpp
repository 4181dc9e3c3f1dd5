// SPDX-License-Identifier: MIT
// A Windows process's view of its limits: the job object it is in, its
// own commit, and the system's.

// GetProcessMemoryInfo from kernel32 itself, where Windows 7 and later
// have it, so that the program links against nothing else.
#define PSAPI_VERSION 2
#include <windows.h>

#include <psapi.h>

#include "report.hpp"

namespace limits
{

void read_view(WindowsView *view)
{
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    view->committed = GetProcessMemoryInfo(GetCurrentProcess(),
                                           reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                                           sizeof counters)
                          ? bytes_of(counters.PrivateUsage)
                          : unknown("GetProcessMemoryInfo failed, error %lu", GetLastError());

    BOOL in_job = FALSE;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    view->process_limit = view->job_limit = unlimited();
    if (!IsProcessInJob(GetCurrentProcess(), nullptr, &in_job)) {
        view->process_limit = view->job_limit =
            unknown("IsProcessInJob failed, error %lu", GetLastError());
    } else if (in_job && !QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation,
                                                    &job, sizeof job, nullptr)) {
        view->process_limit = view->job_limit =
            unknown("QueryInformationJobObject failed, error %lu", GetLastError());
    } else if (in_job) {
        if ((job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0) {
            view->process_limit = bytes_of(job.ProcessMemoryLimit);
        }
        if ((job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0) {
            view->job_limit = bytes_of(job.JobMemoryLimit);
        }
        view->job_peak = job.PeakJobMemoryUsed;
    }
    view->in_job = in_job != FALSE;

    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) {
        view->commit_left = bytes_of(status.ullAvailPageFile);
        view->commit_limit = status.ullTotalPageFile;
        view->physical_available = status.ullAvailPhys;
    } else {
        view->commit_left = unknown("GlobalMemoryStatusEx failed, error %lu", GetLastError());
    }
}

} // namespace limits
