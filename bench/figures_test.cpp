// SPDX-License-Identifier: MIT
// The benchmark's figures from synthetic runs whose answers are known: the
// medians, the ratios against the loops and the peer, the line fitted
// through the lines' times, what is missing when a run or a loop is, and
// the report's columns, each a figure the runs give.

#include "columns.hpp"
#include "figures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

using namespace bench;

constexpr double first_line_s = 0.2;
constexpr double fill_s = 0.5;
constexpr double interval_s = pause_s + fill_s;
constexpr double overshoot_s = 0.02;
constexpr double rss_beyond_mib = 3.0;

// A probe run whose k-th line comes interval_s after the one before it,
// holding rss_beyond_mib beyond each figure, using `cpu_s`.
ProbeRun steady_probe(double cpu_s = 1.2, bool ended_normally = true)
{
    ProbeRun run;
    run.label = "synthetic";
    for (std::size_t k = 1; k <= blocks; ++k) {
        run.line_times.push_back(first_line_s + static_cast<double>(k - 1) * interval_s);
        run.figures_mib.push_back(static_cast<double>(k * block_mib));
        run.rss_at_line_mib.push_back(static_cast<double>(k * block_mib) + rss_beyond_mib);
    }
    run.line_times.push_back(run.line_times.back() + pause_s + overshoot_s);
    run.cpu_s = cpu_s;
    run.ended_normally = ended_normally;
    return run;
}

LoopRun loop(double fill_s, double cpu_s, std::string missing = "")
{
    return {std::vector<double>(blocks, fill_s), cpu_s, std::move(missing)};
}

CaseRuns steady_case()
{
    CaseRuns runs;
    runs.probe = {steady_probe(), steady_probe(), steady_probe()};
    runs.plain = {loop(0.25, 0.6), loop(0.2, 0.5), loop(0.3, 0.7)};
    runs.bound = {loop(0.125, 0.3), loop(0.125, 0.3)};
    return runs;
}

SharedRuns shared_runs()
{
    return {{0.2, 0.25, 0.3}, {1.5, 1.35, missing, 1.2}, {0.3, 0.25}};
}

bool is_missing(double figure)
{
    return !std::isfinite(figure);
}

TEST(Median, OfOddAndEvenCountsLeavingOutTheMissing)
{
    EXPECT_DOUBLE_EQ(median({3, 1, 2}), 2);
    EXPECT_DOUBLE_EQ(median({4, 1, 3, 2}), 2.5);
    EXPECT_DOUBLE_EQ(median({missing, 1, 3}), 2);
    EXPECT_TRUE(std::isnan(median({})));
    EXPECT_TRUE(std::isnan(median({missing})));
}

TEST(Figures, OfSteadyRunsAreTheKnownOnes)
{
    const Results r = figures_of(shared_runs(), {steady_case()});
    ASSERT_EQ(r.cases.size(), 1U);
    const Figures &f = r.cases[0];
    const double step = interval_s - pause_s;
    EXPECT_TRUE(r.all_runs_normal);
    EXPECT_DOUBLE_EQ(r.shared.fresh_fill, 0.25);
    EXPECT_DOUBLE_EQ(r.shared.peer.median, 1.35);
    EXPECT_DOUBLE_EQ(r.shared.peer.min, 1.2);
    EXPECT_DOUBLE_EQ(r.shared.peer.max, 1.5);
    EXPECT_DOUBLE_EQ(r.shared.peer_huge.median, 0.275);
    EXPECT_DOUBLE_EQ(r.shared.peer_huge.min, 0.25);
    EXPECT_DOUBLE_EQ(r.shared.peer_huge.max, 0.3);
    EXPECT_DOUBLE_EQ(f.interval_median, interval_s);
    EXPECT_DOUBLE_EQ(f.interval_min, interval_s);
    EXPECT_DOUBLE_EQ(f.interval_max, interval_s);
    EXPECT_DOUBLE_EQ(f.step_cost, step);
    EXPECT_DOUBLE_EQ(f.fill_ratio, step / 0.25);
    EXPECT_DOUBLE_EQ(f.bound_ratio, step / 0.125);
    EXPECT_EQ(f.bound_reason, "");
    EXPECT_DOUBLE_EQ(f.fill_ratio_fresh, step / 0.25);
    const double fill_total = first_line_s + (blocks - 1) * interval_s - (blocks - 1) * pause_s;
    EXPECT_DOUBLE_EQ(f.fill_total, fill_total);
    EXPECT_DOUBLE_EQ(f.fill_total_min, fill_total);
    EXPECT_DOUBLE_EQ(f.fill_total_max, fill_total);
    EXPECT_DOUBLE_EQ(f.peer_ratio, fill_total / 1.35);
    EXPECT_DOUBLE_EQ(f.peer_huge_ratio, fill_total / 0.275);
    EXPECT_NEAR(f.pause_overshoot, overshoot_s, 1e-12);
    EXPECT_DOUBLE_EQ(f.cpu_per_block_s, 1.2 / blocks);
    EXPECT_DOUBLE_EQ(f.cpu_ratio, (1.2 / blocks) / (0.6 / blocks));
    EXPECT_DOUBLE_EQ(f.rss_overhead_mib, rss_beyond_mib);
    EXPECT_NEAR(f.fit_slope, interval_s, 1e-9);
    EXPECT_NEAR(f.fit_residual, 0, 1e-9);
    ASSERT_EQ(f.step_costs.size(), blocks);
    EXPECT_DOUBLE_EQ(f.step_costs[0], first_line_s);
    ASSERT_EQ(f.step_ratios.size(), blocks - 1);
    for (const double ratio : f.step_ratios) {
        EXPECT_DOUBLE_EQ(ratio, step / 0.25);
    }
}

