// SPDX-License-Identifier: MIT
#include "prediction.hpp"

#include <signal.h>

#include <fstream>

namespace harness
{

namespace
{

// How heapfill-limits's last line begins for each way a run can end, and
// what follows a quoted line; what it adds where it cannot be exact.
struct Form {
    RunEnd end;
    const char *opening;
    const char *after_quote; // nullptr: no line is quoted (an end before any)
};

const Form forms[] = {
    {RunEnd::refused, "heapfill would end with \"", "\", status 0, by "},
    {RunEnd::killed, "heapfill would be killed after \"", "\", status 137, by "},
    {RunEnd::killed, "heapfill would be killed before its first line, status 137, by ", nullptr},
    {RunEnd::paused, "heapfill would be paused after \"", "\", not killed, with no status, by "},
    {RunEnd::paused,
     "heapfill would be paused before its first line, not killed, with no status, by ", nullptr},
};
constexpr const char *edge_phrase = "may be one block more or less";
constexpr const char *unless_phrase = "; unless ";
// What heapfill-limits says where the cgroups are there but no mount
// shows them.
constexpr const char *cgroup_not_known = "the cgroup memory limit is not known (";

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
bool ends_so(const Form &form, const std::string &line, RunEnd end, const std::string &last,
             bool kind_only)
{
    if (form.end != end) {
        return false;
    }
    if (kind_only) {
        return true;
    }
    if (form.after_quote == nullptr) {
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
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        if (line.find(" - cgroup ") != std::string::npos ||
            line.find(" - cgroup2 ") != std::string::npos) {
            return Hidden{};
        }
    }
    std::ifstream own("/proc/self/cgroup");
    for (std::string line; std::getline(own, line);) {
        if (line.rfind("0::", 0) == 0 || line.find(":memory:") != std::string::npos ||
            line.find(",memory") != std::string::npos ||
            line.find("memory,") != std::string::npos) {
            return Hidden{true};
        }
    }
    return Hidden{};
}

Judgement judge_prediction(const std::string &said, RunEnd end, const std::string &last,
                           bool kind_only, Hidden hidden)
{
    Judgement j;
    std::string line = last_line_of(said);
    const std::string why = "heapfill-limits said: " + line + "; the run: " + name_of(end) +
                            (last.empty() ? ", with no line" : ", its last line " + last);
    if (line.find(edge_phrase) != std::string::npos && !kind_only) {
        j.miss = "heapfill-limits could not be exact: " + why;
        return j;
    }
    const auto unless = line.find(unless_phrase);
    if (unless != std::string::npos && kind_only) {
        line.erase(unless);
    } else if (unless != std::string::npos) {
        const std::string condition = line.substr(unless + std::string(unless_phrase).size());
        if (!hidden.cgroups || condition.rfind(cgroup_not_known, 0) != 0) {
            j.miss = "heapfill-limits could not be exact: " + why;
            return j;
        }
        j.unjudged = "the run was judged as if this did not hold, which the test cannot see "
                     "either: " +
                     condition;
        line.erase(unless);
    }
    for (const Form &form : forms) {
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
