// SPDX-License-Identifier: MIT
// heapfill-limits's readers of figures: a count, a cgroup file's limit,
// a field of /proc/meminfo, /proc/PID/status or memory.stat.
#include "text.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text = fuzz::text_of(data, size);
    std::uint64_t value = 0;
    limits::parse_count(limits::piece_of(text.c_str()), &value);
    limits::parse_limit(text.c_str(), "memory.max");
    for (const char *name : {"MemAvailable", "SwapFree", "VmSize", "total_active_file",
                             "hierarchical_memory_limit", "oom_kill_disable"}) {
        limits::parse_field(text.c_str(), name, 1024, &value);
        limits::field_of(limits::text_of(text.c_str()), "/proc/meminfo", name, 1);
    }
    return 0;
}
