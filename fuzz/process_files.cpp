// SPDX-License-Identifier: MIT
// heapfill-limits's readers of another process's files: /proc/PID/stat
// and /proc/PID/limits.
#include "fuzz.hpp"
#include "process.hpp"

#include <cstring>

// Hands the same input to both parsers and drops what they return, except that a stat name filling
// its whole buffer, with no room for the terminating NUL, traps.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text = fuzz::text_of(data, size);
    limits::Stat stat;
    if (limits::parse_stat(text.c_str(), &stat) && strlen(stat.name) >= sizeof stat.name) {
        __builtin_trap();
    }
    limits::parse_rlimit(text.c_str(), "Max address space", "/proc/1/limits");
    limits::parse_rlimit(text.c_str(), "Max data size", "/proc/1/limits");
    return 0;
}
