// SPDX-License-Identifier: MIT
// heapfill-limits: name every limit that stands between this process and
// the memory it could fill, and say how heapfill, started the same way
// right after it, would end.
//
// The rule from a limit to heapfill's last line, the same as the manual's:
// a limit leaves some room, what it allows less what is already used
// against it; heapfill takes 500 MiB blocks until the room is gone, and
// each block costs a little more than itself (see block_cost).  A limit
// the heap meets (an rlimit, strict overcommit, a Windows commit or job
// limit) ends it with "Malloc failed at NMB" and status 0; one the kernel
// meets while a block is being written (a cgroup's limit, memory running
// out) kills it after "Allocated: NMB", status 137.  The limit with the
// least room ends the run; of a refusal and a kill after as many blocks,
// the refusal comes first.  This process is measured in place of
// heapfill: it starts the same way and is about its size, and whatever
// room is within edge_margin of a whole block is said to be so, because
// then heapfill's own few pages decide.
//
// It takes no block, reads only small files, and always ends with status
// 0: what it cannot find out it says, and why.

#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{

constexpr uint64_t block_size = 524288000; // heapfill's block: 500 MiB
constexpr uint64_t mebibyte = 1048576;
// What heapfill has and this program may lack, or the other way round: its
// own pages, stack and loader's, an emulator's share of them.
constexpr uint64_t edge_margin = 16 * mebibyte;
// No machine holds this much: a cgroup v1 file says "no limit" with a
// number just below 2^63, and any larger number is no limit either.
constexpr uint64_t no_limit_from = uint64_t{1} << 62;
constexpr const char *program = HEAPFILL_PROGRAM;
constexpr const char *version = HEAPFILL_VERSION;

enum class Kind { bytes, unlimited, unknown };

// An amount of memory, or that there is no limit, or why it is not known.
struct Amount {
    Kind kind = Kind::unknown;
    uint64_t bytes = 0;
    char why[384] = "";
};

Amount bytes_of(uint64_t bytes)
{
    Amount a;
    a.kind = bytes >= no_limit_from ? Kind::unlimited : Kind::bytes;
    a.bytes = bytes;
    return a;
}

Amount unlimited()
{
    Amount a;
    a.kind = Kind::unlimited;
    return a;
}

// Why an amount is not known.  A C-style variadic function, because only
// such a one has its format checked against its arguments by the compiler.
#ifdef __GNUC__
__attribute__((format(printf, 1, 2)))
#endif
Amount
unknown(const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
    Amount a;
    va_list args;
    va_start(args, format);
    vsnprintf(a.why, sizeof a.why, format, args);
    va_end(args);
    return a;
}

void print_amount(const Amount &a)
{
    if (a.kind == Kind::bytes) {
        printf("%" PRIu64 " bytes (%" PRIu64 "MB)", a.bytes, a.bytes / mebibyte);
    } else if (a.kind == Kind::unlimited) {
        printf("unlimited");
    } else {
        printf("unknown (%s)", a.why);
    }
}

// How the run would end by one limit: after how many blocks, and whether
// the heap refuses the next one or the kernel kills heapfill writing it.
struct End {
    bool known = false;
    bool refused = false;   // else killed
    bool near_edge = false; // within edge_margin of one block more or less
    uint64_t blocks = 0;
    char because[320] = "";
};

// The blocks that fit in `room`, each costing block_cost, and whether a
// few pages more or less of heapfill's own would change that.
End end_within(uint64_t room, uint64_t block_cost, bool refused)
{
    End e;
    e.known = true;
    e.refused = refused;
    e.blocks = room / block_cost;
    const uint64_t rest = room % block_cost;
    e.near_edge = rest < edge_margin || block_cost - rest < edge_margin;
    return e;
}

// The end that comes first: fewer blocks, and at as many blocks a refusal,
// which comes before the next block is written.
bool sooner(const End &a, const End &b)
{
    if (!b.known) {
        return a.known;
    }
    return a.known && (a.blocks < b.blocks || (a.blocks == b.blocks && a.refused && !b.refused));
}

