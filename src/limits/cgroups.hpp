// SPDX-License-Identifier: MIT
// heapfill-limits: the memory cgroups over this process as its view shows
// them, which hierarchy holds memory, where it is mounted, and the walk
// from its own cgroup up to the top it can see, for the limit that leaves
// the least room.
#pragma once

#include "amount.hpp"
#include "text.hpp"

#include <cstddef>
#include <cstdint>

namespace limits
{

// This process's cgroup in the memory hierarchy, from /proc/self/cgroup:
// the v1 line whose controllers include "memory" or cgroup v2's line
// "0::PATH".
bool parse_own_cgroup(const char *text, bool v2, char *path, size_t size);

struct Mount {
    char root[path_size];  // the part of the hierarchy it shows
    char point[path_size]; // where it is mounted
};

// The mount of the memory hierarchy in /proc/self/mountinfo: the cgroup2
// file system, or a v1 cgroup file system with the memory controller.
bool parse_memory_mount(const char *text, bool v2, Mount *mount);

// The folder of cgroup `path` under `mount`, when the mount shows it.
bool cgroup_folder(const Mount &mount, const char *path, char *folder, size_t size);

// One cgroup's memory limit and what it leaves.
struct Level {
    Amount limit;
    Amount used;        // its usage now
    uint64_t cache = 0; // of which page cache
    Amount swap;        // the swap it may still use
    Amount room;        // what a process may still add before the kernel kills
};

// What the walk found.
struct Cgroups {
    bool found = false; // /proc/self/cgroup names a memory cgroup
    bool v2 = false;    // which hierarchy holds memory
    Level tightest;     // the level that leaves the least room
    char set_by[path_size] = "";
    Amount high; // the lowest memory.high on the way up
    char high_by[path_size] = "";
    bool hidden_above = false; // the mount or a namespace hides the cgroups above
    char top[path_size] = "";
};

// The walk from this process's cgroup (`own`, the text of
// /proc/self/cgroup) up to the top that the mounts (`mounts`, the text of
// /proc/self/mountinfo) show, where `swap_free` is the swap the system has
// free.
void walk_cgroups(Cgroups *c, uint64_t swap_free, const char *own, const char *mounts);

} // namespace limits
