// SPDX-License-Identifier: MIT
// heapfill-limits: the memory cgroups over this process as its view shows
// them, which hierarchy holds memory, the mount that shows this process's
// cgroup, and the walk from that cgroup up to the top the mount shows, for
// the limit that leaves the least room.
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

// The next mount of the memory hierarchy in `rest`, what is left of the
// text of /proc/self/mountinfo: the cgroup2 file system, or a v1 cgroup
// file system with the memory controller.
bool next_memory_mount(Piece *rest, bool v2, Mount *mount);

// The folder of cgroup `path` under `mount`, where the mount shows it.
bool cgroup_folder(const Mount &mount, const char *path, char *folder, size_t size);

// One cgroup's memory limit and what it leaves.
struct Level {
    Amount limit;
    Amount used;        // its usage now
    uint64_t cache = 0; // of which file pages it can give back
    Amount swap;        // the swap it may still use
    Amount room;        // what a process may still add before the kernel acts
    // cgroup v1's memory.oom_control: at the limit the kernel pauses the
    // process instead of killing it.
    bool oom_killer_off = false;
};

// What the walk starts from: the swap the system has free, how readily
// the kernel swaps (vm.swappiness, which cgroup v2's reclaim follows), and
// the texts of /proc/self/cgroup and /proc/self/mountinfo.
struct WalkFrom {
    uint64_t swap_free = 0;
    Amount vm_swappiness;
    const char *own = "";
    const char *mounts = "";
};

// What the walk found.
struct Cgroups {
    bool found = false; // /proc/self/cgroup names a memory cgroup
    bool v2 = false;    // which hierarchy holds memory
    Level tightest;     // the level that leaves the least room
    char set_by[path_size] = "";
    // Set by a cgroup above the top, which cgroup v1 tells of
    // (hierarchical_memory_limit in memory.stat).
    bool set_above = false;
    Amount high; // the lowest memory.high on the way up
    char high_by[path_size] = "";
    bool hidden_above = false; // the mount or a namespace hides the cgroups above
    // cgroup v1 tells that none of the hidden cgroups above sets less.
    bool none_less_above = false;
    char top[path_size] = "";
    // Why the cgroups' reclaim swaps nothing, where it does not.
    char no_swap_because[160] = "";
};

void walk_cgroups(Cgroups *c, const WalkFrom &from);

} // namespace limits
