// SPDX-License-Identifier: MIT
// cgroup v1's memory controller: memory.limit_in_bytes and
// memory.usage_in_bytes, memory and swap together in memory.memsw.*, the
// cgroup's own memory.swappiness and memory.oom_control; memory.stat tells
// the least limit of a cgroup and of every one above it, seen or hidden.
#include "cgroup.hpp"

#include <cstdio>

namespace limits
{

namespace
{

// A cgroup whose OOM killer is off: at its limit the kernel pauses the
// process instead of killing it.
bool oom_killer_off(const char *folder)
{
    char path[file_path_size];
    snprintf(path, sizeof path, "%s/memory.oom_control", folder);
    char buffer[256];
    const Text t = read_text(path, buffer, sizeof buffer);
    uint64_t off = 0;
    return t.read && parse_field(t.text, "oom_kill_disable", 1, &off) && off == 1;
}

// What `folder` has charged, of memory and of memory and swap together,
// and the file pages it can give back; and so the room `together` leaves.
void read_usage(const char *folder, const Amount &together, Cgroup *c)
{
    c->used = cgroup_value(folder, "memory.usage_in_bytes");
    if (c->used.kind != Kind::bytes) {
        c->swap_bound = together.kind == Kind::bytes ? c->used : together;
        return;
    }
    char stat[stat_size];
    c->cache = file_pages(read_memory_stat(folder, stat, sizeof stat), "total_active_file",
                          "total_inactive_file");
    if (together.kind != Kind::bytes) {
        c->swap_bound = together;
        return;
    }
    const Amount both_used = cgroup_value(folder, "memory.memsw.usage_in_bytes");
    c->swap_bound =
        both_used.kind == Kind::bytes
            ? bytes_of(left_after(together.bytes, left_after(both_used.bytes, c->cache)))
            : both_used;
}

void read(const char *folder, Cgroup *c)
{
    c->limit = cgroup_value(folder, "memory.limit_in_bytes", &c->limit_present);
    c->oom_killer_off = oom_killer_off(folder);
    c->high = unlimited();
    const Amount together = cgroup_value(folder, "memory.memsw.limit_in_bytes");
    c->swap_bound = together;
    if (c->limit.kind == Kind::bytes || together.kind == Kind::bytes) {
        read_usage(folder, together, c);
    }
}

// The hierarchy's real root has a release_agent and a
// cgroup.sane_behavior, which a cgroup namespace's top lacks.
bool is_root(const char *top, const Cgroup & /*c*/)
{
    return has_file(top, "release_agent") || has_file(top, "cgroup.sane_behavior");
}

// memory.stat's figure `name`, or unknown where it has none.
Amount stat_figure(const Text &stat, const char *name)
{
    uint64_t value = 0;
    if (!stat.read || !parse_field(stat.text, name, 1, &value)) {
        return unknown("memory.stat has no %s", name);
    }
    return bytes_of(value);
}

bool limit_above(const char *own, const char *top, Cgroup *hidden)
{
    char buffer[stat_size];
    const Text stat = read_memory_stat(own, buffer, sizeof buffer);
    const Amount limit = stat_figure(stat, "hierarchical_memory_limit");
    if (limit.kind == Kind::unknown) {
        return false;
    }
    const Amount together = stat_figure(stat, "hierarchical_memsw_limit");
    *hidden = Cgroup{};
    hidden->limit = limit;
    hidden->limit_present = true;
    hidden->high = unlimited();
    // Whether its OOM killer is off is its own, which is hidden too.
    hidden->oom_killer_off = false;
    read_usage(top, together.kind == Kind::unknown ? unlimited() : together, hidden);
    return true;
}

// The pages are the process's own cgroup's, so its own swappiness holds.
void no_swap(const char *own, const Amount & /*vm*/, char *why, size_t size)
{
    const Amount swappiness = cgroup_value(own, "memory.swappiness");
    if (swappiness.kind == Kind::bytes && swappiness.bytes == 0) {
        snprintf(why, size, "its memory.swappiness is 0");
    }
}

// Memory and swap together: what is left of it once the memory room is
// taken is what swap may add.
Amount swap_within(const Cgroup &c, uint64_t memory_room)
{
    return c.swap_bound.kind == Kind::bytes ? bytes_of(left_after(c.swap_bound.bytes, memory_room))
                                            : c.swap_bound;
}

} // namespace

extern const Hierarchy cgroup_v1;
const Hierarchy cgroup_v1 = {Version::v1,
                             "cgroup v1 memory controller",
                             "memory.limit_in_bytes",
                             read,
                             is_root,
                             limit_above,
                             no_swap,
                             swap_within};

} // namespace limits
