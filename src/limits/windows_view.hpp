// SPDX-License-Identifier: MIT
// heapfill-limits: what Windows shows a process of its limits, as its
// report has it (report.hpp), from the answers of Windows's own calls.
#pragma once

// GetProcessMemoryInfo from kernel32 itself, where Windows 7 and later
// have it, so that the program links against nothing else.
#define PSAPI_VERSION 2
#include <windows.h>

#include "report.hpp"

namespace limits
{

// The job object's limits on a process's commit and on its processes'
// together, and the most they committed, as Windows answers for the job.
void read_job_limits(WindowsView *view, const JOBOBJECT_EXTENDED_LIMIT_INFORMATION &job);

// This process's view, asked of Windows.
void read_view(WindowsView *view);

} // namespace limits
