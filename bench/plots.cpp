// SPDX-License-Identifier: MIT
// The report as plots: gnuplot draws them from data and scripts written
// beside them.
#include "columns.hpp"
#include "report.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace bench
{

namespace fs = std::filesystem;

namespace
{

// Writes NAME.dat with `data`, and NAME.gp with the settings both plots
// share, `dat` naming the data file, and then `commands`; gnuplot draws
// NAME.png from them.  True when it did.
bool plot(const fs::path &dir, const std::string &name, const std::string &data,
          const std::string &commands)
{
    const fs::path dat = dir / (name + ".dat");
    const fs::path script = dir / (name + ".gp");
    const fs::path png = dir / (name + ".png");
    std::ostringstream gp;
    // With noenhanced, gnuplot prints labels as they are, so an underscore in one does not turn
    // into a subscript. The caller's commands go last because they read dat and need the output
    // set.
    gp << "set terminal pngcairo size 900,500 noenhanced\n"
       << "set output '" << png.string() << "'\n"
       << "dat = '" << dat.string() << "'\n"
       << "set grid\nset key top left\n"
       << commands;
    if (!write_file(dat, data) || !write_file(script, gp.str())) {
        return false;
    }
    // An image left from an earlier run would satisfy the exists check below even if gnuplot drew
    // nothing, so it goes first.
    fs::remove(png);
    if (std::system(("gnuplot '" + script.string() + "'").c_str()) != 0 || !fs::exists(png)) {
        std::cerr << "heapfill_bench: gnuplot did not make " << png.string() << "\n";
        return false;
    }
    std::printf("plot: %s\n", png.string().c_str());
    return true;
}

// Two sets of blocks go into one data file, each block closed by two blank lines, which is how
// gnuplot tells indexes apart. With two runs, indexes 0 and 1 are the VmRSS curves, and 2 and 3
// the points of their reported figures.
bool plot_memory(const fs::path &dir, const std::vector<ProbeRun> &runs)
{
    std::ostringstream data;
    for (const auto &r : runs) {
        data << "# " << r.label << "\n";
        for (const auto &s : r.samples) {
            data << s.t << " " << s.rss_mib << "\n";
        }
        data << "\n\n";
    }
    for (const auto &r : runs) {
        data << "# " << r.label << " lines\n";
        // Bounded by the figures, as line_times can be longer: it also has the time of a line that
        // reports no block.
        for (std::size_t i = 0; i < r.figures_mib.size(); ++i) {
            data << r.line_times[i] << " " << r.figures_mib[i] << "\n";
        }
        data << "\n\n";
    }
    std::ostringstream gp;
    gp << "set title 'Memory held (VmRSS) over time, one run each'\n"
       << "set xlabel 'seconds since start'\nset ylabel 'MiB'\nplot ";
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // Each curve ends in a comma because the points of the second loop follow it.
        gp << "dat index " << i << " with lines lw 2 title '" << runs[i].label << " VmRSS', ";
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        gp << "dat index " << runs.size() + i << " with points pt 7 ps 1 title '" << runs[i].label
           << " \"Allocated\" line'" << (i + 1 < runs.size() ? ", " : "\n");
    }
    return plot(dir, "bench-memory", data.str(), gp.str());
}

// Column 1 is k, 2 and 3 are the two loops, and case i is column i + 4, so labels and figures must
// have the same length and order.
bool plot_steps(const fs::path &dir, const std::vector<std::string> &labels,
                const std::vector<Figures> &figures)
{
    std::ostringstream data;
    data << "# k plain_loop bound";
    for (const auto &label : labels) {
        data << " " << label;
    }
    data << "\n";
    // Block 1 is left out: its entry is the time of the probe's first line, start-up included, not
    // a step cost.
    for (std::size_t k = 2; k <= blocks; ++k) {
        // gnuplot leaves out a point given as NaN.
        data << k << " " << figures[0].plain_fills[k - 1] << " " << figures[0].bound_fills[k - 1];
        for (const auto &f : figures) {
            data << " " << f.step_costs[k - 1];
        }
        data << "\n";
    }
    std::ostringstream gp;
    gp << "set title 'Cost of each block (median of the runs): probe step less its pause, "
          "plain loop and bound fill'\n"
       << "set xlabel 'block k'\nset ylabel 'seconds'\nset key Left reverse\n"
       << "set xtics 1\nset yrange [0:*]\n"
       << "plot dat using 1:2 with linespoints lw 2 pt 7 title 'plain loop: malloc + memset', "
       << "dat using 1:3 with linespoints lw 2 pt 9 title 'bound: mmap + MADV_POPULATE_WRITE + "
          "memset'";
    for (std::size_t i = 0; i < labels.size(); ++i) {
        gp << ", dat using 1:" << i + 4 << " with linespoints lw 2 pt " << i + 4 << " title '"
           << labels[i] << "'";
    }
    gp << "\n";
    return plot(dir, "bench-steps", data.str(), gp.str());
}

} // namespace

bool write_plots(const fs::path &dir, const std::vector<Case> &cases,
                 const std::vector<CaseRuns> &runs, const Results &results)
{
    // Plots are optional: without gnuplot this prints a hint and still counts as success.
    if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) {
        std::printf("no plots: install gnuplot (apt-get install gnuplot-nox) for them\n");
        return true;
    }
    std::vector<ProbeRun> first_runs;
    std::vector<std::string> labels;
    std::vector<Figures> figures;
    // The three vectors grow together, so one index means the same case in all of them; a case
    // without a probe run is passed over.
    for (std::size_t c = 0; c < cases.size(); ++c) {
        if (cases[c].plotted && !runs[c].probe.empty()) {
            first_runs.push_back(runs[c].probe[0]);
            labels.push_back(cases[c].label);
            figures.push_back(results.cases[c]);
        }
    }
    // The steps plot is tried only if the memory plot was made.
    return plot_memory(dir, first_runs) && plot_steps(dir, labels, figures);
}

} // namespace bench
