// SPDX-License-Identifier: MIT
// heapfill-limits: name every limit that stands between a process and the
// memory it could fill, and say how heapfill, started the same way as that
// process, would end (rule.hpp says how).  The process is this one, started
// where heapfill would be, or on Linux another (--pid), asked about from
// wherever its limits can be seen.
//
// It takes no block, reads only small files, and ends with status 0
// whatever it finds: what it cannot find out it says, and why.  A usage
// it cannot follow ends with status 2, a process it cannot ask about
// with 1, each with one line to standard error.

#ifdef _WIN32
#include "windows_view.hpp"
#else
#include "process.hpp"
#endif
#include "report.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr const char *program = HEAPFILL_PROGRAM;
constexpr const char *version = HEAPFILL_VERSION;
constexpr int usage_error = 2;
constexpr int not_asked = 1;
// Linux numbers no process above this (PID_MAX_LIMIT on 64 bits).
constexpr long most_pid = 4194304;

void help()
{
    printf("Usage: %s [--pid PID] [--json]\n"
           "       %s --help | --version\n"
           "Name every limit on a process's memory, and say how heapfill started the\n"
           "same way would end, and why.  It takes no block and changes nothing.\n"
           "\n"
           "  --pid PID  ask about process PID as this reader numbers it (from a host,\n"
           "             a container's, a job's), or self, the default: this process,\n"
           "             started where heapfill would be (Linux only)\n"
           "  --json     the same report as one JSON object, for tools\n"
           "  --help     this help;  --version  the program's name and version\n"
           "\n"
           "Exit status: 0 with the report, 1 where the process cannot be asked\n"
           "about, 2 for a usage it cannot follow.\n"
           "The manual: man heapfill-limits (with man-db installed), or README.md\n"
           "beside the program or in its package's documents.\n",
           program, program);
}

// One line to standard error, and the status to end with.
int fail(int status, const char *what)
{
    fprintf(stderr, "%s: %s\n", program, what);
    return status;
}

// A process ID as given to --pid: "self" (0), or a decimal number from 1.
bool parse_pid(const char *text, long *pid)
{
    if (strcmp(text, "self") == 0) {
        *pid = 0;
        return true;
    }
    long n = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || n > most_pid) {
            return false;
        }
        n = n * 10 + (*c - '0');
    }
    *pid = n;
    return text[0] != '\0' && n >= 1 && n <= most_pid;
}

struct Asked {
    long pid = 0; // 0: this process
    limits::Format format = limits::Format::text;
};

// The command line, into `asked`; a status to end with at once (help, the
// version, a usage error), or -1 to go on.
int read_arguments(int argc, char **argv, Asked *asked)
{
    char why[160];
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const char *value = nullptr;
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 || strcmp(arg, "/?") == 0) {
            help();
            return 0;
        }
        if (strcmp(arg, "--version") == 0) {
            printf("%s %s\n", program, version);
            return 0;
        }
        if (strcmp(arg, "--json") == 0) {
            asked->format = limits::Format::json;
            continue;
        }
        if (strncmp(arg, "--pid=", 6) == 0) {
            value = arg + 6;
        } else if (strcmp(arg, "--pid") == 0) {
            if (i + 1 == argc) {
                return fail(usage_error, "--pid needs a process ID, or self; see --help");
            }
            value = argv[++i];
        } else {
            snprintf(why, sizeof why, "%s '%.64s'; see --help",
                     arg[0] == '-' ? "unknown option" : "unexpected argument", arg);
            return fail(usage_error, why);
        }
        if (!parse_pid(value, &asked->pid)) {
            snprintf(why, sizeof why,
                     "--pid '%.32s' is no process ID: a number from 1 to %ld, or self", value,
                     most_pid);
            return fail(usage_error, why);
        }
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    Asked asked;
    const int status = read_arguments(argc, argv, &asked);
    if (status >= 0) {
        return status;
    }
#ifdef _WIN32
    if (asked.pid != 0) {
        return fail(usage_error, "--pid asks about a Linux process; on Windows this program "
                                 "asks about itself only");
    }
    limits::WindowsView view;
    limits::read_view(&view);
    limits::report(stdout, view, asked.format);
    return 0;
#else
    char why[320];
    limits::Process process;
    if (limits::open_process(asked.pid, &process, why, sizeof why) != limits::Asked::yes) {
        return fail(not_asked, why);
    }
    auto *texts = static_cast<limits::ViewTexts *>(malloc(sizeof(limits::ViewTexts)));
    if (texts == nullptr) {
        return fail(not_asked, strerror(ENOMEM));
    }
    limits::LinuxView view;
    limits::read_view(process, &view, texts);
    limits::LinuxReport report;
    limits::make_report(view, &report);
    // Its figures are of one process, read while it was there.
    const bool read_whole = asked.pid == 0 || limits::still_there(process);
    if (!read_whole) {
        snprintf(why, sizeof why, "process %ld ended while its limits were read", asked.pid);
    } else if (asked.format == limits::Format::json) {
        limits::print_json(stdout, view, report);
    } else {
        limits::print_text(stdout, view, report);
    }
    limits::close_process(&process);
    free(texts);
    return read_whole ? 0 : fail(not_asked, why);
#endif
}