void print_end(const End &end, const char *unknown_because)
{
    if (!end.known) {
        printf("heapfill's end cannot be told: %s\n", unknown_because);
        return;
    }
    const uint64_t mib = end.blocks * block_size / mebibyte;
    if (end.refused) {
        printf("heapfill would end with \"Malloc failed at %" PRIu64 "MB\", status 0", mib);
    } else if (end.blocks == 0) {
        printf("heapfill would be killed before its first line, status 137");
    } else {
        printf("heapfill would be killed after \"Allocated: %" PRIu64 "MB\", status 137", mib);
    }
    printf(", by %s", end.because);
    if (end.near_edge) {
        printf("; the room is within %" PRIu64 "MB of a whole block, so it may be one block"
               " more or less",
               edge_margin / mebibyte);
    }
    if (unknown_because[0] != '\0') {
        printf("; unless %s", unknown_because);
    }
    printf("\n");
}

// Text of the files read here.  None of them is large (mountinfo is the
// largest, a line a mount), and one cut short says so.
constexpr size_t text_size = size_t{256} * 1024;
// A path as Linux bounds it, and a file in a folder of that length.
constexpr size_t path_size = 4096;
constexpr size_t file_path_size = path_size + 32;

} // namespace

#ifdef _WIN32
// GetProcessMemoryInfo from kernel32 itself, where Windows 7 and later
// have it, so that the program links against nothing else.
#define PSAPI_VERSION 2
#include <windows.h>

#include <psapi.h>

