// SPDX-License-Identifier: MIT
#include "walk.hpp"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace limits
{

namespace
{

// A cgroup as deep as no system makes them: systemd's are under ten deep,
// a pod's container in a container on a node about fifteen.
constexpr size_t max_depth = 64;
// The most folders looked into for a process's cgroup, far more than a
// node of thousands of containers has.
constexpr size_t most_searched = 100000;

// Whether the cgroup at `folder` has `pid` among its processes, a line each
// of its cgroup.procs.
bool lists(const char *folder, long pid)
{
    char path[file_path_size];
    snprintf(path, sizeof path, "%s/cgroup.procs", folder);
    FILE *procs = fopen(path, "re");
    if (procs == nullptr) {
        return false;
    }
    bool listed = false;
    char line[32];
    uint64_t each = 0;
    while (!listed && fgets(line, sizeof line, procs) != nullptr) {
        listed = parse_count(piece_of(line), &each) && each == static_cast<uint64_t>(pid);
    }
    fclose(procs);
    return listed;
}

// Whether `folder` and `tail` after it are the cgroup that lists `pid`.
bool lists_below(char *folder, const char *tail, long pid)
{
    const size_t length = strlen(folder);
    const int n =
        snprintf(folder + length, path_size - length, "%s", strcmp(tail, "/") == 0 ? "" : tail);
    if (n >= 0 && static_cast<size_t>(n) < path_size - length && lists(folder, pid)) {
        return true;
    }
    folder[length] = '\0';
    return false;
}

// A look through the folders below one, depth first, a handle a level,
// the folder in hand in `folder` (a buffer of path_size).
struct Descent {
    char *folder;
    DIR *levels[max_depth] = {};
    size_t lengths[max_depth] = {};
    size_t level = 0;

    void enter()
    {
        lengths[level] = strlen(folder);
        levels[level] = opendir(folder);
    }

    // Back to the folder above the level in hand; false from the first.
    bool leave()
    {
        if (levels[level] != nullptr) {
            closedir(levels[level]);
        }
        folder[lengths[level]] = '\0';
        if (level == 0) {
            return false;
        }
        --level;
        return true;
    }

    // The next folder in the level in hand, into `folder`; false where it
    // has none left.
    bool next()
    {
        const size_t at = lengths[level];
        for (const dirent *e = levels[level] != nullptr ? readdir(levels[level]) : nullptr;
             e != nullptr; e = readdir(levels[level])) {
            if (e->d_type != DT_DIR || strcmp(e->d_name, ".") == 0 ||
                strcmp(e->d_name, "..") == 0) {
                continue;
            }
            const int n = snprintf(folder + at, path_size - at, "/%s", e->d_name);
            if (n > 0 && static_cast<size_t>(n) < path_size - at) {
                return true;
            }
        }
        folder[at] = '\0';
        return false;
    }

    void close_all()
    {
        for (size_t open = 0; open <= level; ++open) {
            if (levels[open] != nullptr) {
                closedir(levels[open]);
            }
        }
    }
};

// The folder, `depth` levels below `folder`, whose `tail` lists `pid`,
// into `folder`; false where none does within `budget` folders.
bool search(char *folder, size_t depth, const char *tail, long pid, size_t budget)
{
    if (depth == 0 || depth > max_depth) {
        return depth == 0 && lists_below(folder, tail, pid);
    }
    Descent d{folder};
    d.enter();
    for (;;) {
        if (budget == 0 || !d.next()) {
            if (!d.leave()) {
                return false;
            }
            continue;
        }
        --budget;
        if (d.level + 1 < depth) {
            ++d.level;
            d.enter();
        } else if (lists_below(folder, tail, pid)) {
            d.close_all();
            return true;
        } else {
            folder[d.lengths[d.level]] = '\0';
        }
    }
}

// A mount whose root lies above the reader's cgroup namespace ("/../.."
// and what follows) shows that namespace's root somewhere below its own,
// as many levels down as it climbs, less the levels that follow: the
// folder there whose `path` lists the process is its cgroup's.
bool found_below(const Mount &mount, const char *path, long pid, char *folder, size_t *depth)
{
    const size_t steps = steps_above(mount.root);
    const char *rest = mount.root + 3 * steps;
    size_t levels = 0;
    for (const char *at = rest; *at != '\0'; ++at) {
        levels += *at == '/' ? 1 : 0;
    }
    if (pid <= 0 || steps == 0 || levels > steps) {
        return false;
    }
    *depth = steps - levels;
    snprintf(folder, path_size, "%s", mount.point);
    return search(folder, *depth, path, pid, most_searched);
}

// The first line of a /proc/PID/cgroup text that is not ID:CONTROLLERS:PATH
// (ID a number, PATH from /), or none where every one is: the kernel
// writes a cgroup's name as it is, so a newline in one cuts its line in
// two, and neither part names a cgroup that can be trusted.
Piece not_as_written(const char *own)
{
    Piece rest = piece_of(own);
    Piece line;
    while (next_piece(&rest, '\n', &line)) {
        const Piece whole = line;
        if (line.n == 0) {
            continue;
        }
        Piece id;
        Piece controllers;
        uint64_t n = 0;
        if (!next_piece(&line, ':', &id) || !parse_count(id, &n) ||
            !next_piece(&line, ':', &controllers) || line.p == nullptr || line.n == 0 ||
            line.p[0] != '/') {
            return whole;
        }
    }
    return Piece{};
}

// The process's cgroup folder and the length of the top's (the mount
// point's); or why it cannot be found.  Of the mounts that show it, the
// one that shows the most of the hierarchy (the first of those that show
// as much); where none does, one that shows the hierarchy from above the
// reader's cgroup namespace, looked through for the process.
Amount find_own_folder(Cgroups *c, const WalkFrom &from, char *folder, size_t *top_length)
{
    // Where memory is a v1 controller, the v2 hierarchy beside it (as
    // systemd mounts it, without memory) limits nothing.
    if (const Piece line = not_as_written(from.own); line.p != nullptr) {
        return unknown("%.64s has a line \"%.*s\" that is not ID:CONTROLLERS:PATH, as a cgroup "
                       "whose name holds a newline would give",
                       from.own_path, static_cast<int>(line.n < 40 ? line.n : 40), line.p);
    }
    char path[path_size];
    const bool v1 = parse_own_cgroup(from.own, Version::v1, path, sizeof path);
    const bool v2 = !v1 && parse_own_cgroup(from.own, Version::v2, path, sizeof path);
    if (!v1 && !v2) {
        return unknown("%.64s names no memory cgroup", from.own_path);
    }
    c->found = true;
    c->version = v2 ? Version::v2 : Version::v1;
    c->limit_file = hierarchy_of(c->version).limit_file;
    if (steps_above(path) > 0) {
        return unknown("the process's cgroup %.128s lies outside the cgroup namespace this "
                       "reader sees",
                       path);
    }
    const Hierarchy &h = hierarchy_of(c->version);
    Mount mount;
    Mount first;
    Mount best;
    size_t mounts = 0;
    bool shown = false;
    for (Piece rest = piece_of(from.mounts); next_memory_mount(&rest, c->version, &mount);) {
        char candidate[path_size];
        first = mounts++ == 0 ? mount : first;
        if (cgroup_folder(mount, path, candidate, sizeof candidate) &&
            (!shown || strlen(mount.root) < strlen(best.root))) {
            best = mount;
            shown = true;
            snprintf(folder, path_size, "%s", candidate);
        }
    }
    if (mounts == 0) {
        return unknown("the process is in cgroup %.128s, but no %s is mounted", path, h.name);
    }
    size_t depth = 0;
    for (Piece rest = piece_of(from.mounts);
         !shown && next_memory_mount(&rest, c->version, &mount);) {
        if (found_below(mount, path, from.pid, folder, &depth)) {
            best = mount;
            shown = true;
            snprintf(c->named_from, sizeof c->named_from,
                     "named from the root of the mount at %.512s, which shows the hierarchy "
                     "from %zu levels above this reader's cgroup namespace (%.512s in it)",
                     mount.point, depth, mount.root);
        }
    }
    if (!shown && mounts == 1) {
        return unknown("the memory cgroups mounted at %.64s show %.64s, which does not hold "
                       "the process's cgroup %.64s",
                       first.point, first.root, path);
    }
    if (!shown) {
        return unknown("none of the %zu mounts of the %s shows the process's cgroup %.64s "
                       "(the first, at %.64s, shows %.64s)",
                       mounts, h.name, path, first.point, first.root);
    }
    const bool part = c->named_from[0] == '\0' && strcmp(best.root, "/") != 0;
    c->hidden_above = part;
    snprintf(c->top, sizeof c->top, "%s", c->named_from[0] == '\0' ? best.root : "/");
    *top_length = strlen(best.point);
    return unlimited();
}

struct Rung {
    Cgroup c;
    size_t folder_length = 0; // of its folder, a prefix of its child's
};

// Each cgroup's files, from the process's cgroup's folder up to the top
// (the first top_length characters of it), into rungs: how many there
// are, or none where there are too many.
size_t read_rungs(const Hierarchy &h, const char *own_folder, size_t top_length, Rung *rungs)
{
    char folder[path_size];
    snprintf(folder, sizeof folder, "%s", own_folder);
    for (size_t count = 0; count < max_depth; ++count) {
        rungs[count].folder_length = strlen(folder);
        h.read(folder, &rungs[count].c);
        if (folder[top_length] == '\0') {
            return count + 1;
        }
        *strrchr(folder + top_length, '/') = '\0';
    }
    return 0;
}

// Where the cgroups above the top hide a limit less than every one in
// view, a rung for them (true); whether none of them sets less goes into
// `c`.
bool hidden_rung(const Hierarchy &h, Cgroups *c, const char *own_folder, const char *top_folder,
                 Rung *rungs, size_t count)
{
    Cgroup hidden;
    if (!h.limit_above(own_folder, top_folder, &hidden)) {
        return false;
    }
    bool less_than_seen = hidden.limit.kind == Kind::bytes;
    for (size_t i = 0; i < count && less_than_seen; ++i) {
        const Amount &seen = rungs[i].c.limit;
        less_than_seen = seen.kind != Kind::bytes || hidden.limit.bytes < seen.bytes;
    }
    if (!less_than_seen) {
        c->none_less_above = true;
        return false;
    }
    rungs[count].c = hidden;
    rungs[count].folder_length = rungs[count - 1].folder_length;
    return true;
}

// Whether `a` is known and lower than `b`, or is not known.
bool lower_or_unknown(const Amount &a, const Amount &b)
{
    return a.kind == Kind::unknown ||
           (a.kind == Kind::bytes && (b.kind != Kind::bytes || a.bytes < b.bytes));
}

// What a cgroup lets memory grow by: its limit less its usage net of the
// file pages it can give back; unknown, with why, where that cannot be
// told; unlimited where it sets no limit.
Amount memory_room(const Cgroup &c, const char *folder)
{
    if (c.limit.kind != Kind::bytes) {
        return c.limit;
    }
    if (c.used.kind != Kind::bytes) {
        return c.used.kind == Kind::unknown ? c.used : unknown("%.128s: no usage", folder);
    }
    return bytes_of(left_after(c.limit.bytes, left_after(c.used.bytes, c.cache)));
}

// The cgroup's name in the report.
void name_rung(const Cgroups &c, const Rung &r, bool above, const char *own_folder,
               size_t top_length, char *name, size_t size)
{
    if (above) {
        snprintf(name, size, "a cgroup above %.256s, hidden here", c.top);
    } else if (r.folder_length == top_length) {
        snprintf(name, size, "/");
    } else {
        snprintf(name, size, "%.*s", static_cast<int>(r.folder_length - top_length),
                 own_folder + top_length);
    }
}

// Of the rungs, the one with the least memory room sets the limit (the
// lowest of those that leave as little), and every one holds the swap
// beside it; the lowest memory.high.
void choose(const Hierarchy &h, Cgroups *c, const Rung *rungs, size_t count, bool above,
            const char *own_folder, size_t top_length, uint64_t swap_free)
{
    Amount least = unlimited();
    const Rung *tightest = nullptr;
    for (size_t i = 0; i < count; ++i) {
        char folder[path_size];
        snprintf(folder, sizeof folder, "%.*s", static_cast<int>(rungs[i].folder_length),
                 own_folder);
        const Amount room = memory_room(rungs[i].c, folder);
        const bool is_above = above && i + 1 == count;
        char name[path_size];
        name_rung(*c, rungs[i], is_above, own_folder, top_length, name, sizeof name);
        if (room.kind == Kind::unknown) {
            c->tightest = rungs[i].c;
            c->room = room;
            snprintf(c->set_by, sizeof c->set_by, "%s", name);
            return;
        }
        if (room.kind == Kind::bytes && lower_or_unknown(room, least)) {
            least = room;
            tightest = &rungs[i];
            c->set_above = is_above;
            snprintf(c->set_by, sizeof c->set_by, "%s", name);
        }
        if (h.version == Version::v2 && lower_or_unknown(rungs[i].c.high, c->high)) {
            c->high = rungs[i].c.high;
            snprintf(c->high_by, sizeof c->high_by, "%s", name);
        }
    }
    if (tightest == nullptr) {
        c->room = c->tightest.limit = unlimited();
        return;
    }
    c->tightest = tightest->c;
    uint64_t swap = c->no_swap_because[0] != '\0' ? 0 : swap_free;
    for (size_t i = 0; i < count; ++i) {
        const Amount within = h.swap_within(rungs[i].c, least.bytes);
        if (within.kind == Kind::unknown) {
            c->room = c->swap = within;
            return;
        }
        swap = within.kind == Kind::bytes && within.bytes < swap ? within.bytes : swap;
    }
    c->swap = bytes_of(swap);
    c->room = bytes_of(least.bytes + swap);
}

} // namespace

// The limit that holds is the one that leaves the least room, on the way
// from the process's cgroup up to the top this reader can see.  Each
// cgroup's files are read once, on the way up.
void walk_cgroups(Cgroups *c, const WalkFrom &from)
{
    char own_folder[path_size];
    size_t top_length = 0;
    const Amount found = find_own_folder(c, from, own_folder, &top_length);
    c->tightest.limit = c->room = found;
    c->high = unlimited();
    if (found.kind == Kind::unknown) {
        return;
    }
    const Hierarchy &h = hierarchy_of(c->version);
    // One rung more than the deepest walk, for the cgroups hidden above the
    // top; too large for the stack.
    void *space = calloc(max_depth + 1, sizeof(Rung));
    if (space == nullptr) {
        c->tightest.limit = c->room = unknown("no memory to walk up the cgroups");
        return;
    }
    auto *rungs = static_cast<Rung *>(space);
    for (size_t i = 0; i <= max_depth; ++i) {
        new (&rungs[i]) Rung{};
    }
    size_t count = read_rungs(h, own_folder, top_length, rungs);
    if (count == 0) {
        c->tightest.limit = c->room =
            unknown("%.128s is more than %zu cgroups deep", own_folder, max_depth);
    } else {
        char top_folder[path_size];
        snprintf(top_folder, sizeof top_folder, "%.*s", static_cast<int>(top_length), own_folder);
        c->hidden_above = c->hidden_above || !h.is_root(top_folder, rungs[count - 1].c);
        const bool above =
            c->hidden_above && hidden_rung(h, c, own_folder, top_folder, rungs, count);
        count += above ? 1 : 0;
        h.no_swap(own_folder, from.vm_swappiness, c->no_swap_because, sizeof c->no_swap_because);
        choose(h, c, rungs, count, above, own_folder, top_length, from.swap_free);
    }
    free(space);
}

} // namespace limits
