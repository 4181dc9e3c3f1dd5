// SPDX-License-Identifier: MIT
// Figures: medians, ratios and slopes worked out from the runs' raw times.
#pragma once

#include "runs.hpp"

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
// fresh process, and the peer's time to hold as much as the probe.
struct SharedRuns {
    std::vector<double> fresh_fills;
    std::vector<double> peer;
};

struct SharedFigures {
    double fresh_fill; // median of the fresh fills
    double peer;       // median of the peer's times
};

struct Figures {
    double interval_median, interval_min, interval_max;
    double step_cost;
    std::vector<double> step_costs;  // median at k, k = 1..blocks (k = 1: first line)
    std::vector<double> plain_fills; // median at k
    std::vector<double> bound_fills; // median at k, NaN without the bound
    std::vector<double> step_ratios; // against the plain loop, k >= 2
    double fill_ratio;
    double fill_ratio_fresh;
    double bound_ratio;
    std::string bound_reason; // why bound_ratio is missing
    double fill_total;
    double peer_ratio;
    double pause_overshoot;
    double cpu_per_block_s, cpu_ratio;
    double rss_overhead_mib;
    double fit_slope, fit_residual;
    bool all_runs_normal;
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
