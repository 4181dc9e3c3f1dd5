// SPDX-License-Identifier: MIT
#include "prediction.hpp"

#include "commands.hpp"
#include "last_line.hpp"
#include "mounts.hpp"

#include <signal.h>

namespace harness
{

namespace
{

// What the judge holds a run to where heapfill-limits said it could not be
// exact: the room near a block's edge, memory running out (which other
// processes move), or an end that holds unless something comes first.
using limits::last_line::edge_closing;
using limits::last_line::memory_running_out;
using limits::last_line::unless;
// What heapfill-limits says where the cgroups are there but no mount
// shows them.
const std::string cgroup_not_known =
    std::string(limits::last_line::cgroup_limit) + limits::last_line::not_known;

RunEnd run_end_of(limits::Ending ending)
{
    switch (ending) {
    case limits::Ending::refused:
        return RunEnd::refused;
    case limits::Ending::killed:
        return RunEnd::killed;
    case limits::Ending::paused:
        break;
    }
    return RunEnd::paused;
}

std::string last_line_of(std::string text)
{
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text.substr(text.rfind('\n') + 1);
}

const char *name_of(RunEnd end)
{
    switch (end) {
    case RunEnd::refused:
        return "the heap refused, status 0";
    case RunEnd::killed:
        return "killed by the kernel";
    case RunEnd::paused:
        return "paused by the kernel";
    case RunEnd::other:
        break;
    }
    return "neither refused, killed by the kernel nor paused";
}

// Whether a run that ended so, its last line `last`, ended as heapfill-
// limits's `line`, of the form `form`, says; or where `kind_only`, in the
// same kind of end.
bool ends_so(const limits::last_line::Form &form, const std::string &line, RunEnd end,
             const std::string &last, bool kind_only)
{
    if (run_end_of(form.ending) != end) {
        return false;
    }
    if (kind_only) {
        return true;
    }
    if (!form.quotes_a_line) {
        return last.empty();
    }
    const std::string opening = form.opening;
    const auto quote = line.find(form.after_quote, opening.size());
    return !last.empty() && quote != std::string::npos &&
           line.substr(opening.size(), quote - opening.size()) == last;
}

} // namespace

Hidden hidden_here()
{
    const std::string mounts = read_file("/proc/self/mountinfo");
    const std::string own = read_file("/proc/self/cgroup");
    char path[limits::path_size];
    for (const limits::Version version : {limits::Version::v1, limits::Version::v2}) {
        limits::Mount mount;
        limits::Piece rest = limits::piece_of(mounts.c_str());
        if (limits::next_memory_mount(&rest, version, &mount)) {
            return Hidden{};
        }
    }
    const bool in_one =
        limits::parse_own_cgroup(own.c_str(), limits::Version::v1, path, sizeof path) ||
        limits::parse_own_cgroup(own.c_str(), limits::Version::v2, path, sizeof path);
    return Hidden{in_one};
}

Judgement judge_prediction(const std::string &said, RunEnd end, const std::string &last,
                           bool kind_only, Hidden hidden)
{
    Judgement j;
    std::string line = last_line_of(said);
    const std::string why = "heapfill-limits said: " + line + "; the run: " + name_of(end) +
                            (last.empty() ? ", with no line" : ", its last line " + last);
    if ((line.find(edge_closing) != std::string::npos ||
         line.find(memory_running_out) != std::string::npos) &&
        !kind_only) {
        j.miss = "heapfill-limits could not be exact: " + why;
        return j;
    }
    const auto unless_at = line.find(unless);
    if (unless_at != std::string::npos && kind_only) {
        line.erase(unless_at);
    } else if (unless_at != std::string::npos) {
        const std::string condition = line.substr(unless_at + std::string(unless).size());
        if (!hidden.cgroups || condition.rfind(cgroup_not_known, 0) != 0) {
            j.miss = "heapfill-limits could not be exact: " + why;
            return j;
        }
        j.unjudged = "the run was judged as if this did not hold, which the test cannot see "
                     "either: " +
                     condition;
        line.erase(unless_at);
    }
    for (const limits::last_line::Form &form : limits::last_line::forms) {
        if (line.rfind(form.opening, 0) == 0) {
            j.miss =
                ends_so(form, line, end, last, kind_only) ? "" : "the run did not end so: " + why;
            return j;
        }
    }
    j.miss = "heapfill-limits could not tell: " + why;
    return j;
}

Judgement judge_run(const Result &r, const std::string &out, RunEnd end)
{
    // Where heapfill-limits found the machine's free memory less than any
    // limit the test set, the run meets whatever other processes leave it
    // then, which no test sets: it is not held to that word.
    if (last_line_of(r.prediction).find(memory_running_out) != std::string::npos) {
        Judgement j;
        j.unjudged = "heapfill-limits foretold an end by the machine's memory running out, "
                     "before the test's own limit, and other processes move that: " +
                     last_line_of(r.prediction);
        return j;
    }
    return judge_prediction(r.prediction, end, last_line_of(out), false, hidden_here());
}

Judgement judge_run(const Result &r, const std::string &out)
{
    RunEnd end = RunEnd::other;
    if (r.exited_with(0)) {
        end = RunEnd::refused;
    } else if (r.killed_by(SIGKILL) && r.limit_reached.empty()) {
        end = RunEnd::killed;
    }
    Judgement j = judge_run(r, out, end);
    if (!r.limit_reached.empty() && !j.miss.empty()) {
        j.miss = "the run was stopped by the test (" + r.limit_reached + "): " + j.miss;
    }
    if (!j.miss.empty()) {
        j.miss += "\n" + r.describe();
    }
    return j;
}

} // namespace harness
