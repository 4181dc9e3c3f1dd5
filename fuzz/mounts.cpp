// SPDX-License-Identifier: MIT
// heapfill-limits's readers of where a cgroup is: a process's
// /proc/PID/cgroup and the reader's /proc/self/mountinfo (the input's two
// parts), and the folder a mount shows the cgroup in.
#include "mounts.hpp"
#include "fuzz.hpp"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<std::string> parts = fuzz::parts_of(data, size, 2);
    for (const limits::Version version : {limits::Version::v1, limits::Version::v2}) {
        char path[limits::path_size] = "";
        const bool own = limits::parse_own_cgroup(parts[0].c_str(), version, path, sizeof path);
        limits::steps_above(path);
        limits::Mount mount;
        for (limits::Piece rest = limits::piece_of(parts[1].c_str());
             limits::next_memory_mount(&rest, version, &mount);) {
            char folder[limits::path_size];
            limits::steps_above(mount.root);
            if (own && limits::cgroup_folder(mount, path, folder, sizeof folder) &&
                strlen(folder) >= sizeof folder) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
