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
    std::vector<LoopRun> plain; // fill_loop memset
    std::vector<LoopRun> limit; // fill_loop populate
    std::string limit_missing;  // why there is no populate loop, if there is none
};

struct Figures {
    double interval_median, interval_min, interval_max;
    double step_cost;
    std::vector<double> step_costs;  // median at k, k = 1..blocks (k = 1: first line)
    std::vector<double> plain_fills; // median at k
    std::vector<double> limit_fills; // median at k, NaN without the bound
    std::vector<double> step_ratios; // against the plain loop, k >= 2
    double fill_ratio;
    double fill_ratio_fresh;
    double limit_ratio;
    std::string limit_reason; // why limit_ratio is missing
    double fill_total;
    double peer_ratio;
    double pause_overshoot;
    double cpu_per_block_s, cpu_ratio;
    double rss_overhead_mib;
    double fit_slope, fit_residual;
    bool all_runs_normal;
};

// The median of the numbers that are not NaN; NaN when there are none.
double median(std::vector<double> v);

// Pools the runs of one case, against the loops run beside them, one fill
// in a fresh process and the peer's time.
Figures figures_of(const CaseRuns &runs, double fresh_fill, double peer);

} // namespace bench
