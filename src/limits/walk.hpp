// SPDX-License-Identifier: MIT
// heapfill-limits: the walk up the memory cgroups over a process, from its
// own cgroup to the top its reader's view shows, for the limit that
// leaves the least room.
#pragma once

#include "cgroup.hpp"

#include <cstddef>
#include <cstdint>

namespace limits
{

// What the walk starts from.
struct WalkFrom {
    const char *own = "";                       // the text of the process's /proc/PID/cgroup
    const char *own_path = "/proc/self/cgroup"; // and that file's name
    const char *mounts = "";                    // the text of the reader's /proc/self/mountinfo
    long pid = 0;                               // the process, numbered as the reader sees it
    uint64_t swap_free = 0;                     // the system's
    Amount vm_swappiness;                       // which cgroup v2's reclaim follows
};

// What the walk found.
struct Cgroups {
    bool found = false;               // /proc/PID/cgroup names a memory cgroup
    Version version = Version::v1;    // which hierarchy holds memory
    const char *limit_file = nullptr; // its file of the memory limit, where found
    Cgroup tightest;                  // the cgroup that leaves the least room
    Amount swap;                      // the swap a process may use beside it
    Amount room;                      // what it may add before the kernel acts
    char set_by[path_size] = "";      // which cgroup that is
    bool set_above = false;           // one hidden above the top (v1 tells)
    Amount high;                      // the lowest memory.high on the way up
    char high_by[path_size] = "";     // and where it is
    bool hidden_above = false;        // the view hides the cgroups above its top
    bool none_less_above = false;     // and v1 tells that none of them sets less
    char top[path_size] = "";         // that top, as the view names it
    char no_swap_because[160] = "";   // why reclaim swaps nothing, where it will not
    // Where the only mount that shows the process's cgroup shows the
    // hierarchy from above the reader's cgroup namespace (unshare -C on a
    // host's mount): the cgroups are named from that mount's root, and this
    // says so.
    char named_from[2 * path_size] = "";
};

void walk_cgroups(Cgroups *c, const WalkFrom &from);

} // namespace limits
