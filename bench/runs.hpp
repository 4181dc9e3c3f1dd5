// SPDX-License-Identifier: MIT
// Runs: each program started under the benchmark's cap, its lines timed and
// its memory sampled, and nothing worked out from them yet.
#pragma once

#include "probe.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench
{

using harness::block_mib;
using harness::mebibyte;

constexpr std::size_t blocks = 6;
constexpr double pause_s = std::chrono::duration<double>(harness::pause).count();
constexpr std::size_t peer_mib = blocks * block_mib;
// Every run, the probe's, the loops' and the peer's, meets this
// address-space cap: room for the C runtime, and `blocks` blocks.
constexpr std::size_t cap_mib = harness::cap_for_blocks(blocks) / mebibyte;

// One way of starting the probe: which program, and the environment it
// runs in (a glibc tunable, for one).
struct Case {
    std::string key;   // its name in the JSON file
    std::string label; // its name in the table and the plots
    std::string path;
    std::vector<std::string> env;
    bool huge_pages; // the bound is for 4 KiB pages, and is not run beside it
    bool plotted;
};

struct Sample {
    double t; // seconds since the start
    double rss_mib;
};

struct ProbeRun {
    std::string label;
    std::vector<double> line_times;  // seconds since start, every line
    std::vector<double> figures_mib; // figure on each "Allocated" line
    std::vector<double> rss_at_line_mib;
    std::vector<Sample> samples;
    double cpu_s = 0; // user + system time of the whole run
    bool ended_normally = false;

    // Time between the (k-1)-th and the k-th line less the pause, k >= 2.
    double step_cost(std::size_t k) const;
    // All the run's fills: up to its last report, less the pauses.
    double fill_total() const;
};

// The two plain loops of fill_loop.
enum class Method { memset, populate };
const char *name_of(Method method);

struct LoopRun {
    std::vector<double> fills; // seconds, one per block; NaN when it failed
    double cpu_s;              // NaN when it failed
    std::string missing;       // why there are no figures, when there are none
};

// Called with the blocks reported so far, while a run goes on.
using OnBlock = std::function<void(std::size_t)>;

ProbeRun run_probe(const Case &probe, const OnBlock &on_block);
LoopRun run_loop(const std::string &fill_loop, Method method, std::size_t count,
                 const std::vector<std::string> &env, const OnBlock &on_block);
// The two ways the peer backs its memory: with 4 KiB pages (stress-ng
// otherwise gives each mapping advice picked at random, huge pages among
// it, so that its runs are of two kinds), or with huge pages.
enum class Pages { small, huge };

// Seconds until the peer holds peer_mib, NaN if it never does.
double run_peer(const std::string &stress_ng, Pages pages);
std::string peer_command(const std::string &stress_ng, Pages pages);

std::optional<std::string> on_path(const std::string &name);
std::string machine();

} // namespace bench
