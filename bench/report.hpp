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

// What every case was measured beside: the machine, one fill in a fresh
// process, the peer.
struct Setting {
    std::string machine;
    int rounds;
    std::vector<double> fresh_runs;
    double fresh_fill;
    std::optional<std::string> peer; // its command, when it was run
    std::vector<double> peer_runs;
    double peer_s;
};

void print_plan(const Setting &setting);
void print_table(const Setting &setting, const std::vector<Case> &cases,
                 const std::vector<Figures> &figures);

// Each of these says on stderr what it could not write, and returns false.
bool write_json(const std::filesystem::path &path, const Setting &setting,
                const std::vector<Case> &cases, const std::vector<Figures> &figures);
// Memory over time for one run of each of `runs`, and the cost of each block
// for the `figures` beside the loops'.
bool write_plots(const std::filesystem::path &dir, const std::vector<ProbeRun> &runs,
                 const std::vector<std::string> &labels, const std::vector<Figures> &figures);

} // namespace bench
