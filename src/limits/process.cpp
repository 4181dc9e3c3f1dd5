// SPDX-License-Identifier: MIT
#include "process.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace limits
{

namespace
{

// The kernel's flag of a kernel thread, in /proc/PID/stat (PF_KTHREAD).
constexpr uint64_t kernel_thread_flag = 0x00200000;

// The next word of `rest`, where words are parted by blanks.
bool next_word(Piece *rest, Piece *word)
{
    while (rest->p != nullptr && rest->n > 0 && (rest->p[0] == ' ' || rest->p[0] == '\t')) {
        *rest = Piece{rest->p + 1, rest->n - 1};
    }
    if (rest->p == nullptr || rest->n == 0) {
        return false;
    }
    size_t n = 0;
    while (n < rest->n && rest->p[n] != ' ' && rest->p[n] != '\t') {
        ++n;
    }
    *word = Piece{rest->p, n};
    *rest = Piece{rest->p + n, rest->n - n};
    return true;
}

// One figure of /proc/PID/limits: "unlimited", or a count.
bool limit_word(const Piece &word, Amount *a)
{
    uint64_t n = 0;
    if (equals(word, "unlimited")) {
        *a = unlimited();
        return true;
    }
    if (!parse_count(word, &n)) {
        return false;
    }
    *a = bytes_of(n);
    return true;
}

Rlimit own_rlimit(int resource)
{
    rlimit limit{};
    getrlimit(resource, &limit);
    const auto amount = [](rlim_t value) {
        return value == RLIM_INFINITY ? unlimited() : bytes_of(value);
    };
    return Rlimit{amount(limit.rlim_cur), amount(limit.rlim_max)};
}

} // namespace

// "PID (NAME) STATE PPID PGRP SESSION TTY TPGID FLAGS ...": the name may
// hold blanks and parentheses, so it ends at the last ')'.
bool parse_stat(const char *text, Stat *stat)
{
    const char *open = strchr(text, '(');
    const char *close = strrchr(text, ')');
    if (open == nullptr || close == nullptr || close < open) {
        return false;
    }
    const char *after = close + 1;
    const char *newline = strchr(after, '\n');
    Piece rest{after, newline != nullptr ? static_cast<size_t>(newline - after) : strlen(after)};
    Piece word;
    if (!next_word(&rest, &word) || word.n != 1) {
        return false;
    }
    const char state = word.p[0];
    for (int field = 0; field < 6; ++field) {
        if (!next_word(&rest, &word)) {
            return false;
        }
    }
    uint64_t flags = 0;
    if (!parse_count(word, &flags)) {
        return false;
    }
    snprintf(stat->name, sizeof stat->name, "%.*s", static_cast<int>(close - open - 1), open + 1);
    stat->state = state;
    stat->kernel_thread = (flags & kernel_thread_flag) != 0;
    return true;
}

// "Max address space   SOFT   HARD   bytes", under a line of headings.
Rlimit parse_rlimit(const char *text, const char *name, const char *path)
{
    Piece rest = piece_of(text);
    Piece line;
    const size_t length = strlen(name);
    while (next_piece(&rest, '\n', &line)) {
        if (line.n <= length || memcmp(line.p, name, length) != 0 || line.p[length] != ' ') {
            continue;
        }
        Piece words{line.p + length, line.n - length};
        Piece soft;
        Piece hard;
        Rlimit r;
        if (next_word(&words, &soft) && next_word(&words, &hard) && limit_word(soft, &r.soft) &&
            limit_word(hard, &r.hard)) {
            return r;
        }
        break;
    }
    Rlimit r;
    r.soft = r.hard = unknown("%.64s has no line \"%.32s\" as the kernel writes it", path, name);
    return r;
}

namespace
{

// The stat of the process open in `p`, or false, with why in `t`, where it
// cannot be read as the kernel writes it.
bool read_stat(const Process &p, Stat *stat, Text *t)
{
    char text[1024];
    char shown[48];
    snprintf(shown, sizeof shown, "%s/stat", p.path);
    *t = read_text_at(p.folder, "stat", shown, text, sizeof text);
    return t->read && parse_stat(t->text, stat);
}

// A zombie, or a process the kernel is taking down, holds no memory.
bool has_ended(const Stat &stat)
{
    return stat.state == 'Z' || stat.state == 'X';
}

} // namespace

Asked open_process(long pid, Process *p, char *why, size_t size)
{
    p->pid = pid;
    if (pid == 0) {
        // Itself it always asks about, with /proc or without.
        snprintf(p->path, sizeof p->path, "/proc/self");
        p->folder = AT_FDCWD;
        return Asked::yes;
    }
    snprintf(p->path, sizeof p->path, "/proc/%ld", pid);
    p->folder = open(p->path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (p->folder < 0) {
        if (errno == ENOENT) {
            snprintf(why, size, "no process %ld is seen here (there is no %s)", pid, p->path);
        } else {
            snprintf(why, size, "%s: %s", p->path, strerror(errno));
        }
        return Asked::gone;
    }
    Stat stat;
    Text t;
    if (!read_stat(*p, &stat, &t)) {
        snprintf(why, size, "process %ld cannot be read: %s", pid,
                 t.read ? "its stat is not as the kernel writes it" : t.why.why);
        return Asked::gone;
    }
    if (has_ended(stat)) {
        snprintf(why, size, "process %ld (%s) has ended: it is a zombie, which holds no memory",
                 pid, stat.name);
        return Asked::gone;
    }
    snprintf(p->name, sizeof p->name, "%s", stat.name);
    if (stat.kernel_thread) {
        snprintf(why, size,
                 "process %ld (%s) is a kernel thread, which has no memory limits of its own", pid,
                 stat.name);
        return Asked::kernel_thread;
    }
    return Asked::yes;
}

bool still_there(const Process &p)
{
    Stat stat;
    Text t;
    return read_stat(p, &stat, &t) && !has_ended(stat);
}

void close_process(Process *p)
{
    if (p->pid != 0 && p->folder >= 0) {
        close(p->folder);
        p->folder = -1;
    }
}

void read_view(const Process &p, LinuxView *view, ViewTexts *texts)
{
    view->pid = p.pid;
    view->walk_pid = p.pid != 0 ? p.pid : static_cast<long>(getpid());
    snprintf(view->name, sizeof view->name, "%s", p.name);
    char shown[48];
    snprintf(shown, sizeof shown, "%s/limits", p.path);
    if (p.pid == 0) {
        // Its own it asks of the kernel, which needs no /proc.
        view->address_space = own_rlimit(RLIMIT_AS);
        view->data = own_rlimit(RLIMIT_DATA);
    } else if (const Text limits =
                   read_text_at(p.folder, "limits", shown, texts->limits, sizeof texts->limits);
               limits.read) {
        view->address_space = parse_rlimit(limits.text, "Max address space", shown);
        view->data = parse_rlimit(limits.text, "Max data size", shown);
    } else {
        view->address_space = view->data = Rlimit{limits.why, limits.why};
    }
    snprintf(view->own_cgroup_path, sizeof view->own_cgroup_path, "%s/cgroup", p.path);
    // Its own folder is opened by its whole name, another's from its folder.
    view->own_cgroup =
        read_text_at(p.folder, p.pid == 0 ? view->own_cgroup_path : "cgroup", view->own_cgroup_path,
                     texts->own_cgroup, sizeof texts->own_cgroup);
    view->status = read_text("/proc/self/status", texts->status, sizeof texts->status);
    view->meminfo = read_text("/proc/meminfo", texts->meminfo, sizeof texts->meminfo);
    view->mountinfo = read_text("/proc/self/mountinfo", texts->mountinfo, sizeof texts->mountinfo);
    view->overcommit =
        read_text("/proc/sys/vm/overcommit_memory", texts->overcommit, sizeof texts->overcommit);
    view->swappiness =
        read_text("/proc/sys/vm/swappiness", texts->swappiness, sizeof texts->swappiness);
}

} // namespace limits
