// SPDX-License-Identifier: MIT
//
// What the probe costs beyond the platform.  Each step of the probe should
// take the pause plus what a plain loop pays for the same block, holding
// every block before it, with the same pauses, under the same cap, in the
// same minute: holding more memory can make every further block dearer, so
// the probe's k-th step is set against a loop's k-th fill.  Two loops: the
// plain malloc + memset one, and the kernel's bound, which has each block
// backed in one call before it is written.  Beside them a peer (stress-ng)
// fills the same amount once.  This reports figures; it judges nothing.
//
//   heapfill_bench HEAPFILL HEAPFILL_ALT [OUTPUT_DIR]
//
// The runs (runs.hpp) give raw times, the figures (figures.hpp) are worked
// out from them, and the report (report.hpp) prints and writes them.

#include "figures.hpp"
#include "progress.hpp"
#include "report.hpp"
#include "runs.hpp"

#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace bench;
namespace fs = std::filesystem;

namespace
{

// A run finds the machine's memory as the run before it left it (huge pages
// free or in pieces), so the probe and the loops take turns going first, and
// an even number of rounds gives each the same share of both.
constexpr int rounds = 4;
constexpr int fresh_fills_per_round = 2;

constexpr const char *fill_loop = FILL_LOOP;

// One run of the plan: what the progress line calls it, and what it does
// with the blocks it reports.
struct Planned {
    std::string what;
    std::function<void(const OnBlock &)> run;
};

// One case in one round: its probe, and the loops before or after it; the
// bound only where the pages are the 4 KiB ones it is the bound for.
void plan_case(const std::string &in_round, bool loops_first, const Case &probe, CaseRuns &runs,
               std::vector<Planned> &plan)
{
    const std::string named = in_round + probe.label + ": ";
    const auto add_loops = [&] {
        plan.push_back({named + "plain loop", [&probe, &runs](const OnBlock &on_block) {
                            runs.plain.push_back(
                                run_loop(fill_loop, Method::memset, blocks, probe.env, on_block));
                        }});
        if (probe.huge_pages) {
            runs.bound_missing = "the bound is for a fill with 4 KiB pages";
            return;
        }
        plan.push_back({named + "bound", [&probe, &runs](const OnBlock &on_block) {
                            runs.bound.push_back(
                                run_loop(fill_loop, Method::populate, blocks, probe.env, on_block));
                        }});
    };
    if (loops_first) {
        add_loops();
    }
    plan.push_back({named + "probe", [&probe, &runs](const OnBlock &on_block) {
                        runs.probe.push_back(run_probe(probe, on_block));
                    }});
    if (!loops_first) {
        add_loops();
    }
}

// The runs of a round that belong to no case: one-block fills in fresh
// processes, and the peer.
void plan_shared(const std::string &in_round, const std::optional<std::string> &stress_ng,
                 SharedRuns &shared, std::vector<Planned> &plan)
{
    for (int i = 0; i < fresh_fills_per_round; ++i) {
        plan.push_back(
            {in_round + "one plain fill in a fresh process", [&shared](const OnBlock &on_block) {
                 shared.fresh_fills.push_back(
                     run_loop(fill_loop, Method::memset, 1, {}, on_block).fills[0]);
             }});
    }
    if (stress_ng) {
        plan.push_back(
            {in_round + "peer (stress-ng), 4 KiB pages", [&shared, &stress_ng](const OnBlock &) {
                 shared.peer.push_back(run_peer(*stress_ng, Pages::small));
             }});
        plan.push_back(
            {in_round + "peer (stress-ng), huge pages", [&shared, &stress_ng](const OnBlock &) {
                 shared.peer_huge.push_back(run_peer(*stress_ng, Pages::huge));
             }});
    }
}

// Every run of the plan in turn, each shown on the progress line.
void carry_out(const std::vector<Planned> &plan)
{
    Progress progress(plan.size());
    const OnBlock shown = [&progress](std::size_t so_far) { progress.blocks(so_far); };
    for (const Planned &planned : plan) {
        progress.begin(planned.what);
        planned.run(shown);
        progress.end();
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: heapfill_bench HEAPFILL HEAPFILL_ALT [OUTPUT_DIR]\n";
        return 2;
    }
    const fs::path dir = argc > 3 ? argv[3] : ".";
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
        std::cerr << "heapfill_bench: cannot make " << dir.string() << ": " << error.message()
                  << "\n";
        return 1;
    }
    const auto stress_ng = on_path("stress-ng");

    const std::string hugetlb = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
    const std::vector<Case> cases = {
        {"heapfill", "heapfill", argv[1], {}, false, true},
        {"heapfill_alt", "heapfill_alt", argv[2], {}, false, true},
        {"heapfill_hugetlb", "heapfill hugetlb=1", argv[1], {hugetlb}, true, false},
        {"heapfill_alt_hugetlb", "heapfill_alt hugetlb=1", argv[2], {hugetlb}, true, false},
    };
    const Setting setting{
        machine(), rounds,
        stress_ng ? std::optional(peer_command(*stress_ng, Pages::small)) : std::nullopt,
        stress_ng ? std::optional(peer_command(*stress_ng, Pages::huge)) : std::nullopt};
    print_plan(setting);

    std::vector<CaseRuns> runs(cases.size());
    SharedRuns shared;
    std::vector<Planned> plan;
    for (int round = 1; round <= rounds; ++round) {
        const std::string in_round =
            "round " + std::to_string(round) + " of " + std::to_string(rounds) + ", ";
        for (std::size_t c = 0; c < cases.size(); ++c) {
            plan_case(in_round, round % 2 == 1, cases[c], runs[c], plan);
        }
        plan_shared(in_round, stress_ng, shared, plan);
    }
    carry_out(plan);

    const Results results = figures_of(shared, runs);
    print_table(setting, shared, cases, results);
    const bool written = write_json(dir / "bench-results.json", setting, shared, cases, results) &&
                         write_plots(dir, cases, runs, results);
    return written && results.all_runs_normal ? 0 : 1;
}
