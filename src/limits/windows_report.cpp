// SPDX-License-Identifier: MIT
// The report of a Windows view: the job object's commit limits, this
// process's commit and the system's, each weighed by the rule, and their
// lines.  Windows charges each block's commit when it is asked for, so
// every limit here is one the heap meets.
#include "report.hpp"

#include <cinttypes>

namespace limits
{

void make_report(const WindowsView &view, WindowsReport *r)
{
    Verdict &verdict = r->verdict;
    if (view.wine[0] != '\0') {
        // Wine opens a program's files in its server, so even Wine's view
        // of /proc is the server's, not this process's: nothing here can
        // tell the Linux limits on Wine's own process.
        verdict.unless("the limits on Wine's own Linux process, which a Windows program cannot "
                       "see, end it first");
    }
    verdict.limit(view.process_limit, view.committed, heap_block_cost, Ending::refused,
                  "the process commit limit");
    verdict.limit(view.job_limit, view.committed, heap_block_cost, Ending::refused,
                  "the job commit limit");
    verdict.limit(view.commit_left, bytes_of(0), heap_block_cost, Ending::refused,
                  "the system commit limit");
}

void print_text(FILE *out, const WindowsView &view, const WindowsReport &r)
{
    fprintf(out, "process commit limit (job object): ");
    print_amount(out, view.process_limit);
    fprintf(out, view.in_job ? "\n" : "; this process is in no job\n");
    fprintf(out, "job commit limit (job object): ");
    print_amount(out, view.job_limit);
    if (view.in_job && view.job_limit.kind == Kind::bytes) {
        fprintf(out, "; the job had committed at most ");
        print_amount(out, bytes_of(view.job_peak));
        fprintf(out, " by now");
    }
    fprintf(out, "\ncommitted by this process: ");
    print_amount(out, view.committed);
    fprintf(out, "\n");
    if (view.commit_left.kind == Kind::unknown) {
        fprintf(out, "system commit left: ");
        print_amount(out, view.commit_left);
        fprintf(out, "\n");
    } else {
        fprintf(out, "system commit left (commit limit less commit charge): ");
        print_amount(out, view.commit_left);
        fprintf(out, ", of ");
        print_amount(out, bytes_of(view.commit_limit));
        fprintf(out, "\nphysical memory available: ");
        print_amount(out, bytes_of(view.physical_available));
        fprintf(out, "\n");
    }
    if (view.wine[0] != '\0') {
        fprintf(out,
                "Wine %s: the limits on Wine's own Linux process (its address space "
                "cap, its cgroup) are not seen by a Windows program\n",
                view.wine);
    }
    char line[end_size];
    format_end(r.verdict, line, sizeof line);
    fprintf(out, "%s\n", line);
}

} // namespace limits
