// SPDX-License-Identifier: MIT
#include "mounts.hpp"

#include <cstdio>
#include <cstring>

namespace limits
{

// Finds the folder that holds a cgroup's files. parse_own_cgroup takes the cgroup's path from a
// /proc cgroup text, next_memory_mount hands out one fitting mount a call and moves `rest` on, and
// cgroup_folder joins the two, or says no where the mount does not show the path.
bool parse_own_cgroup(const char *text, Version version, char *path, size_t size)
{
    Piece rest = piece_of(text);
    Piece line;
    while (next_piece(&rest, '\n', &line)) {
        Piece id;
        Piece controllers;
        // Only the first two colons cut, so "4:memory:/a:b" keeps the path "/a:b". A path too long
        // for the buffer is passed over, not cut.
        if (!next_piece(&line, ':', &id) || !next_piece(&line, ':', &controllers) ||
            line.p == nullptr || line.n == 0 || line.p[0] != '/' || line.n >= size) {
            continue;
        }
        if (version == Version::v2 ? equals(id, "0") && controllers.n == 0
                                   : has_item(controllers, "memory")) {
            snprintf(path, size, "%.*s", static_cast<int>(line.n), line.p);
            return true;
        }
    }
    return false;
}

namespace
{

void unescape(const Piece &from, char *to, size_t size)
{
    const auto octal = [&](size_t i) { return from.p[i] >= '0' && from.p[i] <= '7'; };
    size_t n = 0;
    for (size_t i = 0; i < from.n && n + 1 < size; ++n) {
        // mountinfo writes a space as \040: 0 * 64 + 4 * 8 + 0 = 32.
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

} // namespace

// A line's fields: ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] -
// TYPE SOURCE SUPER-OPTIONS.
bool next_memory_mount(Piece *rest, Version version, Mount *mount)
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
        // The optional fields vary in number, so only the dash tells where the type is.
        while (!dash && next_piece(&line, ' ', &optional)) {
            dash = equals(optional, "-");
        }
        Piece type;
        Piece source;
        if (fields < 6 || !dash || !next_piece(&line, ' ', &type) ||
            !next_piece(&line, ' ', &source)) {
            continue;
        }
        // What is left of `line` is the super-options, where a v1 mount names its controllers.
        if (version == Version::v2 ? equals(type, "cgroup2")
                                   : equals(type, "cgroup") && has_item(line, "memory")) {
            unescape(field[3], mount->root, sizeof mount->root);
            unescape(field[4], mount->point, sizeof mount->point);
            return true;
        }
    }
    return false;
}

size_t steps_above(const char *path)
{
    size_t steps = 0;
    for (const char *at = strstr(path, "/.."); at != nullptr; at = strstr(at + 1, "/..")) {
        // Only a whole step counts: "/../a" has one, "/..a" none.
        if (at[3] == '\0' || at[3] == '/') {
            ++steps;
        }
    }
    return steps;
}

bool cgroup_folder(const Mount &mount, const char *path, char *folder, size_t size)
{
    if (steps_above(mount.root) > 0 || steps_above(path) > 0) {
        return false;
    }
    const char *rest = path;
    // With root "/a", the path "/a/b" leaves "/b" to follow the mount point, while "/ab" only
    // shares letters and is turned down.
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

} // namespace limits
