// SPDX-License-Identifier: MIT
#include "report.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace bench
{

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace
{

// A JSON number, or null where there is none.
Json number(double v)
{
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

Json numbers(const std::vector<double> &v)
{
    Json array = Json::array();
    for (const double x : v) {
        array.push_back(number(x));
    }
    return array;
}

// A ratio in the table, or a dash where it was not measured.
std::string ratio_cell(double v)
{
    if (!std::isfinite(v)) {
        return "-";
    }
    char cell[16];
    std::snprintf(cell, sizeof cell, "%.3f", v);
    return cell;
}

Json json_of(const Figures &f)
{
    Json steps = Json::array();
    for (std::size_t k = 1; k <= blocks; ++k) {
        steps.push_back(
            {{"k", k},
             {k == 1 ? "probe_first_line_s" : "probe_step_cost_s", number(f.step_costs[k - 1])},
             {"reference_fill_s", number(f.plain_fills[k - 1])},
             {"limit_fill_s", number(f.limit_fills[k - 1])},
             {"ratio", k == 1 ? Json(nullptr) : number(f.step_ratios[k - 2])}});
    }
    Json j = {{"step_interval_s",
               {{"median", number(f.interval_median)},
                {"min", number(f.interval_min)},
                {"max", number(f.interval_max)}}},
              {"step_cost_s", number(f.step_cost)},
              {"fill_ratio", number(f.fill_ratio)},
              {"fill_ratio_fresh", number(f.fill_ratio_fresh)},
              {"limit_ratio", number(f.limit_ratio)}};
    if (!std::isfinite(f.limit_ratio)) {
        j["limit_reason"] = f.limit_reason;
    }
    j.update({{"fill_total_s", number(f.fill_total)},
              {"peer_ratio", number(f.peer_ratio)},
              {"pause_overshoot_s", number(f.pause_overshoot)},
              {"cpu_per_block_s", number(f.cpu_per_block_s)},
              {"cpu_ratio", number(f.cpu_ratio)},
              {"rss_overhead_mib", number(f.rss_overhead_mib)},
              {"time_vs_blocks",
               {{"slope_s", number(f.fit_slope)}, {"rms_residual_s", number(f.fit_residual)}}},
              {"steps", steps}});
    return j;
}

// Writes `text` to `path`, or says why it could not.
bool write_file(const fs::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "heapfill_bench: cannot write " << path.string() << ": "
                  << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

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
    gp << "set terminal pngcairo size 900,500 noenhanced\n"
       << "set output '" << png.string() << "'\n"
       << "dat = '" << dat.string() << "'\n"
       << "set grid\nset key top left\n"
       << commands;
    if (!write_file(dat, data) || !write_file(script, gp.str())) {
        return false;
    }
    fs::remove(png);
    if (std::system(("gnuplot '" + script.string() + "'").c_str()) != 0 || !fs::exists(png)) {
        std::cerr << "heapfill_bench: gnuplot did not make " << png.string() << "\n";
        return false;
    }
    std::printf("plot: %s\n", png.string().c_str());
    return true;
}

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
        for (std::size_t i = 0; i < r.figures_mib.size(); ++i) {
            data << r.line_times[i] << " " << r.figures_mib[i] << "\n";
        }
        data << "\n\n";
    }
    std::ostringstream gp;
    gp << "set title 'Memory held (VmRSS) over time, one run each'\n"
       << "set xlabel 'seconds since start'\nset ylabel 'MiB'\nplot ";
    for (std::size_t i = 0; i < runs.size(); ++i) {
        gp << "dat index " << i << " with lines lw 2 title '" << runs[i].label << " VmRSS', ";
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        gp << "dat index " << runs.size() + i << " with points pt 7 ps 1 title '" << runs[i].label
           << " \"Allocated\" line'" << (i + 1 < runs.size() ? ", " : "\n");
    }
    return plot(dir, "bench-memory", data.str(), gp.str());
}

bool plot_steps(const fs::path &dir, const std::vector<std::string> &labels,
                const std::vector<Figures> &figures)
{
    std::ostringstream data;
    data << "# k plain_loop populate_loop";
    for (const auto &label : labels) {
        data << " " << label;
    }
    data << "\n";
    for (std::size_t k = 2; k <= blocks; ++k) {
        // gnuplot leaves out a point given as NaN.
        data << k << " " << figures[0].plain_fills[k - 1] << " " << figures[0].limit_fills[k - 1];
        for (const auto &f : figures) {
            data << " " << f.step_costs[k - 1];
        }
        data << "\n";
    }
    std::ostringstream gp;
    gp << "set title 'Cost of each block (median of the runs): probe step less its pause, "
          "plain loops fill'\n"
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

void print_plan(const Setting &setting)
{
    std::printf("machine: %s\n"
                "each run: %zu blocks of 500 MiB under a %zu MiB address-space cap; %d rounds, "
                "each probe run beside the plain loops with the same settings, taking turns "
                "first\n",
                setting.machine.c_str(), blocks, cap_mib, setting.rounds);
    if (setting.peer) {
        std::printf("peer: %s, once a round\n", setting.peer->c_str());
    } else {
        std::printf("peer: stress-ng is not installed (apt-get install stress-ng): no peer\n");
    }
    std::printf("\n");
}

void print_table(const Setting &setting, const std::vector<Case> &cases,
                 const std::vector<Figures> &figures)
{
    std::printf("plain fresh fill (one block in a new process, %zu runs): median %.3f s\n",
                setting.fresh_runs.size(), setting.fresh_fill);
    if (setting.peer) {
        std::printf("peer: stress-ng holds %zu MiB after a median %.3f s (%zu runs)\n", peer_mib,
                    setting.peer_s, setting.peer_runs.size());
    }
    std::printf("\n%-24s %27s %6s %6s %6s %6s %6s %8s %6s %6s %9s %6s %5s\n", "", "step interval s",
                "step", "fill", "limit", "fresh", "peer", "pause", "RSS+", "slope", "residual",
                "CPU", "CPU");
    std::printf("%-24s %9s %8s %8s %6s %6s %6s %6s %6s %8s %6s %6s %9s %6s %5s\n", "program",
                "median", "min", "max", "cost s", "ratio", "ratio", "ratio", "ratio", "over ms",
                "MiB", "s/blk", "ms", "s/blk", "ratio");
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const Figures &f = figures[c];
        std::printf("%-24s %9.3f %8.3f %8.3f %6.3f %6.3f %6s %6.3f %6.3f %8.1f %6.1f %6.3f %9.1f "
                    "%6.3f %5.2f\n",
                    cases[c].label.c_str(), f.interval_median, f.interval_min, f.interval_max,
                    f.step_cost, f.fill_ratio, ratio_cell(f.limit_ratio).c_str(),
                    f.fill_ratio_fresh, f.peer_ratio, f.pause_overshoot * 1000, f.rss_overhead_mib,
                    f.fit_slope, f.fit_residual * 1000, f.cpu_per_block_s, f.cpu_ratio);
    }
    std::printf(
        "\nstep interval: between consecutive \"Allocated\" lines; step cost: its median less "
        "the 500 ms pause;\nfill ratio: median over blocks k = 2..%zu of the probe's step cost "
        "at k / the plain loop's fill at k\n(malloc + memset); limit ratio: the same against "
        "the bound's fill at k (mmap + MADV_POPULATE_WRITE\n+ memset); fresh ratio: step cost / "
        "one plain fill in a fresh process; peer ratio: the probe's %zu\nfills (pauses "
        "excluded) / the peer's time to hold as much; pause over: last line to the failure "
        "line,\nless 500 ms; RSS+: most VmRSS beyond the figure at any report; slope, residual: "
        "line time against\nblock count; CPU: user + system time of a run per block, and its "
        "ratio to the plain loop's\n",
        blocks, blocks);
    for (std::size_t c = 0; c < cases.size(); ++c) {
        if (!std::isfinite(figures[c].limit_ratio)) {
            std::printf("%s: no limit ratio: %s\n", cases[c].label.c_str(),
                        figures[c].limit_reason.c_str());
        }
    }
    std::printf("\n");
}

bool write_json(const fs::path &path, const Setting &setting, const std::vector<Case> &cases,
                const std::vector<Figures> &figures)
{
    Json json;
    json["machine"] = setting.machine;
    json["blocks"] = blocks;
    json["rounds"] = setting.rounds;
    json["fill_ratio_steps"] = "k = 2.." + std::to_string(blocks) +
                               "; k = 1 is left out: the probe's first line also carries its "
                               "process start-up";
    json["limit_ratio_method"] = "against fill_loop populate: mmap + madvise(MADV_POPULATE_WRITE) "
                                 "+ memset of each block, the bound for a fill with 4 KiB pages";
    json["reference_fresh_fill_s"] = number(setting.fresh_fill);
    json["reference_fresh_fill_runs_s"] = numbers(setting.fresh_runs);
    if (setting.peer) {
        json["peers"]["stress_ng"] = {{"command", *setting.peer},
                                      {"mib", peer_mib},
                                      {"fill_s", number(setting.peer_s)},
                                      {"runs_s", numbers(setting.peer_runs)}};
    } else {
        json["peers"]["stress_ng"] = nullptr;
    }
    for (std::size_t c = 0; c < cases.size(); ++c) {
        json[cases[c].key] = json_of(figures[c]);
    }
    if (!write_file(path, json.dump(2) + "\n")) {
        return false;
    }
    std::printf("figures: %s\n", path.string().c_str());
    return true;
}

bool write_plots(const fs::path &dir, const std::vector<ProbeRun> &runs,
                 const std::vector<std::string> &labels, const std::vector<Figures> &figures)
{
    if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) {
        std::printf("no plots: install gnuplot (apt-get install gnuplot-nox) for them\n");
        return true;
    }
    return plot_memory(dir, runs) && plot_steps(dir, labels, figures);
}

} // namespace bench
