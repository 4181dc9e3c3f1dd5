// SPDX-License-Identifier: MIT
// heapfill-limits's report of a Linux view whose texts are the input's
// parts (/proc/self/status, /proc/meminfo, vm.overcommit_memory,
// vm.swappiness, and another process's name), in text and as JSON; its
// cgroups are not read (a view with no /proc/PID/cgroup), so that the
// walk reads no file of this machine's.
#include "fuzz.hpp"
#include "report.hpp"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<std::string> parts = fuzz::parts_of(data, size, 5);
    limits::LinuxView view;
    view.pid = parts[4].empty() ? 0 : 4242;
    snprintf(view.name, sizeof view.name, "%s", parts[4].c_str());
    view.address_space = limits::Rlimit{limits::bytes_of(size * 104729), limits::unlimited()};
    view.data = limits::Rlimit{limits::unlimited(), limits::bytes_of(size * 7919)};
    view.status = limits::text_of(parts[0].c_str());
    view.meminfo = limits::text_of(parts[1].c_str());
    view.overcommit = limits::text_of(parts[2].c_str());
    view.swappiness = limits::text_of(parts[3].c_str());
    view.own_cgroup.why = limits::unknown("no /proc/PID/cgroup in a fuzzed view");
    FILE *out = fopen("/dev/null", "w");
    if (out != nullptr) {
        limits::report(out, view, limits::Format::text);
        limits::report(out, view, limits::Format::json);
        fclose(out);
    }
    return 0;
}
