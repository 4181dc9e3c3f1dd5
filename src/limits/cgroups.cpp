// SPDX-License-Identifier: MIT
#include "cgroups.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace limits
{

bool parse_own_cgroup(const char *text, bool v2, char *path, size_t size)
{
    Piece rest = piece_of(text);
    Piece line;
    while (next_piece(&rest, '\n', &line)) {
        Piece id;
        Piece controllers;
        if (!next_piece(&line, ':', &id) || !next_piece(&line, ':', &controllers) ||
            line.p == nullptr || line.n == 0 || line.p[0] != '/' || line.n >= size) {
            continue;
        }
        if (v2 ? equals(id, "0") && controllers.n == 0 : has_item(controllers, "memory")) {
            snprintf(path, size, "%.*s", static_cast<int>(line.n), line.p);
            return true;
        }
    }
    return false;
}

namespace
{

// A mountinfo field, with the octal escapes the kernel writes for blanks
// and backslashes (\040, \011, \012, \134) turned back into them.
void unescape(const Piece &from, char *to, size_t size)
{
    const auto octal = [&](size_t i) { return from.p[i] >= '0' && from.p[i] <= '7'; };
    size_t n = 0;
    for (size_t i = 0; i < from.n && n + 1 < size; ++n) {
        if (from.p[i] == '\\' && i + 3 < from.n && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            to[n] = static_cast<char>((from.p[i + 1] - '0') * 64 + (from.p[i + 2] - '0') * 8 +
                                      (from.p[i + 3] - '0'));
            i += 4;
        } else {
            to[n] = from.p[i++];
        }
    }
    to[n] = '\0';
}

// Whether a cgroup's path climbs above the root it is given from: the
// kernel writes "/.." for each step a cgroup (or a mount's root) lies
// outside the reader's cgroup namespace.
bool climbs(const char *path)
{
    for (const char *at = strstr(path, "/.."); at != nullptr; at = strstr(at + 1, "/..")) {
        if (at[3] == '\0' || at[3] == '/') {
            return true;
        }
    }
    return false;
}

} // namespace

// A line's fields: ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] -
// TYPE SOURCE SUPER-OPTIONS.
bool next_memory_mount(Piece *rest, bool v2, Mount *mount)
{
    Piece line;
    while (next_piece(rest, '\n', &line)) {
        Piece field[6];
        size_t fields = 0;
        while (fields < 6 && next_piece(&line, ' ', &field[fields])) {
            ++fields;
        }
        Piece optional;
        bool dash = false;
        while (!dash && next_piece(&line, ' ', &optional)) {
            dash = equals(optional, "-");
        }
        Piece type;
        Piece source;
        if (fields < 6 || !dash || !next_piece(&line, ' ', &type) ||
            !next_piece(&line, ' ', &source)) {
            continue;
        }
        if (v2 ? equals(type, "cgroup2") : equals(type, "cgroup") && has_item(line, "memory")) {
            unescape(field[3], mount->root, sizeof mount->root);
            unescape(field[4], mount->point, sizeof mount->point);
            return true;
        }
    }
    return false;
}

bool cgroup_folder(const Mount &mount, const char *path, char *folder, size_t size)
{
    if (climbs(mount.root) || climbs(path)) {
        return false;
    }
    const char *rest = path;
    if (strcmp(mount.root, "/") != 0) {
        const size_t length = strlen(mount.root);
        if (strncmp(path, mount.root, length) != 0 ||
            (path[length] != '/' && path[length] != '\0')) {
            return false;
        }
        rest = path + length;
    }
    const int n = snprintf(folder, size, "%s%s", mount.point, strcmp(rest, "/") == 0 ? "" : rest);
    return n > 0 && static_cast<size_t>(n) < size;
}

namespace
{

// One file of a cgroup folder: its limit or usage, or unlimited where the
// folder has no such file (the root has no memory.max, a v1 kernel without
// swap accounting no memory.memsw.*).
Amount cgroup_value(const char *folder, const char *file, bool *present = nullptr)
{
    char path[file_path_size];
    snprintf(path, sizeof path, "%s/%s", folder, file);
    char buffer[128];
    const Text t = read_text(path, buffer, sizeof buffer);
    if (present != nullptr) {
        *present = t.error != ENOENT;
    }
    if (!t.read) {
        return t.error == ENOENT ? unlimited() : t.why;
    }
    return parse_limit(t.text, path);
}

bool has_file(const char *folder, const char *file)
{
    char path[file_path_size];
    snprintf(path, sizeof path, "%s/%s", folder, file);
    return access(path, F_OK) == 0;
}

// A cgroup's memory.stat, read into one buffer (too large for the stack):
// each is read only once it is needed, and read when it is.
const Text &memory_stat(const char *folder)
{
    static char buffer[text_size];
    static Text stat;
    char path[file_path_size];
    snprintf(path, sizeof path, "%s/memory.stat", folder);
    stat = read_text(path, buffer, sizeof buffer);
    return stat;
}

// What a cgroup holds that it gives back before anything is killed: its
// file pages (a tmpfs file's pages are not among them: they are not given
// back).
uint64_t file_pages(const Text &stat, bool v2)
{
    uint64_t active = 0;
    uint64_t inactive = 0;
    if (!stat.read ||
        !parse_field(stat.text, v2 ? "active_file" : "total_active_file", 1, &active) ||
        !parse_field(stat.text, v2 ? "inactive_file" : "total_inactive_file", 1, &inactive)) {
        return 0;
    }
    return active + inactive;
}

// cgroup v1's memory.stat tells the least limit of a cgroup and of every
// one above it, seen or hidden (unknown where it does not say).
Amount hierarchical(const Text &stat, const char *name)
{
    uint64_t value = 0;
    if (!stat.read || !parse_field(stat.text, name, 1, &value)) {
        return unknown("memory.stat has no %s", name);
    }
    return bytes_of(value);
}

// This process's cgroup folder, from the texts of /proc/self/cgroup and
// /proc/self/mountinfo, and the length of the top's (the mount point's);
// or why it cannot be found.  Of the mounts that show it, the one that
// shows the most of the hierarchy.
Amount find_own_folder(Cgroups *c, const WalkFrom &from, char *folder, size_t size,
                       size_t *top_length)
{
    // Where memory is a v1 controller, the v2 hierarchy beside it (as
    // systemd mounts it, without memory) limits nothing.
    char path[path_size];
    const bool v1 = parse_own_cgroup(from.own, false, path, sizeof path);
    c->v2 = !v1 && parse_own_cgroup(from.own, true, path, sizeof path);
    if (!c->v2 && !v1) {
        return unknown("/proc/self/cgroup names no memory cgroup");
    }
    c->found = true;
    if (climbs(path)) {
        return unknown("this process's cgroup %.128s lies outside the cgroup namespace it sees",
                       path);
    }
    static Mount mount;
    static Mount first;
    static Mount best;
    size_t mounts = 0;
    bool shown = false;
    for (Piece rest = piece_of(from.mounts); next_memory_mount(&rest, c->v2, &mount);) {
        char candidate[path_size];
        first = mounts++ == 0 ? mount : first;
        if (cgroup_folder(mount, path, candidate, sizeof candidate) &&
            (!shown || strlen(mount.root) < strlen(best.root))) {
            best = mount;
            shown = true;
            snprintf(folder, size, "%s", candidate);
        }
    }
    const char *hierarchy = c->v2 ? "cgroup2 file system" : "cgroup v1 memory controller";
    if (mounts == 0) {
        return unknown("this process is in cgroup %.128s, but no %s is mounted", path, hierarchy);
    }
    if (!shown && mounts == 1) {
        return unknown("the memory cgroups mounted at %.64s show %.64s, which does not hold "
                       "this process's cgroup %.64s",
                       first.point, first.root, path);
    }
    if (!shown) {
        return unknown("none of the %zu mounts of the %s shows this process's cgroup %.64s "
                       "(the first, at %.64s, shows %.64s)",
                       mounts, hierarchy, path, first.point, first.root);
    }
    c->hidden_above = strcmp(best.root, "/") != 0;
    snprintf(c->top, sizeof c->top, "%s", best.root);
    *top_length = strlen(best.point);
    return unlimited();
}

// A cgroup as deep as no system makes them: systemd's are under ten deep,
// a pod's container in a container on a node about fifteen.
constexpr size_t max_depth = 64;

// What one cgroup's files say, read once on the way up.
struct Rung {
    size_t folder_length = 0; // of its folder, a prefix of its child's
    uint64_t cache = 0;
    // The most swap it may use: v2's caps on the way up, the swap free.
    uint64_t swap_cap = 0;
    Amount limit;      // memory.max, or v1's memory.limit_in_bytes
    Amount used;       // read where the limit is a number of bytes
    Amount swap_left;  // v2: memory.swap.max less memory.swap.current
    Amount memsw;      // v1: memory and swap together, where the limit is bytes
    Amount memsw_used; // v1
    Amount high;       // v2: memory.high
    bool limit_present = false;
    bool oom_killer_off = false;
};

// One rung more than the deepest walk: a hidden cgroup above the top, of
// which cgroup v1 tells.  Too large for the stack.
Rung rungs[max_depth + 1];

// A cgroup v1 cgroup whose OOM killer is off (memory.oom_control).
bool oom_killer_off(const char *folder)
{
    char path[file_path_size];
    snprintf(path, sizeof path, "%s/memory.oom_control", folder);
    char buffer[256];
    const Text t = read_text(path, buffer, sizeof buffer);
    uint64_t off = 0;
    return t.read && parse_field(t.text, "oom_kill_disable", 1, &off) && off == 1;
}

// Its usage, and what it can give back of it.
void read_usage(Rung *r, const char *folder, bool v2)
{
    r->used = cgroup_value(folder, v2 ? "memory.current" : "memory.usage_in_bytes");
    if (r->used.kind == Kind::bytes) {
        r->cache = file_pages(memory_stat(folder), v2);
        if (!v2) {
            r->memsw_used = cgroup_value(folder, "memory.memsw.usage_in_bytes");
        }
    }
}

void read_rung(Rung *r, const char *folder, bool v2)
{
    r->folder_length = strlen(folder);
    r->limit = cgroup_value(folder, v2 ? "memory.max" : "memory.limit_in_bytes", &r->limit_present);
    if (v2) {
        const Amount max = cgroup_value(folder, "memory.swap.max");
        const Amount used = cgroup_value(folder, "memory.swap.current");
        r->swap_left = max.kind == Kind::unknown    ? max
                       : used.kind == Kind::unknown ? used
                       : max.kind == Kind::bytes    ? bytes_of(left_after(max.bytes, used.bytes))
                                                    : unlimited();
        r->high = cgroup_value(folder, "memory.high");
    } else {
        r->oom_killer_off = oom_killer_off(folder);
    }
    if (r->limit.kind == Kind::bytes) {
        read_usage(r, folder, v2);
        if (!v2) {
            r->memsw = cgroup_value(folder, "memory.memsw.limit_in_bytes");
        }
    }
}

// The swap a cgroup v1 cgroup may still use: v1 limits memory and swap
// together, and never more than the system's free swap.
Amount memsw_swap(const Rung &r, uint64_t memory_room, uint64_t swap_free)
{
    if (r.memsw.kind == Kind::unknown || r.memsw_used.kind == Kind::unknown) {
        return r.memsw.kind == Kind::unknown ? r.memsw : r.memsw_used;
    }
    if (r.memsw.kind != Kind::bytes) {
        return bytes_of(swap_free);
    }
    const uint64_t both_room = left_after(r.memsw.bytes, left_after(r.memsw_used.bytes, r.cache));
    return bytes_of(std::min(left_after(both_room, memory_room), swap_free));
}

// One cgroup's limit and room.
Level level_of(const Rung &r, bool v2, const char *folder)
{
    Level l;
    l.limit = r.limit;
    l.room = l.limit;
    l.oom_killer_off = r.oom_killer_off;
    if (l.limit.kind != Kind::bytes) {
        return l;
    }
    l.used = r.used;
    if (l.used.kind != Kind::bytes) {
        l.room = l.used.kind == Kind::unknown ? l.used : unknown("%.128s: no usage", folder);
        return l;
    }
    l.cache = r.cache;
    const uint64_t memory_room = left_after(l.limit.bytes, left_after(l.used.bytes, l.cache));
    l.swap = v2 ? bytes_of(r.swap_cap) : memsw_swap(r, memory_room, r.swap_cap);
    l.room = l.swap.kind == Kind::unknown ? l.swap : bytes_of(memory_room + l.swap.bytes);
    return l;
}

// Each cgroup's files, from this process's cgroup's folder up to the top
// (the first top_length characters of it), into rungs: how many there
// are, or none where there are too many.
size_t read_rungs(const char *own_folder, size_t top_length, bool v2)
{
    char folder[path_size];
    snprintf(folder, sizeof folder, "%s", own_folder);
    for (size_t count = 0; count < max_depth; ++count) {
        read_rung(&rungs[count], folder, v2);
        if (folder[top_length] == '\0') {
            return count + 1;
        }
        *strrchr(folder + top_length, '/') = '\0';
    }
    return 0;
}

// Whether the cgroups above the top are hidden from this view: the real
// root of cgroup v2 has no memory.max, and of v1 a release_agent and a
// cgroup.sane_behavior, which a cgroup namespace's top lacks.
bool top_is_not_the_root(const char *top_folder, const Rung &top, bool v2)
{
    return v2 ? top.limit_present
              : !has_file(top_folder, "release_agent") &&
                    !has_file(top_folder, "cgroup.sane_behavior");
}

// Where cgroup v1 hides the cgroups above the top, its own cgroup's
// memory.stat still tells the least limit of them all: a rung for the
// one above that sets less than every cgroup in view, or none (false).
// Whether none of them sets less goes into `c`.
bool hidden_rung(Cgroups *c, const char *own_folder, const char *top_folder, size_t count)
{
    const Text &stat = memory_stat(own_folder);
    const Amount limit = hierarchical(stat, "hierarchical_memory_limit");
    const Amount memsw = hierarchical(stat, "hierarchical_memsw_limit");
    if (limit.kind == Kind::unknown) {
        return false;
    }
    bool less_than_seen = limit.kind == Kind::bytes;
    for (size_t i = 0; i < count && less_than_seen; ++i) {
        less_than_seen = rungs[i].limit.kind != Kind::bytes || limit.bytes < rungs[i].limit.bytes;
    }
    if (!less_than_seen) {
        c->none_less_above = true;
        return false;
    }
    // What it holds beside this view is hidden too: the most this view
    // can say is what its top holds.
    Rung &r = rungs[count];
    r = rungs[count - 1];
    r.limit = limit;
    r.memsw = memsw.kind == Kind::unknown ? unlimited() : memsw;
    r.oom_killer_off = false;
    if (rungs[count - 1].limit.kind != Kind::bytes) {
        read_usage(&r, top_folder, false);
    }
    return true;
}

// cgroup v2 holds a cgroup to its own memory.swap.max and to every one
// above it, and none to more than the swap free: the swap each may use,
// from the top down (v1 says each one's own).  Where the cgroups' reclaim
// will not swap, none.
void cap_swap(size_t count, bool v2, uint64_t swap_free)
{
    uint64_t cap = swap_free;
    for (size_t i = count; i-- > 0;) {
        if (v2 && rungs[i].swap_left.kind == Kind::bytes) {
            cap = std::min(cap, rungs[i].swap_left.bytes);
        }
        rungs[i].swap_cap = cap;
    }
}

// A cgroup's reclaim swaps no anonymous memory at a swappiness of 0:
// cgroup v2's follows vm.swappiness, v1's the cgroup's own
// memory.swappiness (the pages are this process's cgroup's).  Why, where
// it will not.
void reclaim_swaps(Cgroups *c, const WalkFrom &from, const char *own_folder)
{
    const Amount swappiness =
        c->v2 ? from.vm_swappiness : cgroup_value(own_folder, "memory.swappiness");
    if (swappiness.kind == Kind::bytes && swappiness.bytes == 0) {
        snprintf(c->no_swap_because, sizeof c->no_swap_because, "%s is 0",
                 c->v2 ? "vm.swappiness" : "its memory.swappiness");
    }
}

// The first rung's swap that is not known, where one is not (cgroup v2:
// v1 says its swap with its limit).
const Amount *unknown_swap(size_t count, bool v2)
{
    for (size_t i = 0; v2 && i < count; ++i) {
        if (rungs[i].swap_left.kind == Kind::unknown) {
            return &rungs[i].swap_left;
        }
    }
    return nullptr;
}

// Whether `a` is known and lower than `b`, or is not known.
bool lower_or_unknown(const Amount &a, const Amount &b)
{
    return a.kind == Kind::unknown ||
           (a.kind == Kind::bytes && (b.kind != Kind::bytes || a.bytes < b.bytes));
}

} // namespace

// The limit that holds is the one that leaves the least room, on the way
// from this process's cgroup up to the top this process can see.  Each
// cgroup's files are read once, on the way up.
void walk_cgroups(Cgroups *c, const WalkFrom &from)
{
    char own_folder[path_size];
    size_t top_length = 0;
    const Amount found = find_own_folder(c, from, own_folder, sizeof own_folder, &top_length);
    c->tightest.limit = c->tightest.room = found;
    c->high = unlimited();
    if (found.kind == Kind::unknown) {
        return;
    }
    size_t count = read_rungs(own_folder, top_length, c->v2);
    if (count == 0) {
        c->tightest.limit = c->tightest.room =
            unknown("%.128s is more than %zu cgroups deep", own_folder, max_depth);
        return;
    }
    char top_folder[path_size];
    snprintf(top_folder, sizeof top_folder, "%.*s", static_cast<int>(top_length), own_folder);
    c->hidden_above = c->hidden_above || top_is_not_the_root(top_folder, rungs[count - 1], c->v2);
    const bool above = c->hidden_above && !c->v2 && hidden_rung(c, own_folder, top_folder, count);
    count += above ? 1 : 0;
    reclaim_swaps(c, from, own_folder);
    cap_swap(count, c->v2, c->no_swap_because[0] != '\0' ? 0 : from.swap_free);
    if (const Amount *swap = unknown_swap(count, c->v2)) {
        c->tightest.limit = c->tightest.room = *swap;
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const Rung &r = rungs[i];
        char folder[path_size];
        snprintf(folder, sizeof folder, "%.*s", static_cast<int>(r.folder_length), own_folder);
        const bool is_above = above && i + 1 == count;
        const Level level = level_of(r, c->v2, folder);
        if (level.room.kind == Kind::unknown) {
            c->tightest = level;
            return;
        }
        char name[path_size];
        if (is_above) {
            snprintf(name, sizeof name, "a cgroup above %.256s, hidden here", c->top);
        } else {
            snprintf(name, sizeof name, "%s",
                     r.folder_length == top_length ? "/" : folder + top_length);
        }
        if (level.room.kind == Kind::bytes && lower_or_unknown(level.room, c->tightest.room)) {
            c->tightest = level;
            c->set_above = is_above;
            snprintf(c->set_by, sizeof c->set_by, "%s", name);
        }
        if (c->v2 && lower_or_unknown(r.high, c->high)) {
            c->high = r.high;
            snprintf(c->high_by, sizeof c->high_by, "%s", name);
        }
    }
}

} // namespace limits