namespace
{

// Windows charges each block's commit when it is asked for, so every limit
// here is one the heap meets.  A block costs its size and the heap's
// header page.
constexpr uint64_t block_cost = block_size + 4096;

void report()
{
    End first;
    char unknown_because[256] = "";

    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    const Amount committed =
        GetProcessMemoryInfo(GetCurrentProcess(),
                             reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                             sizeof counters)
            ? bytes_of(counters.PrivateUsage)
            : unknown("GetProcessMemoryInfo failed, error %lu", GetLastError());

    BOOL in_job = FALSE;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    Amount process_limit = unlimited();
    Amount job_limit = unlimited();
    if (!IsProcessInJob(GetCurrentProcess(), nullptr, &in_job)) {
        process_limit = job_limit = unknown("IsProcessInJob failed, error %lu", GetLastError());
    } else if (in_job && !QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation,
                                                    &job, sizeof job, nullptr)) {
        process_limit = job_limit =
            unknown("QueryInformationJobObject failed, error %lu", GetLastError());
    } else if (in_job) {
        if ((job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0) {
            process_limit = bytes_of(job.ProcessMemoryLimit);
        }
        if ((job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0) {
            job_limit = bytes_of(job.JobMemoryLimit);
        }
    }

    printf("process commit limit (job object): ");
    print_amount(process_limit);
    printf(in_job ? "\n" : "; this process is in no job\n");
    printf("job commit limit (job object): ");
    print_amount(job_limit);
    if (in_job && job_limit.kind == Kind::bytes) {
        printf("; the job had committed at most %" PRIu64 " bytes (%" PRIu64 "MB) by now",
               static_cast<uint64_t>(job.PeakJobMemoryUsed),
               static_cast<uint64_t>(job.PeakJobMemoryUsed) / mebibyte);
    }
    printf("\n");
    printf("committed by this process: ");
    print_amount(committed);
    printf("\n");

    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    Amount commit_left;
    if (GlobalMemoryStatusEx(&status)) {
        commit_left = bytes_of(status.ullAvailPageFile);
        printf("system commit left (commit limit less commit charge): ");
        print_amount(commit_left);
        printf(", of %" PRIu64 " bytes (%" PRIu64 "MB)\n", status.ullTotalPageFile,
               status.ullTotalPageFile / mebibyte);
        printf("physical memory available: %" PRIu64 " bytes (%" PRIu64 "MB)\n",
               status.ullAvailPhys, status.ullAvailPhys / mebibyte);
    } else {
        commit_left = unknown("GlobalMemoryStatusEx failed, error %lu", GetLastError());
        printf("system commit left: ");
        print_amount(commit_left);
        printf("\n");
    }

    const auto consider = [&](const Amount &limit, const Amount &used, const char *name) {
        if (limit.kind == Kind::unknown || used.kind == Kind::unknown) {
            snprintf(unknown_because, sizeof unknown_because, "the %s is not known", name);
            return;
        }
        if (limit.kind == Kind::unlimited) {
            return;
        }
        const uint64_t room = limit.bytes > used.bytes ? limit.bytes - used.bytes : 0;
        End e = end_within(room, block_cost, true);
        snprintf(e.because, sizeof e.because, "the %s", name);
        if (sooner(e, first)) {
            first = e;
        }
    };
    consider(process_limit, committed, "process commit limit");
    consider(job_limit, committed, "job commit limit");
    consider(commit_left, bytes_of(0), "system commit limit");
    print_end(first, unknown_because);
}

} // namespace
#else
#include <sys/resource.h>

#include <cerrno>

namespace
{

// Under an rlimit a block costs its size and the page malloc puts in front
// of it.  Charged to a cgroup, it also costs its page tables: 8 bytes for
// every 4 KiB page, rounded up here.
constexpr uint64_t mapped_block_cost = block_size + 4096;
constexpr uint64_t charged_block_cost = block_size + block_size / 512;

// The whole of a small file, or why it could not be read (and the error,
// if the system gave one).
bool read_text(const char *path, char *text, size_t size, Amount *why, int *error = nullptr)
{
    int failure = 0;
    size_t got = 0;
    FILE *file = fopen(path, "re");
    if (file == nullptr) {
        failure = errno;
    } else {
        got = fread(text, 1, size - 1, file);
        failure = ferror(file) != 0 ? errno : 0;
        fclose(file);
    }
    text[got] = '\0';
    if (error != nullptr) {
        *error = failure;
    }
    if (failure != 0) {
        *why = unknown("%.128s: %s", path, strerror(failure));
        return false;
    }
    if (got == size - 1) {
        *why = unknown("%.128s: longer than the %zu bytes read of it", path, size - 1);
        return false;
    }
    return true;
}

// A piece of a text, not NUL-terminated: a line, a field, an item.
struct Piece {
    const char *p = nullptr; // nullptr once nothing is left
    size_t n = 0;
};

Piece piece_of(const char *text)
{
    return Piece{text, strlen(text)};
}

// Splits off `rest` what comes before the next `separator` (all of it if
// there is none); false once nothing is left.
bool next_piece(Piece *rest, char separator, Piece *piece)
{
    if (rest->p == nullptr) {
        return false;
    }
    const auto *at = static_cast<const char *>(memchr(rest->p, separator, rest->n));
    if (at == nullptr) {
        *piece = *rest;
        *rest = Piece{};
    } else {
        *piece = Piece{rest->p, static_cast<size_t>(at - rest->p)};
        *rest = Piece{at + 1, rest->n - piece->n - 1};
    }
    return true;
}

bool equals(const Piece &piece, const char *word)
{
    return piece.p != nullptr && piece.n == strlen(word) && memcmp(piece.p, word, piece.n) == 0;
}

// Whether a comma-separated list holds `item`.
bool has_item(Piece list, const char *item)
{
    Piece each;
    while (next_piece(&list, ',', &each)) {
        if (equals(each, item)) {
            return true;
        }
    }
    return false;
}

// A decimal count, alone on the text but for blanks and a newline: its
// value, or false.  A count past 2^64 is held as the largest, which is no
// limit.
bool parse_count(Piece text, uint64_t *value)
{
    size_t i = 0;
    while (i < text.n && (text.p[i] == ' ' || text.p[i] == '\t')) {
        ++i;
    }
    const size_t first_digit = i;
    uint64_t n = 0;
    for (; i < text.n && text.p[i] >= '0' && text.p[i] <= '9'; ++i) {
        const auto digit = static_cast<uint64_t>(text.p[i] - '0');
        n = n > (UINT64_MAX - digit) / 10 ? UINT64_MAX : n * 10 + digit;
    }
    const bool any = i > first_digit;
    while (i < text.n && (text.p[i] == ' ' || text.p[i] == '\t' || text.p[i] == '\n')) {
        ++i;
    }
    *value = n;
    return any && i == text.n;
}

// A cgroup file's limit: "max", or a count of bytes.
Amount parse_limit(const char *text, const char *path)
{
    Piece rest = piece_of(text);
    Piece word;
    next_piece(&rest, '\n', &word);
    uint64_t n = 0;
    if (equals(word, "max") && (rest.p == nullptr || rest.n == 0)) {
        return unlimited();
    }
    if (!parse_count(piece_of(text), &n)) {
        return unknown("%.128s holds no limit: \"%.40s\"", path, text);
    }
    return bytes_of(n);
}

// The figure in bytes of a "Name:   N kB" line of /proc/meminfo or of a
// "name N" line of a cgroup's memory.stat (scale 1024 and 1).
bool parse_field(const char *text, const char *name, uint64_t scale, uint64_t *value)
{
    Piece rest = piece_of(text);
    Piece line;
    const size_t length = strlen(name);
    while (next_piece(&rest, '\n', &line)) {
        if (line.n <= length || memcmp(line.p, name, length) != 0 ||
            (line.p[length] != ':' && line.p[length] != ' ')) {
            continue;
        }
        Piece number{line.p + length + 1, line.n - length - 1};
        if (number.n >= 3 && memcmp(number.p + number.n - 3, " kB", 3) == 0) {
            number.n -= 3;
        }
        uint64_t count = 0;
        if (!parse_count(number, &count)) {
            return false;
        }
        *value = count > UINT64_MAX / scale ? UINT64_MAX : count * scale;
        return true;
    }
    return false;
}

// This process's cgroup in the memory hierarchy, from /proc/self/cgroup:
// the v1 line whose controllers include "memory" or cgroup v2's line
// "0::PATH".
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

struct Mount {
    char root[path_size];  // the part of the hierarchy it shows
    char point[path_size]; // where it is mounted
};

// The mount of the memory hierarchy in /proc/self/mountinfo: the cgroup2
// file system, or a v1 cgroup file system with the memory controller.  A
// line's fields: ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE
// SOURCE SUPER-OPTIONS.
bool parse_memory_mount(const char *text, bool v2, Mount *mount)
{
    Piece rest = piece_of(text);
    Piece line;
    while (next_piece(&rest, '\n', &line)) {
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

// The folder of cgroup `path` under `mount`, when the mount shows it.
bool cgroup_folder(const Mount &mount, const char *path, char *folder, size_t size)
{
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

// One file of a cgroup folder: its limit or usage, or unlimited where the
// folder has no such file (the root has no memory.max, a v1 kernel without
// swap accounting no memory.memsw.*).
Amount cgroup_value(const char *folder, const char *file, bool *present = nullptr)
{
    char path[file_path_size];
    snprintf(path, sizeof path, "%s/%s", folder, file);
    char text[128];
    Amount why;
    int error = 0;
    const bool read = read_text(path, text, sizeof text, &why, &error);
    if (present != nullptr) {
        *present = error != ENOENT;
    }
    if (!read) {
        return error == ENOENT ? unlimited() : why;
    }
    return parse_limit(text, path);
}

// What a cgroup holds that it gives back before anything is killed: its
// page cache.
uint64_t cgroup_cache(const char *folder, bool v2)
{
    char path[file_path_size];
    snprintf(path, sizeof path, "%s/memory.stat", folder);
    static char text[text_size];
    Amount why;
    uint64_t active = 0;
    uint64_t inactive = 0;
    if (!read_text(path, text, sizeof text, &why) ||
        !parse_field(text, v2 ? "active_file" : "total_active_file", 1, &active) ||
        !parse_field(text, v2 ? "inactive_file" : "total_inactive_file", 1, &inactive)) {
        return 0;
    }
    return active + inactive;
}

uint64_t less(uint64_t a, uint64_t b)
{
    return a > b ? a - b : 0;
}

uint64_t smaller(uint64_t a, uint64_t b)
{
    return a < b ? a : b;
}

// One cgroup's memory limit and what it leaves.
struct Level {
    Amount limit;
    Amount used;        // its usage now
    uint64_t cache = 0; // of which page cache
    Amount swap;        // the swap it may still use
    Amount room;        // what a process may still add before the kernel kills
};

// The swap a cgroup v1 cgroup may still use: v1 limits memory and swap
// together, and never more than the system's free swap.
Amount memsw_swap(const char *folder, uint64_t memory_room, uint64_t cache, uint64_t swap_free)
{
    const Amount both = cgroup_value(folder, "memory.memsw.limit_in_bytes");
    const Amount both_used = cgroup_value(folder, "memory.memsw.usage_in_bytes");
    if (both.kind == Kind::unknown || both_used.kind == Kind::unknown) {
        return both.kind == Kind::unknown ? both : both_used;
    }
    if (both.kind != Kind::bytes) {
        return bytes_of(swap_free);
    }
    const uint64_t both_room = less(both.bytes, less(both_used.bytes, cache));
    return bytes_of(smaller(less(both_room, memory_room), swap_free));
}

// One cgroup's limit and room, where it may use `swap_cap` of swap (cgroup
// v2; v1 says its own).
Level cgroup_level(const char *folder, bool v2, uint64_t swap_cap)
{
    Level l;
    l.limit = cgroup_value(folder, v2 ? "memory.max" : "memory.limit_in_bytes");
    l.room = l.limit;
    if (l.limit.kind != Kind::bytes) {
        return l;
    }
    l.used = cgroup_value(folder, v2 ? "memory.current" : "memory.usage_in_bytes");
    if (l.used.kind != Kind::bytes) {
        l.room = l.used.kind == Kind::unknown ? l.used : unknown("%.128s: no usage", folder);
        return l;
    }
    l.cache = cgroup_cache(folder, v2);
    const uint64_t memory_room = less(l.limit.bytes, less(l.used.bytes, l.cache));
    l.swap = v2 ? bytes_of(swap_cap) : memsw_swap(folder, memory_room, l.cache, swap_cap);
    l.room = l.swap.kind == Kind::unknown ? l.swap : bytes_of(memory_room + l.swap.bytes);
    return l;
}

struct Cgroups {
    bool found = false; // which hierarchy holds memory
    bool v2 = false;
    Level tightest; // the level that leaves the least room
    char set_by[path_size] = "";
    Amount high; // the lowest memory.high on the way up
    char high_by[path_size] = "";
    bool hidden_above = false; // the mount or a namespace hides the cgroups above
    char top[path_size] = "";
};

// This process's cgroup folder, from the texts of /proc/self/cgroup and
// /proc/self/mountinfo, or why it cannot be found.
Amount find_own_folder(Cgroups *c, const char *own, const char *mounts, char *folder, size_t size,
                       size_t *top_length)
{
    // Where memory is a v1 controller, the v2 hierarchy beside it (as
    // systemd mounts it, without memory) limits nothing.
    char path[path_size];
    const bool v1 = parse_own_cgroup(own, false, path, sizeof path);
    c->v2 = !v1 && parse_own_cgroup(own, true, path, sizeof path);
    if (!c->v2 && !v1) {
        return unknown("/proc/self/cgroup names no memory cgroup");
    }
    c->found = true;
    Mount mount{};
    if (!parse_memory_mount(mounts, c->v2, &mount)) {
        return unknown("this process is in cgroup %.128s, but no %s is mounted", path,
                       c->v2 ? "cgroup2 file system" : "cgroup v1 memory controller");
    }
    if (!cgroup_folder(mount, path, folder, size)) {
        return unknown("the memory cgroups mounted at %.64s show %.64s, which does not hold "
                       "this process's cgroup %.64s",
                       mount.point, mount.root, path);
    }
    c->hidden_above = strcmp(mount.root, "/") != 0;
    snprintf(c->top, sizeof c->top, "%s", mount.root);
    *top_length = strlen(mount.point);
    return unlimited();
}

// A cgroup as deep as no system makes them.
constexpr size_t max_depth = 256;

// The swap each cgroup from `start` up to the top may use, into caps (its
// own first): cgroup v2 holds a cgroup to its own memory.swap.max and to
// every one above it, and none to more than the swap free.
Amount swap_caps(const char *start, size_t top_length, uint64_t swap_free, uint64_t *caps)
{
    char folder[path_size];
    snprintf(folder, sizeof folder, "%s", start);
    size_t depth = 0;
    for (;; ++depth) {
        if (depth == max_depth) {
            return unknown("%.128s is more than %zu cgroups deep", start, max_depth);
        }
        const Amount max = cgroup_value(folder, "memory.swap.max");
        const Amount used = cgroup_value(folder, "memory.swap.current");
        if (max.kind == Kind::unknown || used.kind == Kind::unknown) {
            return max.kind == Kind::unknown ? max : used;
        }
        caps[depth] = max.kind == Kind::bytes ? less(max.bytes, used.bytes) : UINT64_MAX;
        if (folder[top_length] == '\0') {
            break;
        }
        *strrchr(folder + top_length, '/') = '\0';
    }
    uint64_t cap = swap_free;
    for (size_t i = depth + 1; i-- > 0;) {
        cap = smaller(cap, caps[i]);
        caps[i] = cap;
    }
    return unlimited();
}

// The limit that holds is the one that leaves the least room, on the way
// from this process's cgroup up to the top this process can see.
void walk_cgroups(Cgroups *c, uint64_t swap_free, const char *own, const char *mounts)
{
    char folder[path_size];
    size_t top_length = 0;
    const Amount found = find_own_folder(c, own, mounts, folder, sizeof folder, &top_length);
    c->tightest.limit = c->tightest.room = found;
    c->high = unlimited();
    if (found.kind == Kind::unknown) {
        return;
    }
    uint64_t caps[max_depth];
    const Amount swap = c->v2 ? swap_caps(folder, top_length, swap_free, caps) : unlimited();
    if (swap.kind == Kind::unknown) {
        c->tightest.limit = c->tightest.room = swap;
        return;
    }
    for (size_t depth = 0;; ++depth) {
        const bool at_top = folder[top_length] == '\0';
        const char *name = at_top ? "/" : folder + top_length;
        const Level level = cgroup_level(folder, c->v2, c->v2 ? caps[depth] : swap_free);
        if (level.room.kind == Kind::unknown) {
            c->tightest = level;
            return;
        }
        if (level.room.kind == Kind::bytes &&
            (c->tightest.room.kind != Kind::bytes || level.room.bytes < c->tightest.room.bytes)) {
            c->tightest = level;
            snprintf(c->set_by, sizeof c->set_by, "%s", name);
        }
        bool present = false;
        const Amount high = c->v2 ? cgroup_value(folder, "memory.high") : unlimited();
        if (high.kind == Kind::unknown ||
            (high.kind == Kind::bytes &&
             (c->high.kind != Kind::bytes || high.bytes < c->high.bytes))) {
            c->high = high;
            snprintf(c->high_by, sizeof c->high_by, "%s", name);
        }
        if (at_top) {
            // The real root has no memory.max: a top that has one is a
            // cgroup namespace's, with the cgroups that made it above it.
            cgroup_value(folder, "memory.max", &present);
            c->hidden_above = c->hidden_above || (c->v2 && present);
            return;
        }
        *strrchr(folder + top_length, '/') = '\0';
    }
}

Amount rlimit_amount(rlim_t value)
{
    return value == RLIM_INFINITY ? unlimited() : bytes_of(value);
}

// What the report has found so far: the end that comes first, and the
// first thing that could not be known.
struct Verdict {
    End first;
    char unknown_because[512] = "";

    void consider(const End &e)
    {
        if (sooner(e, first)) {
            first = e;
        }
    }

    void not_known(const char *what, const Amount &a)
    {
        if (unknown_because[0] == '\0') {
            snprintf(unknown_because, sizeof unknown_because, "%s is not known (%s)", what, a.why);
        }
    }

    void unless(const char *what)
    {
        if (unknown_because[0] == '\0') {
            snprintf(unknown_because, sizeof unknown_because, "%s", what);
        }
    }
};

// /proc/meminfo, read once.
struct Meminfo {
    char text[text_size];
    Amount why = unlimited();

    Amount field(const char *name) const
    {
        uint64_t bytes = 0;
        if (why.kind == Kind::unknown) {
            return why;
        }
        if (!parse_field(text, name, 1024, &bytes)) {
            return unknown("/proc/meminfo has no %s line", name);
        }
        return bytes_of(bytes);
    }
};

// What the report finds, too large for the stack, made once at start-up
// (a static object inside a function would need the C++ runtime's guards).
Meminfo meminfo;
Cgroups cgroups;
Verdict verdict;

void report_rlimits(Verdict *v)
{
    static char status[text_size];
    Amount status_why = unlimited();
    read_text("/proc/self/status", status, sizeof status, &status_why);
    struct Rlimit {
        int resource;
        const char *label;
        const char *name;
        const char *use; // its line in /proc/self/status
    };
    const Rlimit rlimits[] = {
        {RLIMIT_AS, "address space (ulimit -v, RLIMIT_AS)", "the address space limit (ulimit -v)",
         "VmSize"},
        {RLIMIT_DATA, "data size (ulimit -d, RLIMIT_DATA)", "the data size limit (ulimit -d)",
         "VmData"},
    };
    for (const Rlimit &r : rlimits) {
        rlimit limit{};
        getrlimit(r.resource, &limit);
        const Amount soft = rlimit_amount(limit.rlim_cur);
        uint64_t bytes = 0;
        const Amount used = status_why.kind == Kind::unknown ? status_why
                            : parse_field(status, r.use, 1024, &bytes)
                                ? bytes_of(bytes)
                                : unknown("/proc/self/status has no %s line", r.use);
        printf("%s: soft ", r.label);
        print_amount(soft);
        printf(", hard ");
        print_amount(rlimit_amount(limit.rlim_max));
        printf("; this process uses ");
        print_amount(used);
        printf("\n");
        if (soft.kind == Kind::bytes && used.kind == Kind::unknown) {
            char what[96];
            snprintf(what, sizeof what, "the room under %s", r.name);
            v->not_known(what, used);
        } else if (soft.kind == Kind::bytes) {
            End e = end_within(less(soft.bytes, used.bytes), mapped_block_cost, true);
            snprintf(e.because, sizeof e.because, "%s", r.name);
            v->consider(e);
        }
    }
}

void report_cgroups(Verdict *v, const Meminfo &meminfo)
{
    const Amount swap_free = meminfo.field("SwapFree");
    Cgroups &c = cgroups;
    static char own[text_size];
    static char mounts[text_size];
    Amount why = unlimited();
    if (read_text("/proc/self/cgroup", own, sizeof own, &why) &&
        read_text("/proc/self/mountinfo", mounts, sizeof mounts, &why)) {
        walk_cgroups(&c, swap_free.kind == Kind::bytes ? swap_free.bytes : 0, own, mounts);
    } else {
        c.tightest.limit = c.tightest.room = why;
    }
    const Level &t = c.tightest;
    printf("cgroup memory limit%s: ", !c.found ? ""
                                      : c.v2   ? " (memory.max)"
                                               : " (memory.limit_in_bytes)");
    print_amount(t.limit);
    if (t.limit.kind == Kind::bytes) {
        printf(", set by %s; it uses ", c.set_by);
        print_amount(t.used);
        printf(" now, of which %" PRIu64 "MB page cache; swap it may use: ", t.cache / mebibyte);
        print_amount(t.swap);
    }
    if (t.room.kind != Kind::unknown && c.hidden_above) {
        printf("; cgroups above %s are hidden here and may set less", c.top);
    }
    printf("\n");
    if (t.room.kind == Kind::unlimited && c.hidden_above) {
        // A container with no limit of its own is most often held by the
        // cgroup it was placed under, which it cannot see.
        char what[320];
        snprintf(what, sizeof what, "a cgroup above %.256s, hidden here, sets a limit", c.top);
        v->unless(what);
    }
    if (t.room.kind == Kind::unknown) {
        v->not_known("the cgroup memory limit", t.room);
    } else if (t.room.kind == Kind::bytes) {
        End e = end_within(t.room.bytes, charged_block_cost, false);
        snprintf(e.because, sizeof e.because, "the cgroup memory limit of %.256s", c.set_by);
        v->consider(e);
    }
    if (c.v2) {
        printf("cgroup throttle (memory.high): ");
        print_amount(c.high);
        if (c.high.kind == Kind::bytes) {
            printf(", set by %s: past it a run is slowed, not stopped", c.high_by);
        }
        printf("\n");
    }
}

void report_overcommit(Verdict *v, const Meminfo &meminfo)
{
    char text[32];
    Amount why = unlimited();
    uint64_t mode = 0;
    printf("overcommit (vm.overcommit_memory): ");
    if (!read_text("/proc/sys/vm/overcommit_memory", text, sizeof text, &why) ||
        !parse_count(piece_of(text), &mode) || mode > 2) {
        if (why.kind != Kind::unknown) {
            why = unknown("/proc/sys/vm/overcommit_memory holds \"%.20s\"", text);
        }
        print_amount(why);
        printf("\n");
        v->not_known("the overcommit mode", why);
        return;
    }
    if (mode == 2) {
        const Amount limit = meminfo.field("CommitLimit");
        const Amount committed = meminfo.field("Committed_AS");
        printf("2, strict: commit left ");
        if (limit.kind != Kind::bytes || committed.kind != Kind::bytes) {
            const Amount &missing = limit.kind != Kind::bytes ? limit : committed;
            print_amount(missing);
            printf("\n");
            v->not_known("the commit left", missing);
            return;
        }
        const uint64_t left = less(limit.bytes, committed.bytes);
        printf("%" PRIu64 " bytes (%" PRIu64 "MB), CommitLimit less Committed_AS, which other "
               "processes move\n",
               left, left / mebibyte);
        End e = end_within(left, mapped_block_cost, true);
        snprintf(e.because, sizeof e.because, "strict overcommit (vm.overcommit_memory=2)");
        v->consider(e);
        return;
    }
    printf("%" PRIu64 ", %s\n", mode,
           mode == 1 ? "always: the heap never refuses"
                     : "heuristic: the heap refuses only a block larger than memory and swap "
                       "together");
    const Amount total = meminfo.field("MemTotal");
    const Amount swap_total = meminfo.field("SwapTotal");
    if (mode == 0 && total.kind == Kind::bytes && swap_total.kind == Kind::bytes &&
        total.bytes + swap_total.bytes < mapped_block_cost) {
        End e = end_within(0, mapped_block_cost, true);
        snprintf(e.because, sizeof e.because,
                 "the heuristic overcommit: a block is larger than memory and swap");
        v->consider(e);
    }
}

void report_memory(Verdict *v, const Meminfo &meminfo)
{
    const Amount available = meminfo.field("MemAvailable");
    const Amount swap_free = meminfo.field("SwapFree");
    printf("memory available (MemAvailable): ");
    print_amount(available);
    printf("\nswap free (SwapFree): ");
    print_amount(swap_free);
    printf("\n");
    if (available.kind != Kind::bytes || swap_free.kind != Kind::bytes) {
        v->not_known("the memory available", available.kind != Kind::bytes ? available : swap_free);
        return;
    }
    // Other processes, and the page cache the kernel keeps, move this one:
    // it is never exact.
    End e = end_within(available.bytes + swap_free.bytes, charged_block_cost, false);
    snprintf(e.because, sizeof e.because,
             "the kernel running out of memory, which other processes move");
    e.near_edge = true;
    v->consider(e);
}

void report()
{
    read_text("/proc/meminfo", meminfo.text, sizeof meminfo.text, &meminfo.why);
    report_rlimits(&verdict);
    report_cgroups(&verdict, meminfo);
    report_overcommit(&verdict, meminfo);
    report_memory(&verdict, meminfo);
    print_end(verdict.first, verdict.unknown_because);
}

} // namespace
#endif

int main(int argc, char **argv)
{
    const char *first = argc > 1 ? argv[1] : "";
    if (strcmp(first, "--help") == 0 || strcmp(first, "-h") == 0 || strcmp(first, "/?") == 0) {
        printf("Usage: %s [--help | --version]\n"
               "Name every limit on this process's memory, and say how heapfill started\n"
               "the same way would end, and why.  It takes no block and changes nothing.\n"
               "Any other argument is ignored.\n"
               "The manual: man heapfill (on Windows, README.md beside the program).\n",
               program);
        return 0;
    }
    if (strcmp(first, "--version") == 0) {
        printf("%s %s\n", program, version);
        return 0;
    }
    report();
    return 0;
}
