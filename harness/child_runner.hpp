// SPDX-License-Identifier: MIT
// Starting a probe as a child process under an address-space cap and
// reading back everything it does: each line with the moment it arrived,
// standard error, how it ended and how much memory it held at its peak.
#pragma once

#include "memory_budget.hpp"
#include "probe.hpp"

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace harness
{

// Where the child's stdout goes; broken_pipe is a pipe whose reader has
// already gone, as in `heapfill | head -0`.
enum class Stdout { pipe, file, dev_full, closed, broken_pipe };

struct Line {
    std::string text; // without its newline
    std::chrono::steady_clock::time_point arrived;
    // How long the child had waited for a CPU by then (see Result).
    std::chrono::steady_clock::duration waited_for_cpu{};
};

struct Options {
    std::vector<std::string> argv;      // argv[0] is the program's path
    std::vector<std::string> extra_env; // NAME=VALUE, added to ours or in place of ours
    std::size_t address_space_cap = 0;  // RLIMIT_AS in bytes; 0 is refused
    // The most the child may hold, which it takes from the tests' memory
    // budget before it starts (and gives back when it has ended): its cap,
    // unless something else holds it to less (a cgroup's limit, say).
    std::size_t holds = 0;
    Stdout out = Stdout::pipe;
    std::string out_path; // for Stdout::file
    // Called for every complete line read from a piped stdout, with the
    // child's pid, while the child goes on running.
    std::function<void(pid_t, const Line &)> on_line;
    // A probe that reports more lines than this, or runs for longer than
    // time_limit, is killed with all it started: one whose heap never
    // refuses would otherwise run until the machine is full, and one that
    // never meets its cap until the test runner gives up.
    std::size_t line_limit = 1000;
    std::chrono::milliseconds time_limit{std::chrono::seconds(120)};
    // A piped run that writes no line for longer than this, from its start
    // or from its last line, has hung there, and is killed saying after
    // which line; zero waits for the time limit.  Like the time limit, it is
    // the child's own time, the time it waited for a CPU left out.
    std::chrono::milliseconds silence_limit{0};
    // Called every tick_ms while the child runs (and at each read), for
    // watching it between its lines.
    std::function<void(pid_t)> on_tick;
    int tick_ms = 10;
    // A cgroup's cgroup.procs file: the child moves itself into that cgroup
    // between fork and exec, so the probe runs under its limits from its
    // first instruction.  A child that cannot join exits with status 125.
    std::string cgroup_procs;
    // Where the child's monotonic clock stands ahead of ours: the child
    // starts in a time namespace of its own, with this offset (Linux 5.6 and
    // later, as root); zero leaves it in ours.
    std::chrono::nanoseconds monotonic_offset{0};
    // heapfill-limits, as this run starts it: run first, right before the
    // program, under the same cap, cgroup and environment, its report kept
    // in the result to be judged against how the run ended (judge_run, in
    // prediction.hpp).
    std::vector<std::string> predicted_by;
};

// Whether a child can be given a monotonic clock of its own here.
bool can_shift_monotonic_clock();

// The child runs in a process group of its own (its pid is the group's
// id): a limit ends it and everything it started (a program traced by
// strace, say) together.
struct Result {
    std::string out; // all of stdout, when piped
    std::vector<Line> lines;
    std::string err;
    int status = 0; // as from waitpid
    rusage usage{};
    std::string limit_reached; // why the child was killed, if a limit did it
    // When the child was started, and when it had ended: both its streams
    // closed, as they are once it has exited.
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point ended;
    // How long the child and what it started were ready to run but waited
    // for a CPU, as the kernel counts it: on a machine busier than its
    // cores, how much later than on an idle one everything came.
    std::chrono::steady_clock::duration waited_for_cpu{};
    // What heapfill-limits printed, run first (Options::predicted_by).
    std::string prediction;

    bool exited_with(int code) const;
    bool killed_by(int signal) const;
    std::size_t peak_rss_bytes() const;
    std::string describe() const; // for failure messages
};

// Why a run under an address-space cap of `cap` bytes cannot be made here
// (no child can be given a cap above this process's hard limit, ulimit
// -Hv), or nothing where it can.
std::string cap_not_allowed(std::size_t cap);

// A cap of `wanted` bytes, or the most that can be made here where that is
// less: for a run the cap only guards (a compiler's, say), not one whose
// figure a test judges.
std::size_t cap_within(std::size_t wanted);

// Runs it: a run whose cap cannot be made here throws std::runtime_error,
// saying so (cap_not_allowed).
Result run(const Options &options);

} // namespace harness
