// SPDX-License-Identifier: MIT
// The report of a Linux view: the rlimits, the cgroups, the overcommit
// mode and the memory left, each a line or two, and the last line.
#include "cgroups.hpp"
#include "report.hpp"
#include "rule.hpp"

#include <cinttypes>

namespace limits
{

namespace
{

void report_rlimits(FILE *out, const LinuxView &view, Verdict *v)
{
    struct Row {
        const Rlimit &limit;
        const char *label;
        const char *name;
        const char *use; // its line in /proc/self/status
    };
    const Row rows[] = {
        {view.address_space, "address space (ulimit -v, RLIMIT_AS)",
         "the address space limit (ulimit -v)", "VmSize"},
        {view.data, "data size (ulimit -d, RLIMIT_DATA)", "the data size limit (ulimit -d)",
         "VmData"},
    };
    for (const Row &r : rows) {
        const Amount used = field_of(view.status, "/proc/self/status", r.use, 1024);
        fprintf(out, "%s: soft ", r.label);
        print_amount(out, r.limit.soft);
        fprintf(out, ", hard ");
        print_amount(out, r.limit.hard);
        fprintf(out, "; this process uses ");
        print_amount(out, used);
        fprintf(out, "\n");
        v->limit(r.limit.soft, used, heap_block_cost, Ending::refused, r.name);
    }
}

// The walk up the cgroups this process's view shows, from its texts.
void walk(const LinuxView &view, Cgroups *c)
{
    const Amount swap_free = field_of(view.meminfo, "/proc/meminfo", "SwapFree", 1024);
    if (!view.own_cgroup.read || !view.mountinfo.read) {
        c->tightest.limit = c->tightest.room =
            view.own_cgroup.read ? view.mountinfo.why : view.own_cgroup.why;
        return;
    }
    WalkFrom from;
    from.swap_free = swap_free.kind == Kind::bytes ? swap_free.bytes : 0;
    from.vm_swappiness = view.swappiness.read
                             ? parse_limit(view.swappiness.text, "/proc/sys/vm/swappiness")
                             : view.swappiness.why;
    from.own = view.own_cgroup.text;
    from.mounts = view.mountinfo.text;
    walk_cgroups(c, from);
}

// The line of the limit that leaves the least room: what it leaves, the
// OOM killer of the cgroup that sets it where it is off, and what the view
// hides.
void print_cgroup_limit(FILE *out, const Cgroups &c)
{
    const Level &t = c.tightest;
    fprintf(out, "cgroup memory limit%s: ",
            !c.found ? ""
            : c.v2   ? " (memory.max)"
                     : " (memory.limit_in_bytes)");
    print_amount(out, t.limit);
    if (t.limit.kind == Kind::bytes) {
        fprintf(out, ", set by %s%s; it uses ", c.set_by,
                c.set_above ? " (memory.stat's hierarchical_memory_limit)" : "");
        print_amount(out, t.used);
        fprintf(out,
                " now%s, of which %" PRIu64 "MB file pages it can give back; swap it may use: ",
                c.set_above ? " as far as this view shows" : "", t.cache / mebibyte);
        print_amount(out, t.swap);
        if (c.no_swap_because[0] != '\0') {
            fprintf(out, ", none as %s: the cgroup's reclaim swaps nothing then",
                    c.no_swap_because);
        }
        if (t.oom_killer_off) {
            fprintf(out, "; its OOM killer is off (memory.oom_control): at the limit the kernel "
                         "pauses the process");
        }
    }
    if (t.room.kind != Kind::unknown && c.hidden_above && c.none_less_above) {
        fprintf(out,
                "; cgroups above %s are hidden here, and none of them sets less "
                "(memory.stat's hierarchical_memory_limit)",
                c.top);
    } else if (t.room.kind != Kind::unknown && c.hidden_above && !c.set_above) {
        fprintf(out, "; cgroups above %s are hidden here and may set less", c.top);
    }
    fprintf(out, "\n");
}

// How the run would end by the cgroups' limit, and what the view hides.
void consider_cgroups(const Cgroups &c, Verdict *v)
{
    const Level &t = c.tightest;
    if (t.room.kind == Kind::unlimited && c.hidden_above && !c.none_less_above) {
        // A container with no limit of its own is most often held by the
        // cgroup it was placed under, which it cannot see.
        char what[320];
        snprintf(what, sizeof what, "a cgroup above %.256s, hidden here, sets a limit", c.top);
        v->unless(what);
    }
    if (t.room.kind == Kind::unknown) {
        v->not_known("the cgroup memory limit", t.room);
    } else if (t.room.kind == Kind::bytes) {
        End e = end_within(t.room.bytes, charged_block_cost,
                           t.oom_killer_off ? Ending::paused : Ending::killed);
        snprintf(e.because, sizeof e.because, "the cgroup memory limit of %.256s%s", c.set_by,
                 t.oom_killer_off ? ", whose OOM killer is off (memory.oom_control)" : "");
        v->consider(e);
    }
}

// The cgroup memory limit that leaves the least room, and cgroup v2's
// throttle.
void report_cgroups(FILE *out, const LinuxView &view, Verdict *v)
{
    Cgroups c;
    walk(view, &c);
    print_cgroup_limit(out, c);
    consider_cgroups(c, v);
    if (c.v2) {
        fprintf(out, "cgroup throttle (memory.high): ");
        print_amount(out, c.high);
        if (c.high.kind == Kind::bytes) {
            fprintf(out, ", set by %s: past it a run is slowed, not stopped", c.high_by);
        }
        fprintf(out, "\n");
    }
}

void report_overcommit(FILE *out, const LinuxView &view, Verdict *v)
{
    uint64_t mode = 0;
    fprintf(out, "overcommit (vm.overcommit_memory): ");
    if (!view.overcommit.read || !parse_count(piece_of(view.overcommit.text), &mode) || mode > 2) {
        const Amount why =
            view.overcommit.read
                ? unknown("/proc/sys/vm/overcommit_memory holds \"%.20s\"", view.overcommit.text)
                : view.overcommit.why;
        print_amount(out, why);
        fprintf(out, "\n");
        v->not_known("the overcommit mode", why);
        return;
    }
    if (mode == 2) {
        const Amount limit = field_of(view.meminfo, "/proc/meminfo", "CommitLimit", 1024);
        const Amount committed = field_of(view.meminfo, "/proc/meminfo", "Committed_AS", 1024);
        fprintf(out, "2, strict: commit left ");
        if (limit.kind != Kind::bytes || committed.kind != Kind::bytes) {
            const Amount &missing = limit.kind != Kind::bytes ? limit : committed;
            print_amount(out, missing);
            fprintf(out, "\n");
            v->not_known("the commit left", missing);
            return;
        }
        const uint64_t left = left_after(limit.bytes, committed.bytes);
        fprintf(out,
                "%" PRIu64 " bytes (%" PRIu64 "MB), CommitLimit less Committed_AS, which other "
                "processes move\n",
                left, left / mebibyte);
        End e = end_within(left, heap_block_cost, Ending::refused);
        snprintf(e.because, sizeof e.because, "strict overcommit (vm.overcommit_memory=2)");
        v->consider(e);
        return;
    }
    fprintf(out, "%" PRIu64 ", %s\n", mode,
            mode == 1 ? "always: the heap never refuses"
                      : "heuristic: the heap refuses only a block larger than memory and swap "
                        "together");
    const Amount total = field_of(view.meminfo, "/proc/meminfo", "MemTotal", 1024);
    const Amount swap_total = field_of(view.meminfo, "/proc/meminfo", "SwapTotal", 1024);
    if (mode == 0 && total.kind == Kind::bytes && swap_total.kind == Kind::bytes &&
        total.bytes + swap_total.bytes < heap_block_cost) {
        End e = end_within(0, heap_block_cost, Ending::refused);
        snprintf(e.because, sizeof e.because,
                 "the heuristic overcommit: a block is larger than memory and swap");
        v->consider(e);
    }
}

void report_memory(FILE *out, const LinuxView &view, Verdict *v)
{
    const Amount available = field_of(view.meminfo, "/proc/meminfo", "MemAvailable", 1024);
    const Amount swap_free = field_of(view.meminfo, "/proc/meminfo", "SwapFree", 1024);
    fprintf(out, "memory available (MemAvailable): ");
    print_amount(out, available);
    fprintf(out, "\nswap free (SwapFree): ");
    print_amount(out, swap_free);
    fprintf(out, "\n");
    if (available.kind != Kind::bytes || swap_free.kind != Kind::bytes) {
        v->not_known("the memory available", available.kind != Kind::bytes ? available : swap_free);
        return;
    }
    // Other processes, and the file pages the kernel keeps, move this one:
    // it is never exact.
    End e = end_within(available.bytes + swap_free.bytes, charged_block_cost, Ending::killed);
    snprintf(e.because, sizeof e.because,
             "the kernel running out of memory, which other processes move");
    e.near_edge = true;
    e.machine_wide = true;
    v->consider(e);
}

} // namespace

void report(FILE *out, const LinuxView &view)
{
    Verdict verdict;
    report_rlimits(out, view, &verdict);
    report_cgroups(out, view, &verdict);
    report_overcommit(out, view, &verdict);
    report_memory(out, view, &verdict);
    print_end(out, verdict);
}

} // namespace limits
