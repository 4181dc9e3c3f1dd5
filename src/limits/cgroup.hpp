// SPDX-License-Identifier: MIT
// heapfill-limits: one memory cgroup's files, as cgroup v1 and cgroup v2
// each name them and mean them, behind one interface (Hierarchy), through
// which the walk up the cgroups (walk.hpp) reads every cgroup.
#pragma once

#include "amount.hpp"
#include "mounts.hpp"

#include <cstdint>

namespace limits
{

// What one cgroup's files say, read once.
struct Cgroup {
    Amount limit;               // memory.max, or v1's memory.limit_in_bytes
    bool limit_present = false; // the file is there (v2's root has none)
    Amount used;                // its usage now, where a limit needs it
    uint64_t cache = 0;         // of which file pages it can give back
    // What it lets swap add beside memory: v2's memory.swap.max less
    // memory.swap.current; v1's room for memory and swap together
    // (memory.memsw.limit_in_bytes less its usage net of file pages),
    // unlimited where it sets none.
    Amount swap_bound;
    Amount high;                 // v2: memory.high; unlimited on v1
    bool oom_killer_off = false; // v1: memory.oom_control
};

struct Hierarchy {
    Version version;
    const char *name;       // as a line names it
    const char *limit_file; // the file of its memory limit
    // The cgroup at `folder`.
    void (*read)(const char *folder, Cgroup *c);
    // Whether `top` is the hierarchy's own root, which no limit is above
    // (a cgroup namespace's top, or a mount of part of it, is not).
    bool (*is_root)(const char *top, const Cgroup &c);
    // The cgroups above the top, hidden from the view, as one: the least
    // limit of them all, and of memory and swap together, as the files of
    // `own` tell it, with what `top` holds, the most this view can say of
    // what is charged there; or false where nothing tells (cgroup v2).
    bool (*limit_above)(const char *own, const char *top, Cgroup *hidden);
    // Why the cgroups' reclaim will swap none of the process's memory
    // (into `why`, empty where it will): a swappiness of 0, `vm`'s on
    // cgroup v2, which follows vm.swappiness, the cgroup's own on v1.
    void (*no_swap)(const char *own, const Amount &vm, char *why, size_t size);
    // The most swap a process may add beside `memory_room` under `c`.
    Amount (*swap_within)(const Cgroup &c, uint64_t memory_room);
};

const Hierarchy &hierarchy_of(Version version);

// What the hierarchies' readers share: a file of a cgroup's folder as a
// limit or a usage (unlimited where the folder has no such file: the root
// has no memory.max, a v1 kernel without swap accounting no memory.memsw.*);
// whether there is such a file; and a cgroup's memory.stat, read whole.
Amount cgroup_value(const char *folder, const char *file, bool *present = nullptr);
bool has_file(const char *folder, const char *file);
// memory.stat is a few kB, a line a figure.
constexpr size_t stat_size = size_t{16} * 1024;
Text read_memory_stat(const char *folder, char *buffer, size_t size);
// The file pages of a memory.stat that are given back before a kill, by
// the names of its active and inactive lines (a tmpfs file's pages are
// not among them).
uint64_t file_pages(const Text &stat, const char *active, const char *inactive);

} // namespace limits
