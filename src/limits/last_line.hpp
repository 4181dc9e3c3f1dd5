// SPDX-License-Identifier: MIT
// heapfill-limits's last line, in every form it takes: written by the rule
// (rule.cpp), and read by every judge of a run against it (the harness's
// prediction.cpp, and through its tool the scripts and the guests).
#pragma once

namespace limits
{

// Who ends the run at a limit: the heap, refusing the next block; the
// kernel, killing heapfill as it writes one; or the kernel stopping it
// there for good, where a cgroup's OOM killer is off.
enum class Ending { refused, killed, paused };

namespace last_line
{

// How the line opens for each end, what follows the probe's line it
// quotes (none where the end comes before its first line), and then what
// ends the run.
struct Form {
    Ending ending;
    bool quotes_a_line;
    const char *opening;
    const char *after_quote;
};

constexpr Form forms[] = {
    {Ending::refused, true, "heapfill would end with \"", "\", status 0, by "},
    {Ending::killed, true, "heapfill would be killed after \"", "\", status 137, by "},
    {Ending::killed, false, "heapfill would be killed before its first line, status 137, by ", ""},
    {Ending::paused, true, "heapfill would be paused after \"",
     "\", not killed, with no status, by "},
    {Ending::paused, false,
     "heapfill would be paused before its first line, not killed, with no status, by ", ""},
};

// Where no end can be told, the line is this and why.
constexpr const char *untold = "heapfill's end cannot be told: ";
// What may follow the limit that ends it: that the room is so near a
// whole block that heapfill's own pages decide (the margin in MB between
// the two), and what could not be known, which may come first.
constexpr const char *edge_opening = "; the room is within ";
constexpr const char *edge_closing = "MB of a whole block, so it may be one block more or less";
constexpr const char *unless = "; unless ";
// What a limit that is there but not known is said to be.
constexpr const char *not_known = " is not known (";
constexpr const char *cgroup_limit = "the cgroup memory limit";
// The end by memory running out on the whole machine, which other
// processes move: never exact.
constexpr const char *memory_running_out =
    "the kernel running out of memory, which other processes move";

} // namespace last_line

} // namespace limits
