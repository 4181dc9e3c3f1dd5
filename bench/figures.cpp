// SPDX-License-Identifier: MIT
#include "figures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

namespace bench
{

namespace
{

double smallest(const std::vector<double> &v)
{
    return v.empty() ? std::nan("") : *std::min_element(v.begin(), v.end());
}

double largest(const std::vector<double> &v)
{
    return v.empty() ? std::nan("") : *std::max_element(v.begin(), v.end());
}

// The median of the times that are not NaN, and the least and the most of
// them.

// The median at each block k of a loop's k-th fill.
std::vector<double> fills_at_each_block(const std::vector<LoopRun> &loops)
{
    std::vector<double> medians;
    for (std::size_t k = 1; k <= blocks; ++k) {
        std::vector<double> at_k;
        at_k.reserve(loops.size());
        for (const auto &loop : loops) {
            at_k.push_back(loop.fills[k - 1]);
        }
        medians.push_back(median(at_k));
    }
    return medians;
}

// Step k of the probe against fill k of a loop, over k = 2..blocks.  The
// first step is left out: the probe's first line also carries its
// process's start-up, which the loop's own timing does not.
std::vector<double> ratios_from_second_block(const std::vector<double> &step_costs,
                                             const std::vector<double> &fills)
{
    std::vector<double> ratios;
    for (std::size_t k = 2; k <= blocks; ++k) {
        ratios.push_back(step_costs[k - 1] / fills[k - 1]);
    }
    return ratios;
}

// The median at each block k of the probe's k-th step (k = 1: its first
// line, start-up included), over the runs that ended normally.
std::vector<double> steps_at_each_block(const std::vector<ProbeRun> &probe)
{
    std::vector<double> medians;
    for (std::size_t k = 1; k <= blocks; ++k) {
        std::vector<double> probe_k;
        for (const auto &p : probe) {
            if (p.ended_normally) {
                probe_k.push_back(k == 1 ? p.line_times[0] : p.step_cost(k));
            }
        }
        medians.push_back(median(probe_k));
    }
    return medians;
}

// The probe against the kernel's bound, or why there is no such figure.
void bound_figures(const CaseRuns &runs, Figures &f)
{
    f.bound_fills = fills_at_each_block(runs.bound);
    f.bound_ratio = median(ratios_from_second_block(f.step_costs, f.bound_fills));
    f.bound_reason = runs.bound_missing;
    for (const auto &loop : runs.bound) {
        if (f.bound_reason.empty() && !loop.missing.empty()) {
            f.bound_reason = loop.missing;
        }
    }
    if (std::isnan(f.bound_ratio) && f.bound_reason.empty()) {
        f.bound_reason = "no run of the bound filled every block";
    }
    if (!std::isnan(f.bound_ratio) && !f.bound_reason.empty()) {
        // Some runs of the bound failed: a figure from the others would hide
        // it, so the bound is reported missing, with the reason.
        f.bound_ratio = std::nan("");
    }
}

// Least-squares line through (x, y): its slope and the RMS of what is left.
std::pair<double, double> line_fit(const std::vector<std::pair<double, double>> &points)
{
    const auto n = static_cast<double>(points.size());
    double sx = 0;
    double sy = 0;
    double sxx = 0;
    double sxy = 0;
    for (const auto &[x, y] : points) {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / n;
    double squares = 0;
    for (const auto &[x, y] : points) {
        const double e = y - (intercept + slope * x);
        squares += e * e;
    }
    return {slope, std::sqrt(squares / n)};
}

} // namespace

Spread spread_of(std::vector<double> times)
{
    times.erase(std::remove_if(times.begin(), times.end(), [](double t) { return std::isnan(t); }),
                times.end());
    return {median(times), smallest(times), largest(times)};
}

double median(std::vector<double> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    if (v.empty()) {
        return std::nan("");
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

namespace
{

// One case's runs, against what every case was run beside.
Figures case_figures(const CaseRuns &runs, const SharedFigures &shared)
{
    Figures f;
    std::vector<double> intervals;
    std::vector<double> overshoots;
    std::vector<double> cpu_per_block;
    std::vector<double> totals;
    std::vector<std::pair<double, double>> points; // block count, time of its line
    for (const auto &p : runs.probe) {
        f.all_runs_normal = f.all_runs_normal && p.ended_normally;
        if (!p.ended_normally) {
            continue;
        }
        for (std::size_t i = 0; i < blocks; ++i) {
            if (i > 0) {
                intervals.push_back(p.line_times[i] - p.line_times[i - 1]);
            }
            points.emplace_back(static_cast<double>(i + 1), p.line_times[i]);
            const double overhead = p.rss_at_line_mib[i] - p.figures_mib[i];
            if (std::isnan(f.rss_overhead_mib) || overhead > f.rss_overhead_mib) {
                f.rss_overhead_mib = overhead;
            }
        }
        // The last report is followed by the pause and one refused request,
        // which costs next to nothing: what is left over is the pause's.
        overshoots.push_back(p.line_times[blocks] - p.line_times[blocks - 1] - pause_s);
        cpu_per_block.push_back(p.cpu_s / static_cast<double>(blocks));
        totals.push_back(p.fill_total());
    }
    f.interval_median = median(intervals);
    f.interval_min = smallest(intervals);
    f.interval_max = largest(intervals);
    f.step_cost = f.interval_median - pause_s;
    f.fill_ratio_fresh = f.step_cost / shared.fresh_fill;
    f.pause_overshoot = median(overshoots);
    f.cpu_per_block_s = median(cpu_per_block);
    f.fill_total = median(totals);
    f.fill_total_min = smallest(totals);
    f.fill_total_max = largest(totals);
    f.peer_ratio = f.fill_total / shared.peer.median;
    f.peer_huge_ratio = f.fill_total / shared.peer_huge.median;

    std::vector<double> plain_cpu;
    for (const auto &loop : runs.plain) {
        plain_cpu.push_back(loop.cpu_s / static_cast<double>(blocks));
    }
    f.cpu_ratio = f.cpu_per_block_s / median(plain_cpu);

    f.step_costs = steps_at_each_block(runs.probe);
    f.plain_fills = fills_at_each_block(runs.plain);
    f.step_ratios = ratios_from_second_block(f.step_costs, f.plain_fills);
    f.fill_ratio = median(f.step_ratios);

    bound_figures(runs, f);

    if (points.size() >= 2) {
        std::tie(f.fit_slope, f.fit_residual) = line_fit(points);
    }
    return f;
}

} // namespace

Results figures_of(const SharedRuns &shared, const std::vector<CaseRuns> &cases)
{
    Results results{
        {median(shared.fresh_fills), spread_of(shared.peer), spread_of(shared.peer_huge)},
        {},
        true};
    for (const auto &runs : cases) {
        results.cases.push_back(case_figures(runs, results.shared));
        results.all_runs_normal = results.all_runs_normal && results.cases.back().all_runs_normal;
    }
    return results;
}

} // namespace bench
