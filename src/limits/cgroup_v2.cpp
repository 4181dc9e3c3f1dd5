// SPDX-License-Identifier: MIT
// cgroup v2's files: memory.max and memory.current, memory.swap.max and
// memory.swap.current, memory.high.  Nothing in a view tells the limits of
// the cgroups above its top.
#include "cgroup.hpp"

#include <cstdio>

namespace limits
{

namespace
{

void read(const char *folder, Cgroup *c)
{
    c->limit = cgroup_value(folder, "memory.max", &c->limit_present);
    const Amount max = cgroup_value(folder, "memory.swap.max");
    const Amount used = cgroup_value(folder, "memory.swap.current");
    c->swap_bound = max.kind == Kind::unknown    ? max
                    : used.kind == Kind::unknown ? used
                    : max.kind == Kind::bytes    ? bytes_of(left_after(max.bytes, used.bytes))
                                                 : unlimited();
    c->high = cgroup_value(folder, "memory.high");
    if (c->limit.kind == Kind::bytes) {
        c->used = cgroup_value(folder, "memory.current");
        if (c->used.kind == Kind::bytes) {
            char stat[stat_size];
            c->cache = file_pages(read_memory_stat(folder, stat, sizeof stat), "active_file",
                                  "inactive_file");
        }
    }
}

// The real root has no memory.max, which every cgroup below it has.
bool is_root(const char * /*top*/, const Cgroup &c)
{
    return !c.limit_present;
}

bool limit_above(const char * /*own*/, const char * /*top*/, Cgroup * /*hidden*/)
{
    return false;
}

void no_swap(const char * /*own*/, const Amount &vm, char *why, size_t size)
{
    if (vm.kind == Kind::bytes && vm.bytes == 0) {
        snprintf(why, size, "vm.swappiness is 0");
    }
}

// The kernel charges a process's swap to its cgroup and to every one
// above it: each one's memory.swap.max holds it, whichever sets the
// memory limit.
Amount swap_within(const Cgroup &c, uint64_t /*memory_room*/)
{
    return c.swap_bound;
}

} // namespace

extern const Hierarchy cgroup_v2;
const Hierarchy cgroup_v2 = {Version::v2, "cgroup2 file system", "memory.max", read,
                             is_root,     limit_above,           no_swap,      swap_within};

} // namespace limits
