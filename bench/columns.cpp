// SPDX-License-Identifier: MIT
#include "columns.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

namespace bench
{

// Defines the report's columns as data and writes finished text to disk. Each row ties a JSON
// pointer, two header parts and a number format to a member of Figures, so a reader gets any value
// with figures.*column.figure and needs no code per column. The rows' order matters beyond layout:
// notes such as "the shortest of those" or "the same against the bound's fill" lean on the row
// before them.
const std::vector<Column> &columns()
{
    const std::string later_blocks = "k = 2.." + std::to_string(blocks);
    // count() gives a bare number, so the "ms" in the text holds only while harness::pause counts
    // milliseconds.
    const std::string less_the_pause =
        "less the " + std::to_string(harness::pause.count()) + " ms pause";
    // Built on the first call and shared by later ones. The notes are std::string copies, so they
    // outlive the two local strings above. Scale changes only the table's cell: an overshoot of
    // 0.02 s times 1000 shows as 20 under "over ms". Rows that give no reason key leave both
    // reason pointers null.
    static const std::vector<Column> table = {
        {"/step_interval_s/median", "interval", "median s", 9, 3, 1, &Figures::interval_median,
         "median time between consecutive \"Allocated\" lines"},
        {"/step_interval_s/min", "interval", "min s", 8, 3, 1, &Figures::interval_min,
         "the shortest of those"},
        {"/step_interval_s/max", "interval", "max s", 8, 3, 1, &Figures::interval_max,
         "the longest of those"},
        {"/step_cost_s", "step", "cost s", 6, 3, 1, &Figures::step_cost,
         "the median interval " + less_the_pause},
        {"/fill_ratio", "fill", "ratio", 6, 3, 1, &Figures::fill_ratio,
         "median over blocks " + later_blocks +
             " of the probe's step cost at k / the plain loop's fill at k (malloc + memset); "
             "k = 1 is left out: the probe's first line also carries its process start-up"},
        {"/limit_ratio", "bound", "ratio", 6, 3, 1, &Figures::bound_ratio,
         "the same against the bound's fill at k (mmap + MADV_POPULATE_WRITE + memset), the "
         "bound for a fill with 4 KiB pages",
         "/limit_reason", &Figures::bound_reason},
        {"/fill_ratio_fresh", "fresh", "ratio", 6, 3, 1, &Figures::fill_ratio_fresh,
         "step cost / one plain fill in a fresh process"},
        {"/fill_total_s", "fills", "s", 6, 3, 1, &Figures::fill_total,
         "the probe's fills, pauses left out, median of its runs"},
        {"/fill_total_min_s", "fills", "min s", 6, 3, 1, &Figures::fill_total_min,
         "the least of those"},
        {"/fill_total_max_s", "fills", "max s", 6, 3, 1, &Figures::fill_total_max,
         "the most of those"},
        {"/peer_ratio", "peer", "ratio", 6, 3, 1, &Figures::peer_ratio,
         "the probe's fills / the time the peer with 4 KiB pages takes to hold as much"},
        {"/peer_huge_ratio", "huge-page", "peer ratio", 10, 3, 1, &Figures::peer_huge_ratio,
         "the same against the peer with huge pages"},
        {"/pause_overshoot_s", "pause", "over ms", 8, 1, 1000, &Figures::pause_overshoot,
         "last \"Allocated\" line to the failure line, " + less_the_pause},
        {"/rss_overhead_mib", "RSS+", "MiB", 6, 1, 1, &Figures::rss_overhead_mib,
         "most VmRSS beyond the figure at any report"},
        {"/time_vs_blocks/slope_s", "slope", "s/blk", 6, 3, 1, &Figures::fit_slope,
         "of a line fitted through each line's time against its block count"},
        {"/time_vs_blocks/rms_residual_s", "residual", "ms", 9, 1, 1000, &Figures::fit_residual,
         "what that line leaves, root mean square"},
        {"/cpu_per_block_s", "CPU", "s/blk", 6, 3, 1, &Figures::cpu_per_block_s,
         "user + system time of a run per block"},
        {"/cpu_ratio", "CPU", "ratio", 5, 2, 1, &Figures::cpu_ratio,
         "that against the plain loop's"},
    };
    return table;
}

// An existing file is truncated on opening, so a failed write can leave it empty or cut short.
bool write_file(const std::filesystem::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing flushes the buffer, so a late error such as a full disk shows in the test below;
    // left to the destructor, it would go unreported.
    out.close();
    // Stream errors stick, so this one test covers the open, the write and the close.
    if (!out) {
        std::cerr << "heapfill_bench: cannot write " << path.string() << ": "
                  << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

} // namespace bench
