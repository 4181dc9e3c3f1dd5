// SPDX-License-Identifier: MIT
// heapfill-limits: name every limit that stands between this process and
// the memory it could fill, and say how heapfill, started the same way
// right after it, would end (rule.hpp says how).
//
// It takes no block, reads only small files, and always ends with status
// 0: what it cannot find out it says, and why.

#include "report.hpp"

#include <cstdio>
#include <cstring>

namespace
{

constexpr const char *program = HEAPFILL_PROGRAM;
constexpr const char *version = HEAPFILL_VERSION;

// What this process's system shows it, too large for the stack.
#ifdef _WIN32
limits::WindowsView view;
#else
limits::LinuxView view;
#endif

} // namespace

// The probe answers the same requests in its own words, in its own one
// source file, which is all it is made of.
int main(int argc, char **argv)
{
    const char *first = argc > 1 ? argv[1] : "";
    if (strcmp(first, "--help") == 0 || strcmp(first, "-h") == 0 || strcmp(first, "/?") == 0) {
        printf("Usage: %s [--help | --version]\n"
               "Name every limit on this process's memory, and say how heapfill started\n"
               "the same way would end, and why.  It takes no block and changes nothing.\n"
               "Any other argument is ignored.\n"
               "The manual: man heapfill-limits (on Windows, README.md beside the\n"
               "program).\n",
               program);
        return 0;
    }
    if (strcmp(first, "--version") == 0) {
        printf("%s %s\n", program, version);
        return 0;
    }
    limits::read_view(&view);
    limits::report(stdout, view);
    return 0;
}
