// SPDX-License-Identifier: MIT
// Report: the table on the terminal, the JSON file and the plots, from the
// figures and nothing else.
#pragma once

#include "figures.hpp"
#include "runs.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bench
{

// What the plan was run on and with.
struct Setting {
    std::string machine;
    int rounds;
    // The peer's commands, with 4 KiB pages and with huge pages, when it is
    // run.
    std::optional<std::string> peer, peer_huge;
};

void print_plan(const Setting &setting);
void print_table(const Setting &setting, const SharedRuns &shared, const std::vector<Case> &cases,
                 const Results &results);

// Each of these says on stderr what it could not write, and returns false.
bool write_json(const std::filesystem::path &path, const Setting &setting, const SharedRuns &shared,
                const std::vector<Case> &cases, const Results &results);
// Memory over time for one run of each plotted case, and the cost of each
// block for those cases beside the loops'.
bool write_plots(const std::filesystem::path &dir, const std::vector<Case> &cases,
                 const std::vector<CaseRuns> &runs, const Results &results);

} // namespace bench
