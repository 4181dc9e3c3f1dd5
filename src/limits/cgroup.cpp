// SPDX-License-Identifier: MIT
#include "cgroup.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace limits
{

// Picks the table of readers for a cgroup version and gives those readers their shared file
// access. Each helper joins folder and file name into a path first. A missing file is kept apart
// from an unreadable one, since only the first can mean no limit.
extern const Hierarchy cgroup_v1;
extern const Hierarchy cgroup_v2;

const Hierarchy &hierarchy_of(Version version)
{
    return version == Version::v2 ? cgroup_v2 : cgroup_v1;
}

Amount cgroup_value(const char *folder, const char *file, bool *present)
{
    char path[file_path_size];
    snprintf(path, sizeof path, "%s/%s", folder, file);
    char buffer[128];
    const Text t = read_text(path, buffer, sizeof buffer);
    // True for a file that exists but fails to read, too.
    if (present != nullptr) {
        *present = t.error != ENOENT;
    }
    if (t.read) {
        return parse_limit(t.text, path);
    }
    // Any other failure, such as EACCES, is passed on as its reason, because "unlimited" could
    // hide a real limit.
    if (t.error != ENOENT) {
        return t.why;
    }
    // A cgroup removed while it is read (its process ended, its container
    // stopped) has no files at all, which is not a limit of none.
    return access(folder, F_OK) == 0 ? unlimited() : unknown("%.128s: the cgroup is gone", folder);
}

// Tests existence only, so read permission is not needed.
bool has_file(const char *folder, const char *file)
{
    char path[file_path_size];
    snprintf(path, sizeof path, "%s/%s", folder, file);
    return access(path, F_OK) == 0;
}

Text read_memory_stat(const char *folder, char *buffer, size_t size)
{
    char path[file_path_size];
    snprintf(path, sizeof path, "%s/memory.stat", folder);
    return read_text(path, buffer, size);
}

uint64_t file_pages(const Text &stat, const char *active, const char *inactive)
{
    uint64_t on = 0;
    uint64_t off = 0;
    // Both lines must parse: active 300 without inactive gives 0, not 300.
    if (!stat.read || !parse_field(stat.text, active, 1, &on) ||
        !parse_field(stat.text, inactive, 1, &off)) {
        return 0;
    }
    return on + off;
}

} // namespace limits
