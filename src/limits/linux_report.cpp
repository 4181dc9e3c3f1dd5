// SPDX-License-Identifier: MIT
// The report of a Linux view: the rlimits, the cgroups, the overcommit
// mode and the memory left, each weighed by the rule, and their lines.
#include "report.hpp"

#include <cinttypes>

namespace limits
{

namespace
{

// How the run would end by each rlimit.
void weigh_rlimits(const LinuxView &view, LinuxReport *r)
{
    // The initializers go by position. The short text is the JSON's "what", the one naming both
    // ulimit and RLIMIT opens the text line, and the one starting with "the" is quoted in the
    // verdict. The last, empty one is the use, filled in by the loop.
    r->rlimits[0] = RlimitLimit{"address space",
                                "address space (ulimit -v, RLIMIT_AS)",
                                "the address space limit (ulimit -v)",
                                "RLIMIT_AS",
                                "VmSize",
                                view.address_space,
                                {}};
    r->rlimits[1] = RlimitLimit{"data size",
                                "data size (ulimit -d, RLIMIT_DATA)",
                                "the data size limit (ulimit -d)",
                                "RLIMIT_DATA",
                                "VmData",
                                view.data,
                                {}};
    for (RlimitLimit &l : r->rlimits) {
        // /proc gives these sizes in kB, hence the 1024.
        l.used = field_of(view.status, "/proc/self/status", l.use, 1024);
        // The soft limit is the one the kernel enforces; the hard one only bounds how far the soft
        // may be raised, so it is reported and not weighed. Past the soft limit a request for
        // memory fails, which the heap sees as a refusal.
        r->verdict.limit(l.limit.soft, l.used, heap_block_cost, Ending::refused, l.name);
    }
}

// The walk up the cgroups this view shows, from its texts.
void walk(const LinuxView &view, Cgroups *c)
{
    const Amount swap_free = field_of(view.meminfo, "/proc/meminfo", "SwapFree", 1024);
    // The walk needs both texts: one says which cgroup, the other where it is mounted. The reason
    // goes to the limit and to the room alike, since the printed line shows the first and the
    // verdict asks the second. Where both are missing, the cgroup's reason is given.
    if (!view.own_cgroup.read || !view.mountinfo.read) {
        c->tightest.limit = c->room =
            view.own_cgroup.read ? view.mountinfo.why : view.own_cgroup.why;
        return;
    }
    WalkFrom from;
    // Swap that could not be read is passed on as none, so it adds no room that nothing vouches
    // for.
    from.swap_free = swap_free.kind == Kind::bytes ? swap_free.bytes : 0;
    // An unread file still passes its reason on, so the walk can tell unknown from a number.
    from.vm_swappiness = view.swappiness.read
                             ? parse_limit(view.swappiness.text, "/proc/sys/vm/swappiness")
                             : view.swappiness.why;
    from.own = view.own_cgroup.text;
    from.mounts = view.mountinfo.text;
    from.own_path = view.own_cgroup_path;
    from.pid = view.walk_pid;
    walk_cgroups(c, from);
}

// Whether the view hides cgroups above its top that may set less than
// what it shows: nothing in a cgroup v2 view tells, nor in a v1 view whose
// memory.stat does not.
bool may_set_less_above(const Cgroups &c)
{
    return c.hidden_above && !c.set_above && !c.none_less_above;
}

// How the run would end by the cgroups' limit, and what the view hides.
void weigh_cgroups(const LinuxView &view, LinuxReport *r)
{
    Cgroups &c = r->cgroups;
    walk(view, &c);
    Verdict &v = r->verdict;
    // With an unknown room there is no end here to put a condition on; not_known below says all
    // there is to say.
    if (c.room.kind != Kind::unknown && may_set_less_above(c)) {
        // A container is most often held by the cgroup it was placed
        // under, which it cannot see: it may set less than its own, or a
        // limit where it has none.
        char what[320];
        // At most 15 + 256 + 20 + 7 = 298 characters, so the path's cap keeps the whole sentence
        // within the buffer.
        snprintf(what, sizeof what, "a cgroup above %.256s, hidden here, sets %s", c.top,
                 c.room.kind == Kind::bytes ? "less" : "a limit");
        v.unless(what);
    }
    // An unlimited room passes both branches: it ends nothing, and leaves only the condition added
    // above.
    if (c.room.kind == Kind::unknown) {
        v.not_known(last_line::cgroup_limit, c.room);
    } else if (c.room.kind == Kind::bytes) {
        const bool paused = c.tightest.oom_killer_off;
        // A cgroup is charged when pages are written, not when a block is asked for. So the cost
        // is the charged one and the end is a kill or a pause, never a refusal.
        End e =
            end_within(c.room.bytes, charged_block_cost, paused ? Ending::paused : Ending::killed);
        snprintf(e.because, sizeof e.because, "%s of %.256s%s", last_line::cgroup_limit, c.set_by,
                 paused ? ", whose OOM killer is off (memory.oom_control)" : "");
        v.consider(e);
    }
}

void weigh_overcommit(const LinuxView &view, LinuxReport *r)
{
    Overcommit &o = r->overcommit;
    // Only strict mode has a commit limit. Set before the early returns, so the JSON report has a
    // figure here in the other modes too.
    o.commit_left = unlimited();
    uint64_t mode = 0;
    // The text is parsed only if it was read, and only 0, 1 and 2 are modes: a "3" is reported as
    // unknown, with the text quoted.
    if (!view.overcommit.read || !parse_count(piece_of(view.overcommit.text), &mode) || mode > 2) {
        o.mode = view.overcommit.read ? unknown("/proc/sys/vm/overcommit_memory holds \"%.20s\"",
                                                view.overcommit.text)
                                      : view.overcommit.why;
        r->verdict.not_known("the overcommit mode", o.mode);
        return;
    }
    // A mode is no size, but as an Amount it can also be unknown with a reason; print_overcommit
    // takes the number back out of `bytes`.
    o.mode = bytes_of(mode);
    if (mode == 2) {
        const Amount limit = field_of(view.meminfo, "/proc/meminfo", "CommitLimit", 1024);
        const Amount committed = field_of(view.meminfo, "/proc/meminfo", "Committed_AS", 1024);
        if (limit.kind != Kind::bytes || committed.kind != Kind::bytes) {
            // If both are missing, the limit's reason is the one given.
            o.commit_left = limit.kind != Kind::bytes ? limit : committed;
            r->verdict.not_known("the commit left", o.commit_left);
            return;
        }
        o.commit_left = bytes_of(left_after(limit.bytes, committed.bytes));
        End e = end_within(o.commit_left.bytes, heap_block_cost, Ending::refused);
        snprintf(e.because, sizeof e.because, "strict overcommit (vm.overcommit_memory=2)");
        r->verdict.consider(e);
        return;
    }
    const Amount total = field_of(view.meminfo, "/proc/meminfo", "MemTotal", 1024);
    const Amount swap_total = field_of(view.meminfo, "/proc/meminfo", "SwapTotal", 1024);
    // The heuristic is weighed against all memory and swap, not what is free, so it refuses the
    // first block or none: the room is therefore given as 0. Where a total is unknown nothing is
    // added to the verdict, and mode 1 adds no end at all.
    if (mode == 0 && total.kind == Kind::bytes && swap_total.kind == Kind::bytes &&
        total.bytes + swap_total.bytes < heap_block_cost) {
        End e = end_within(0, heap_block_cost, Ending::refused);
        snprintf(e.because, sizeof e.because,
                 "the heuristic overcommit: a block is larger than memory and swap");
        r->verdict.consider(e);
    }
}

void weigh_memory(const LinuxView &view, LinuxReport *r)
{
    r->available = field_of(view.meminfo, "/proc/meminfo", "MemAvailable", 1024);
    r->swap_free = field_of(view.meminfo, "/proc/meminfo", "SwapFree", 1024);
    // One figure alone would understate the room, so both must be known before an end is weighed.
    if (r->available.kind != Kind::bytes || r->swap_free.kind != Kind::bytes) {
        r->verdict.not_known("the memory available",
                             r->available.kind != Kind::bytes ? r->available : r->swap_free);
        return;
    }
    // The heap's pages can go to swap once memory is short, so the two add up to one room. It runs
    // out as pages are written, hence the charged cost and the kill.
    End e = end_within(r->available.bytes + r->swap_free.bytes, charged_block_cost, Ending::killed);
    snprintf(e.because, sizeof e.because, "%s", last_line::memory_running_out);
    // Set before the verdict weighs this end, as other processes move its figures.
    e.machine_wide = true;
    r->verdict.consider(e);
}

void print_rlimits(FILE *out, const LinuxReport &r)
{
    for (const RlimitLimit &l : r.rlimits) {
        fprintf(out, "%s: soft ", l.label);
        print_amount(out, l.limit.soft);
        fprintf(out, ", hard ");
        print_amount(out, l.limit.hard);
        fprintf(out, "; this process uses ");
        print_amount(out, l.used);
        fprintf(out, "\n");
    }
}

// The line of the limit that leaves the least room: what it leaves, the
// OOM killer of the cgroup that sets it where it is off, and what the view
// hides.
void print_cgroup_limit(FILE *out, const Cgroups &c)
{
    const Cgroup &t = c.tightest;
    fprintf(out, "cgroup memory limit");
    if (c.limit_file != nullptr) {
        fprintf(out, " (%s)", c.limit_file);
    }
    fprintf(out, ": ");
    print_amount(out, t.limit);
    // What follows describes the cgroup that sets the limit, so it is left out where there is none
    // or it is unknown.
    if (t.limit.kind == Kind::bytes) {
        fprintf(out, ", set by %s%s; it uses ", c.set_by,
                c.set_above ? " (memory.stat's hierarchical_memory_limit)" : "");
        print_amount(out, t.used);
        // The division rounds down: 2.9MB of file pages print as 2MB. A limit set above this view
        // also counts use that the view cannot show, which the added words admit.
        fprintf(out,
                " now%s, of which %" PRIu64 "MB file pages it can give back; swap it may use: ",
                c.set_above ? " as far as this view shows" : "", t.cache / mebibyte);
        print_amount(out, c.swap);
        if (c.no_swap_because[0] != '\0') {
            fprintf(out, ", none as %s: the cgroup's reclaim swaps nothing then",
                    c.no_swap_because);
        }
        if (t.oom_killer_off) {
            fprintf(out, "; its OOM killer is off (memory.oom_control): at the limit the kernel "
                         "pauses the process");
        }
    }
    // At most one of these is said. Neither is where the limit was set above and memory.stat does
    // not rule out less, as the line has then already named where the limit comes from.
    if (c.room.kind != Kind::unknown && c.hidden_above && c.none_less_above) {
        fprintf(out,
                "; cgroups above %s are hidden here, and none of them sets less "
                "(memory.stat's hierarchical_memory_limit)",
                c.top);
    } else if (c.room.kind != Kind::unknown && may_set_less_above(c)) {
        fprintf(out, "; cgroups above %s are hidden here and may set less", c.top);
    }
    if (c.named_from[0] != '\0') {
        fprintf(out, "; cgroups %s", c.named_from);
    }
    fprintf(out, "\n");
}

void print_cgroups(FILE *out, const Cgroups &c)
{
    print_cgroup_limit(out, c);
    if (c.found && c.version == Version::v2) {
        fprintf(out, "cgroup throttle (memory.high): ");
        print_amount(out, c.high);
        // Passing memory.high slows a run and does not end it, so weigh_cgroups leaves it out of
        // the verdict and it appears only here and in the JSON.
        if (c.high.kind == Kind::bytes) {
            fprintf(out, ", set by %s: past it a run is slowed, not stopped", c.high_by);
        }
        fprintf(out, "\n");
    }
}

void print_overcommit(FILE *out, const Overcommit &o)
{
    fprintf(out, "overcommit (vm.overcommit_memory): ");
    if (o.mode.kind != Kind::bytes) {
        print_amount(out, o.mode);
    } else if (o.mode.bytes == 2) {
        fprintf(out, "2, strict: commit left ");
        print_amount(out, o.commit_left);
        // The explanation belongs to a figure that was worked out; an unknown one stands without
        // it.
        if (o.commit_left.kind == Kind::bytes) {
            fprintf(out, ", CommitLimit less Committed_AS, which other processes move");
        }
    } else {
        // Only 0 and 1 get here, since weigh_overcommit makes a mode above 2 unknown.
        fprintf(out, "%" PRIu64 ", %s", o.mode.bytes,
                o.mode.bytes == 1 ? "always: the heap never refuses"
                                  : "heuristic: the heap refuses only a block larger than memory "
                                    "and swap together");
    }
    fprintf(out, "\n");
}

} // namespace

// Each step fills its own figures and adds its ends, conditions and unknowns to the one verdict
// they share. Nothing here clears that verdict, so `r` must be fresh: used again, it would still
// weigh the earlier view.
void make_report(const LinuxView &view, LinuxReport *r)
{
    weigh_rlimits(view, r);
    weigh_cgroups(view, r);
    weigh_overcommit(view, r);
    weigh_memory(view, r);
}

void print_text(FILE *out, const LinuxView &view, const LinuxReport &r)
{
    if (view.pid != 0) {
        fprintf(out,
                "process %ld (%s), as this reader sees it; this process's own use stands in "
                "for heapfill's\n",
                view.pid, view.name);
    }
    print_rlimits(out, r);
    print_cgroups(out, r.cgroups);
    print_overcommit(out, r.overcommit);
    fprintf(out, "memory available (MemAvailable): ");
    print_amount(out, r.available);
    fprintf(out, "\nswap free (SwapFree): ");
    print_amount(out, r.swap_free);
    // The verdict must stay the last line, with nothing printed after it: the JSON's "lines" and
    // the readers of the last line count on its place.
    char line[end_size];
    format_end(r.verdict, line, sizeof line);
    fprintf(out, "\n%s\n", line);
}

} // namespace limits
