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

bool uses_huge_pages(const Case &c)
{
    return !c.env.empty();
}

// Each case: its probe and the plain loop; the bound only where the pages
// are the 4 KiB ones it is the bound for.  Then the fresh fills and the peer.
std::size_t runs_per_round(const std::vector<Case> &cases, bool peer)
{
    std::size_t runs = fresh_fills_per_round + (peer ? 1 : 0);
    for (const auto &c : cases) {
        runs += uses_huge_pages(c) ? 2 : 3;
    }
    return runs;
}

OnBlock shown_in(Progress &progress)
{
    return [&progress](std::size_t so_far) { progress.blocks(so_far); };
}

// One case in one round: its probe, and the loops before or after it.
void run_case(const std::string &in_round, bool loops_first, const Case &probe, CaseRuns &runs,
              Progress &progress)
{
    const OnBlock on_block = shown_in(progress);
    const auto loops = [&] {
        progress.begin(in_round + probe.label + ": plain loop");
        runs.plain.push_back(run_loop(fill_loop, Method::memset, blocks, probe.env, on_block));
        progress.end();
        if (uses_huge_pages(probe)) {
            runs.limit_missing = "the bound is for a fill with 4 KiB pages";
            return;
        }
        progress.begin(in_round + probe.label + ": bound (populate loop)");
        runs.limit.push_back(run_loop(fill_loop, Method::populate, blocks, probe.env, on_block));
        progress.end();
    };
    if (loops_first) {
        loops();
    }
    progress.begin(in_round + probe.label + ": probe");
    runs.probe.push_back(run_probe(probe, on_block));
    progress.end();
    if (!loops_first) {
        loops();
    }
}

// The runs of a round that belong to no case: one-block fills in fresh
// processes, and the peer.
void run_shared(const std::string &in_round, const std::optional<std::string> &stress_ng,
                Setting &setting, Progress &progress)
{
    const OnBlock on_block = shown_in(progress);
    for (int i = 0; i < fresh_fills_per_round; ++i) {
        progress.begin(in_round + "one plain fill in a fresh process");
        setting.fresh_runs.push_back(run_loop(fill_loop, Method::memset, 1, {}, on_block).fills[0]);
        progress.end();
    }
    if (stress_ng) {
        progress.begin(in_round + "peer (stress-ng)");
        setting.peer_runs.push_back(run_peer(*stress_ng));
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
        {"heapfill", "heapfill", argv[1], {}},
        {"heapfill_alt", "heapfill_alt", argv[2], {}},
        {"heapfill_hugetlb", "heapfill hugetlb=1", argv[1], {hugetlb}},
        {"heapfill_alt_hugetlb", "heapfill_alt hugetlb=1", argv[2], {hugetlb}},
    };

    Setting setting{machine(), rounds, {}, 0, {}, {}, 0};
    if (stress_ng) {
        setting.peer = peer_command(*stress_ng);
    }
    print_plan(setting);

    Progress progress(runs_per_round(cases, stress_ng.has_value()) * rounds);
    std::vector<CaseRuns> runs(cases.size());
    for (int round = 1; round <= rounds; ++round) {
        const std::string in_round =
            "round " + std::to_string(round) + " of " + std::to_string(rounds) + ", ";
        for (std::size_t c = 0; c < cases.size(); ++c) {
            run_case(in_round, round % 2 == 1, cases[c], runs[c], progress);
        }
        run_shared(in_round, stress_ng, setting, progress);
    }
    setting.fresh_fill = median(setting.fresh_runs);
    setting.peer_s = median(setting.peer_runs);

    std::vector<Figures> figures;
    bool all_normal = true;
    for (const auto &r : runs) {
        figures.push_back(figures_of(r, setting.fresh_fill, setting.peer_s));
        all_normal = all_normal && figures.back().all_runs_normal;
    }
    print_table(setting, cases, figures);
    const bool written = write_json(dir / "bench-results.json", setting, cases, figures) &&
                         write_plots(dir, {runs[0].probe[0], runs[1].probe[0]},
                                     {cases[0].label, cases[1].label}, {figures[0], figures[1]});
    return written && all_normal ? 0 : 1;
}
