// SPDX-License-Identifier: MIT
// Figures: medians, ratios and slopes worked out from the runs' raw times.
#pragma once

#include "runs.hpp"

#include <limits>
#include <string>
#include <vector>

namespace bench
{

// All that was run for one case, the loops beside its probe runs.
struct CaseRuns {
    std::vector<ProbeRun> probe;
    std::vector<LoopRun> plain; // the plain loop: fill_loop memset
    std::vector<LoopRun> bound; // the bound: fill_loop populate
    std::string bound_missing;  // why the bound was not run, if it was not
};

// What belongs to no case, run once or twice a round: one plain fill in a
// fresh process, and the peer's time to hold as much as the probe, with
// 4 KiB pages and with huge pages.
struct SharedRuns {
    std::vector<double> fresh_fills;
    std::vector<double> peer;
    std::vector<double> peer_huge;
};

// A figure that nothing worked out is missing (NaN), never 0: the report
// shows it as "-" and null.
constexpr double missing = std::numeric_limits<double>::quiet_NaN();

// The median of some runs' times, and how far they spread.
struct Spread {
    double median = missing, min = missing, max = missing;
};

// The median, the least and the most of `times`, missing where there are
// none.
Spread spread_of(std::vector<double> times);

struct SharedFigures {
    double fresh_fill = missing; // median of the fresh fills
    Spread peer;                 // the peer's times, with 4 KiB pages
    Spread peer_huge;            // and with huge pages
};

struct Figures {
    double interval_median = missing, interval_min = missing, interval_max = missing;
    double step_cost = missing;
    std::vector<double> step_costs;  // median at k, k = 1..blocks (k = 1: first line)
    std::vector<double> plain_fills; // median at k
    std::vector<double> bound_fills; // median at k, NaN without the bound
    std::vector<double> step_ratios; // against the plain loop, k >= 2
    double fill_ratio = missing;
    double fill_ratio_fresh = missing;
    double bound_ratio = missing;
    std::string bound_reason; // why bound_ratio is missing
    double fill_total = missing, fill_total_min = missing, fill_total_max = missing;
    double peer_ratio = missing;      // against the peer with 4 KiB pages
    double peer_huge_ratio = missing; // against the peer with huge pages
    double pause_overshoot = missing;
    double cpu_per_block_s = missing, cpu_ratio = missing;
    double rss_overhead_mib = missing;
    double fit_slope = missing, fit_residual = missing;
    bool all_runs_normal = true;
};

struct Results {
    SharedFigures shared;
    std::vector<Figures> cases; // in the order of the cases
    bool all_runs_normal;
};

// The median of the numbers that are not NaN; NaN when there are none.
double median(std::vector<double> v);

// Every figure of the benchmark, from all its runs.
Results figures_of(const SharedRuns &shared, const std::vector<CaseRuns> &cases);

} // namespace bench
