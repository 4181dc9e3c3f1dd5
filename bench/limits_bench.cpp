// SPDX-License-Identifier: MIT
//
// What heapfill-limits takes to answer: asked about itself, as JSON, and
// from outside about another process (--pid of a sleep this starts, and
// ends by its pid), each way `runs` times, its time from start to end.
// The median and the slowest of each, against the bound this holds them
// to (a report a user waits for, or a launcher runs before every job):
// it prints whether each is within it, and judges nothing.
//
//   limits_bench HEAPFILL_LIMITS

#include "child_runner.hpp"
#include "figures.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

constexpr int runs = 50;
constexpr double median_bound_ms = 50;
constexpr double slowest_bound_ms = 250;

double milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// `runs` runs of heapfill-limits with `args`: each one's time, or none
// where a run did not end as a report does.
std::vector<double> times_of(const std::string &program, const std::vector<std::string> &args)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        harness::Options options;
        options.argv = {program};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.address_space_cap = harness::cap_for_blocks(1);
        options.holds = harness::limits_holds;
        options.line_limit = 200;
        const harness::Result r = harness::run(options);
        if (!r.exited_with(0)) {
            fprintf(stderr, "limits_bench: %s\n", r.describe().c_str());
            return {};
        }
        times.push_back(milliseconds(r.ended - r.started));
    }
    return times;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: limits_bench HEAPFILL_LIMITS\n");
        return 2;
    }
    const pid_t other = fork();
    if (other == 0) {
        execl("/bin/sleep", "sleep", "600", static_cast<char *>(nullptr));
        _exit(127);
    }
    const std::string pid = std::to_string(other);
    struct Way {
        const char *what;
        std::vector<std::string> args;
    };
    const Way ways[] = {
        {"itself", {}},
        {"itself, as JSON", {"--json"}},
        {"another process (--pid)", {"--pid", pid}},
        {"another process, as JSON", {"--pid", pid, "--json"}},
    };
    printf("heapfill-limits, %d runs each way: median and slowest, against %.0f ms and %.0f ms\n",
           runs, median_bound_ms, slowest_bound_ms);
    bool within = true;
    for (const Way &way : ways) {
        const bench::Spread s = bench::spread_of(times_of(argv[1], way.args));
        const bool held = s.median <= median_bound_ms && s.max <= slowest_bound_ms;
        within = within && held;
        printf("  %-26s %6.1f ms %6.1f ms  %s\n", way.what, s.median, s.max,
               held ? "within its bound" : "PAST ITS BOUND");
    }
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    printf("%s\n", within ? "every way within its bound" : "some way past its bound");
    return 0;
}
