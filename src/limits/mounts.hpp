// SPDX-License-Identifier: MIT
// heapfill-limits: where a process's memory cgroup is.  /proc/PID/cgroup
// names its cgroup, relative to the root of the reader's cgroup namespace;
// /proc/self/mountinfo lists the reader's mounts of the hierarchy, each
// showing part of it at a mount point.  The tests and the harness read
// both with these readers too.
#pragma once

#include "text.hpp"

#include <cstddef>

namespace limits
{

// Which hierarchy holds the memory controller: cgroup v1's memory
// controller, or the cgroup2 file system.
enum class Version { v1, v2 };

// A process's cgroup in `version`'s hierarchy, from the text of
// /proc/PID/cgroup: the v1 line whose controllers include "memory", or
// cgroup v2's line "0::PATH".
bool parse_own_cgroup(const char *text, Version version, char *path, size_t size);

struct Mount {
    char root[path_size];  // the part of the hierarchy it shows
    char point[path_size]; // where it is mounted
};

// The next mount of `version`'s hierarchy in `rest`, what is left of the
// text of /proc/self/mountinfo, with the octal escapes the kernel writes
// for blanks and backslashes (\040, \011, \012, \134) turned back.
bool next_memory_mount(Piece *rest, Version version, Mount *mount);

// How many steps `path` climbs above the root of the reader's cgroup
// namespace: the kernel writes "/.." for each step a cgroup, or a mount's
// root, lies outside it.  Any step counts, wherever it is.
size_t steps_above(const char *path);

// The folder of cgroup `path` under `mount`, where the mount shows it:
// neither may lie outside the reader's namespace.
bool cgroup_folder(const Mount &mount, const char *path, char *folder, size_t size);

} // namespace limits
