// SPDX-License-Identifier: MIT
// in_job LIMIT PROGRAM: a Windows helper of the tests, run under Wine.  It
// starts PROGRAM inside a new job object whose process and job memory
// limits are both LIMIT bytes, and ends with PROGRAM's exit status.  The
// program is created suspended and assigned to the job before it runs, so
// that it is in the job from its first instruction.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: in_job LIMIT PROGRAM\n");
        return 2;
    }
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_JOB_MEMORY;
    limits.ProcessMemoryLimit = strtoull(argv[1], nullptr, 10);
    limits.JobMemoryLimit = limits.ProcessMemoryLimit;
    if (job == nullptr ||
        !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        fprintf(stderr, "in_job: no job with that limit: error %lu\n", GetLastError());
        return 3;
    }
    char command[MAX_PATH + 3];
    snprintf(command, sizeof command, "\"%s\"", argv[2]);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &started) ||
        !AssignProcessToJobObject(job, started.hProcess)) {
        fprintf(stderr, "in_job: %s not started in the job: error %lu\n", argv[2], GetLastError());
        return 4;
    }
    ResumeThread(started.hThread);
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(started.hProcess, &status);
    return static_cast<int>(status);
}
