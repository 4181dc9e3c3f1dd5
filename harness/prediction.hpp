// SPDX-License-Identifier: MIT
// The one judge of a run against heapfill-limits's last line, from the
// report it gave run the same way right before the run: every C++ test
// calls it, and the scripts and the guests' runners through the tool made
// of it (prediction_judge).
#pragma once

#include "child_runner.hpp"

#include <string>

namespace harness
{

// How a run ended, as its test saw it.
enum class RunEnd {
    refused, // it ended by itself with status 0, its last line the refusal
    killed,  // SIGKILL, from the kernel: the test did not send it
    paused,  // it stopped for good mid-block, and its test then ended it
    other,   // anything else: another status or signal, or the test's limits
};

struct Judgement {
    // Why the run did not end as foretold, or empty where it did.
    std::string miss;
    // What could not be judged, where heapfill-limits said the end holds
    // unless something the environment hides from it (and from the test)
    // comes first: for the list of what was left out.
    std::string unjudged;
};

// What the environment hides from heapfill-limits, as the test finds it
// for itself: a memory cgroup that no mount of a cgroup file system
// shows (a chroot with no /sys/fs/cgroup, say).
struct Hidden {
    bool cgroups = false;
};

// This machine's, as this process sees it.
Hidden hidden_here();

// The run, whose last line is `last` ("" where it printed none) and which
// ended so, against the last line of heapfill-limits's report `said`: its
// line and its kind of end exactly; or where `kind_only`, only whether the
// heap refused, the kernel killed or paused it, whatever heapfill-limits
// adds.  Else an end that heapfill-limits says may be a block more or
// less, or cannot be told, is a miss; one that holds "unless" what
// `hidden` says the environment hides is judged without it, and what was
// not judged is said.
Judgement judge_prediction(const std::string &said, RunEnd end, const std::string &last,
                           bool kind_only = false, Hidden hidden = {});

// A run of the harness's own, run with heapfill-limits before it
// (Options::predicted_by), judged so on this machine: its stdout `out`,
// where it went to a file; its end as the runner saw it, where the test
// did not stop it itself (a test that ended a paused run says so in
// `end`).  Where heapfill-limits foretold an end by the machine's memory
// running out, which other processes move, it is not judged, and says so
// (unjudged): a test sets a limit of its own, and the machine's free
// memory is no expectation a test may hold a run to.
Judgement judge_run(const Result &r, const std::string &out);
Judgement judge_run(const Result &r, const std::string &out, RunEnd end);

} // namespace harness
