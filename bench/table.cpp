// SPDX-License-Identifier: MIT
// The report on the terminal: the plan, then the table of figures.
#include "columns.hpp"
#include "report.hpp"

#include <cmath>
#include <cstdio>

namespace bench
{

namespace
{

// Writes to standard output in two steps: print_plan says what is to be run, and print_table shows
// the figures worked out from it. The layout comes from columns(), which print_table walks in turn
// for the headings, the cells, the notes and the reasons for missing figures. A column reaches its
// figure through a member pointer into a case's results, and cell() turns that figure into text.
constexpr int label_width = 24;

// A figure in the table, or a dash where it was not measured.
std::string cell(const Column &column, double v)
{
    if (!std::isfinite(v)) {
        return "-";
    }
    char text[32];
    // The scale is applied only here, on the way to text: with a scale of 1000 and a precision of
    // 1, 0.0123 prints as 12.3. snprintf cuts anything longer than 31 characters.
    std::snprintf(text, sizeof text, "%.*f", column.precision, v * column.scale);
    return text;
}

} // namespace

void print_plan(const Setting &setting)
{
    std::printf("machine: %s\n"
                "each run: %zu blocks of %zu MiB under a %zu MiB address-space cap; %d rounds, "
                "each probe run beside the plain loops with the same settings, taking turns "
                "first\n",
                setting.machine.c_str(), blocks, block_mib, cap_mib, setting.rounds);
    if (setting.peer) {
        std::printf("peer, 4 KiB pages: %s, once a round\n", setting.peer->c_str());
        // Only peer is tested above, so peer_huge has to be set whenever peer is.
        std::printf("peer, huge pages: %s, once a round\n", setting.peer_huge->c_str());
    } else {
        std::printf("peer: stress-ng is not installed (apt-get install stress-ng): no peer\n");
    }
    std::printf("\n");
}

void print_table(const Setting &setting, const SharedRuns &shared, const std::vector<Case> &cases,
                 const Results &results)
{
    std::printf("plain fresh fill (one block in a new process, %zu runs): median %.3f s\n",
                shared.fresh_fills.size(), results.shared.fresh_fill);
    if (setting.peer) {
        for (const auto &[pages, spread, runs] :
             {std::tuple{"4 KiB pages", results.shared.peer, shared.peer.size()},
              std::tuple{"huge pages", results.shared.peer_huge, shared.peer_huge.size()}}) {
            std::printf("peer, %s: stress-ng holds %zu MiB after a median %.3f s, %.3f to %.3f "
                        "(%zu runs)\n",
                        pages, peer_mib, spread.median, spread.min, spread.max, runs);
        }
    }
    std::string top = "\n" + std::string(label_width, ' ');
    char bottom[32];
    std::snprintf(bottom, sizeof bottom, "%-*s", label_width, "program");
    std::string header = bottom;
    for (const Column &column : columns()) {
        // The loops for cells and notes below make this same test; if they differed, cells would
        // stand under the wrong headings.
        if (column.top != nullptr) {
            char text[64];
            std::snprintf(text, sizeof text, " %*s", column.width, column.top);
            top += text;
            std::snprintf(text, sizeof text, " %*s", column.width, column.bottom);
            header += text;
        }
    }
    std::printf("%s\n%s\n", top.c_str(), header.c_str());
    // Entry c of results.cases belongs to entry c of cases, so both must keep the same order.
    for (std::size_t c = 0; c < cases.size(); ++c) {
        std::printf("%-*s", label_width, cases[c].label.c_str());
        for (const Column &column : columns()) {
            if (column.top != nullptr) {
                std::printf(" %*s", column.width,
                            cell(column, results.cases[c].*column.figure).c_str());
            }
        }
        std::printf("\n");
    }
    std::printf("\n");
    for (const Column &column : columns()) {
        if (column.top != nullptr) {
            std::printf("%s %s: %s\n", column.top, column.bottom, column.note.c_str());
        }
    }
    for (const Column &column : columns()) {
        // The test of column.reason sits in the loop condition, so a column without one is passed
        // over for every case.
        for (std::size_t c = 0; c < cases.size() && column.reason != nullptr; ++c) {
            const Figures &f = results.cases[c];
            if (!std::isfinite(f.*column.figure)) {
                std::printf("%s: no %s %s: %s\n", cases[c].label.c_str(), column.top, column.bottom,
                            (f.*column.reason).c_str());
            }
        }
    }
    std::printf("\n");
}

} // namespace bench
