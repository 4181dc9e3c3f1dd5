// SPDX-License-Identifier: MIT
// A Windows process's view of its limits: the job object it is in, its
// own commit, and the system's.

#include "windows_view.hpp"

#include <psapi.h>

#include <cstdio>

namespace limits
{

namespace
{

// Wine's ntdll tells its version, which Windows's does not have.
void read_wine_version(WindowsView *view)
{
    using Version = const char *(*)();
    // GetModuleHandleA takes no reference on the module, so there is nothing to free afterwards.
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    const FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "wine_get_version") : nullptr;
    if (found != nullptr) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): as GetProcAddress is used
        const auto version = reinterpret_cast<Version>(reinterpret_cast<void *>(found));
        // A version longer than the field is cut to fit and still terminated. Outside Wine the
        // field is left as the caller set it, and the report takes an empty one to mean Windows
        // itself.
        snprintf(view->wine, sizeof view->wine, "%s", version());
    }
}

} // namespace

void read_job_limits(WindowsView *view, const JOBOBJECT_EXTENDED_LIMIT_INFORMATION &job)
{
    // A limit's field counts only where its flag is set. Without this test, a job with no memory
    // limit and a zero in the field would read as a limit of 0 bytes.
    const DWORD flags = job.BasicLimitInformation.LimitFlags;
    view->process_limit = (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0
                              ? bytes_of(job.ProcessMemoryLimit)
                              : unlimited();
    view->job_limit =
        (flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0 ? bytes_of(job.JobMemoryLimit) : unlimited();
    view->job_peak = job.PeakJobMemoryUsed;
}

void read_view(WindowsView *view)
{
    read_wine_version(view);
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    // PrivateUsage exists only in the EX structure, so the size passed is what tells the call to
    // fill it; the cast merely satisfies the declared parameter type.
    view->committed = GetProcessMemoryInfo(GetCurrentProcess(),
                                           reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                                           sizeof counters)
                          ? bytes_of(counters.PrivateUsage)
                          : unknown("GetProcessMemoryInfo failed, error %lu", GetLastError());

    BOOL in_job = FALSE;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    // These values stand when the process is in no job; the branches below replace them otherwise.
    view->process_limit = view->job_limit = unlimited();
    if (!IsProcessInJob(GetCurrentProcess(), nullptr, &in_job)) {
        view->process_limit = view->job_limit =
            unknown("IsProcessInJob failed, error %lu", GetLastError());
    } else if (in_job && !QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation,
                                                    &job, sizeof job, nullptr)) {
        view->process_limit = view->job_limit =
            unknown("QueryInformationJobObject failed, error %lu", GetLastError());
    } else if (in_job) {
        read_job_limits(view, job);
    }
    view->in_job = in_job != FALSE;

    MEMORYSTATUSEX status{};
    // The call fails unless the length is set beforehand.
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) {
        // Despite their names, the PageFile fields count commit, physical memory included, not
        // just the paging file.
        view->commit_left = bytes_of(status.ullAvailPageFile);
        view->commit_limit = status.ullTotalPageFile;
        view->physical_available = status.ullAvailPhys;
    } else {
        // The two plain figures stay unset here, and the report prints neither when commit_left is
        // unknown.
        view->commit_left = unknown("GlobalMemoryStatusEx failed, error %lu", GetLastError());
    }
}

} // namespace limits