// What is missing is shown missing, with the reason where there is one,
// and every other figure is still worked out.
struct Gap {
    const char *name;
    void (*make)(SharedRuns &, CaseRuns &);
    std::string bound_reason; // "" where the bound is there
    bool peer_missing;
    bool all_runs_normal;
};

void PrintTo(const Gap &gap, std::ostream *os)
{
    *os << gap.name;
}

const Gap gaps[] = {
    {"BoundNotRun",
     [](SharedRuns &, CaseRuns &c) {
         c.bound.clear();
         c.bound_missing = "huge pages";
     },
     "huge pages", false, true},
    {"ABoundRunFailed",
     [](SharedRuns &, CaseRuns &c) { c.bound.push_back(loop(missing, missing, "EINVAL")); },
     "EINVAL", false, true},
    {"NoBoundRunFilledEveryBlock",
     [](SharedRuns &, CaseRuns &c) {
         c.bound = {loop(missing, missing), loop(missing, missing)};
     },
     "no run of the bound filled every block", false, true},
    {"NoPeer",
     [](SharedRuns &s, CaseRuns &) {
         s.peer.clear();
         s.peer_huge.clear();
     },
     "", true, true},
    {"AProbeRunWasKilled",
     [](SharedRuns &, CaseRuns &c) { c.probe.push_back(steady_probe(99, false)); }, "", false,
     false},
};

class FiguresWithAGap : public testing::TestWithParam<Gap>
{
};

INSTANTIATE_TEST_SUITE_P(Gaps, FiguresWithAGap, testing::ValuesIn(gaps),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(FiguresWithAGap, ShowItMissingAndTheRestAsBefore)
{
    SharedRuns shared = shared_runs();
    CaseRuns runs = steady_case();
    GetParam().make(shared, runs);
    const Results r = figures_of(shared, {runs});
    const Figures &f = r.cases[0];
    const Figures whole = figures_of(shared_runs(), {steady_case()}).cases[0];
    EXPECT_EQ(r.all_runs_normal, GetParam().all_runs_normal);
    EXPECT_EQ(is_missing(f.bound_ratio), !GetParam().bound_reason.empty());
    EXPECT_EQ(f.bound_reason, GetParam().bound_reason);
    EXPECT_EQ(is_missing(f.peer_ratio), GetParam().peer_missing);
    EXPECT_EQ(is_missing(f.peer_huge_ratio), GetParam().peer_missing);
    // A killed run's figures are left out, not averaged in.
    EXPECT_DOUBLE_EQ(f.step_cost, whole.step_cost);
    EXPECT_DOUBLE_EQ(f.fill_ratio, whole.fill_ratio);
    EXPECT_DOUBLE_EQ(f.cpu_per_block_s, whole.cpu_per_block_s);
    EXPECT_NEAR(f.fit_slope, whole.fit_slope, 1e-9);
}

// With no run that ended normally, nothing about the probe is known: every
// figure of it is missing, none is 0.
TEST(Figures, OfNoNormalRunAreAllMissing)
{
    CaseRuns runs = steady_case();
    runs.probe = {steady_probe(1.2, false)};
    const Figures f = figures_of(shared_runs(), {runs}).cases[0];
    for (const double figure :
         {f.interval_median, f.interval_min, f.interval_max, f.step_cost, f.fill_ratio,
          f.bound_ratio, f.fill_ratio_fresh, f.fill_total, f.fill_total_min, f.fill_total_max,
          f.peer_ratio, f.peer_huge_ratio, f.pause_overshoot, f.cpu_per_block_s, f.cpu_ratio,
          f.rss_overhead_mib, f.fit_slope, f.fit_residual}) {
        EXPECT_TRUE(is_missing(figure)) << figure;
    }
}

// Every column of the report shows a figure that steady runs give and that
// no normal run leaves missing, and says what it is: a column whose figure
// nothing works out, or that has no note, fails here.
TEST(Columns, EachShowsAFigureOfTheRunsWithItsNote)
{
    const Figures steady = figures_of(shared_runs(), {steady_case()}).cases[0];
    CaseRuns killed = steady_case();
    killed.probe = {steady_probe(1.2, false)};
    const Figures none = figures_of(shared_runs(), {killed}).cases[0];
    for (const Column &column : columns()) {
        SCOPED_TRACE(column.key);
        EXPECT_FALSE(is_missing(steady.*column.figure));
        EXPECT_TRUE(is_missing(none.*column.figure));
        EXPECT_NE(column.note, "");
        EXPECT_EQ(column.key[0], '/') << "a JSON pointer starts with /";
    }
}

} // namespace
