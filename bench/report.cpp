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
    // A figure that could not be measured travels as NaN through the report; here it turns into
    // null, and so does infinity, since JSON has no way to write either.
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

// Element i of the array stays element i of the vector, with null for a value that is not finite,
// so run numbers keep their meaning.
Json numbers(const std::vector<double> &v)
{
    Json array = Json::array();
    for (const double x : v) {
        array.push_back(number(x));
    }
    return array;
}

// One column of the report: the same entry gives its cell in the table,
// its key in the JSON file (a JSON pointer into the case's object) and its
// note under the table.  A column with no header is in the JSON file only.
struct Column {
    // Starts with a slash: json_of resolves it as a JSON pointer, and write_json drops that first
    // character to name the note.
    const char *key;
    // A null top keeps the column out of the table and its notes. A column with a reason needs
    // both header lines, as print_table prints them beside the reason.
    const char *top;
    const char *bottom;
    // The least width of a cell; a longer text is not cut but pushes the rest of its row to the
    // right.
    int width;
    int precision;
    double scale; // the table shows the figure times this
    // A pointer to member, so one loop over the columns can read its figure from whichever case it
    // is given.
    double Figures::*figure;
    std::string note;
    // Where the figure can be missing: the key and the member that say why.
    const char *reason_key = nullptr;
    // Set both or neither: when this is not null, a figure that is not finite has its reason read
    // through it and stored under reason_key.
    std::string Figures::*reason = nullptr;
};

// The vector is built on the first call and shared by the later ones. Its order is that of the
// table's columns, of the notes under it and of the keys in the JSON file, as ordered_json keeps
// the order of insertion.
const std::vector<Column> &columns()
{
    // The notes are put together from the constants, so a change of the block count or the pause
    // also changes what the report says about them.
    const std::string later_blocks = "k = 2.." + std::to_string(blocks);
    const std::string less_the_pause =
        "less the " + std::to_string(child_runner::pause.count()) + " ms pause";
    // The last two members have defaults, so only an entry whose figure can be missing for a
    // stated reason names a key and a member for it; here that is the bound ratio.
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
        {"/peer_ratio", "peer", "ratio", 6, 3, 1, &Figures::peer_ratio,
         "the probe's fills, pauses left out / the peer's time to hold as much"},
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
        {"/fill_total_s", nullptr, nullptr, 0, 0, 1, &Figures::fill_total,
         "the probe's fills, pauses left out"},
    };
    return table;
}

// Shared by the header and the rows; a different width in one of them would shift the columns
// apart.
constexpr int label_width = 24;

// A figure in the table, or a dash where it was not measured.
std::string cell(const Column &column, double v)
{
    if (!std::isfinite(v)) {
        return "-";
    }
    char text[32];
    // A pause overshoot of 0.0123 s has scale 1000 and precision 1, so it reads 12.3 under its ms
    // header.
    std::snprintf(text, sizeof text, "%.*f", column.precision, v * column.scale);
    return text;
}

// One case as an object: first its figures at the places their keys name, then one entry for each
// block under steps. For a column that has a reason, a reader finds either a number or a null with
// its explanation.
Json json_of(const Figures &f)
{
    Json j = Json::object();
    for (const Column &column : columns()) {
        const double v = f.*column.figure;
        j[Json::json_pointer(column.key)] = number(v);
        if (column.reason != nullptr && !std::isfinite(v)) {
            j[Json::json_pointer(column.reason_key)] = f.*column.reason;
        }
    }
    Json steps = Json::array();
    for (std::size_t k = 1; k <= blocks; ++k) {
        // For k = 1 the cost is the time of the first line, start-up included, hence the other key
        // and the null ratio. For k = 2 the cost is at index 1 and the ratio at index 0.
        steps.push_back(
            {{"k", k},
             {k == 1 ? "probe_first_line_s" : "probe_step_cost_s", number(f.step_costs[k - 1])},
             {"plain_fill_s", number(f.plain_fills[k - 1])},
             {"bound_fill_s", number(f.bound_fills[k - 1])},
             {"ratio", k == 1 ? Json(nullptr) : number(f.step_ratios[k - 2])}});
    }
    j["steps"] = steps;
    return j;
}

// Writes `text` to `path`, or says why it could not.
bool write_file(const fs::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing before the check flushes the buffer, so a full disk is noticed here and not lost in
    // the destructor.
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
    // Without this, an old image could pass for a new one when gnuplot exits with 0 but writes
    // nothing.
    fs::remove(png);
    if (std::system(("gnuplot '" + script.string() + "'").c_str()) != 0 || !fs::exists(png)) {
        std::cerr << "heapfill_bench: gnuplot did not make " << png.string() << "\n";
        return false;
    }
    std::printf("plot: %s\n", png.string().c_str());
    return true;
}

// Writes the curves of all runs first and the points of all runs after them, so the points of run
// i are at index runs.size() + i: with three runs, run 1 has its curve at index 1 and its points
// at index 4.
bool plot_memory(const fs::path &dir, const std::vector<ProbeRun> &runs)
{
    std::ostringstream data;
    for (const auto &r : runs) {
        data << "# " << r.label << "\n";
        for (const auto &s : r.samples) {
            data << s.t << " " << s.rss_mib << "\n";
        }
        // Together with the newline that ended the last sample this makes two blank lines, which
        // gnuplot needs to start a new index.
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

// The loops' fills are taken from the first plotted case alone; each case adds only its step
// costs, as one further column.
bool plot_steps(const fs::path &dir, const std::vector<std::string> &labels,
                const std::vector<Figures> &figures)
{
    std::ostringstream data;
    data << "# k plain_loop bound";
    for (const auto &label : labels) {
        data << " " << label;
    }
    data << "\n";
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
    // Case 0 is in column 4, after k and the two loops, and the same number picks its point type.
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
                "each run: %zu blocks of %zu MiB under a %zu MiB address-space cap; %d rounds, "
                "each probe run beside the plain loops with the same settings, taking turns "
                "first\n",
                setting.machine.c_str(), blocks, block_mib, cap_mib, setting.rounds);
    if (setting.peer) {
        std::printf("peer: %s, once a round\n", setting.peer->c_str());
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
        std::printf("peer: stress-ng holds %zu MiB after a median %.3f s (%zu runs)\n", peer_mib,
                    results.shared.peer, shared.peer.size());
    }
    std::string top = "\n" + std::string(label_width, ' ');
    char bottom[32];
    std::snprintf(bottom, sizeof bottom, "%-*s", label_width, "program");
    std::string header = bottom;
    // Header and cells both use one space and the column's width, which keeps them aligned;
    // columns without a header are skipped in both.
    for (const Column &column : columns()) {
        if (column.top != nullptr) {
            char text[64];
            std::snprintf(text, sizeof text, " %*s", column.width, column.top);
            top += text;
            std::snprintf(text, sizeof text, " %*s", column.width, column.bottom);
            header += text;
        }
    }
    std::printf("%s\n%s\n", top.c_str(), header.c_str());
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
    // After the notes, says why a dash is in the table. Testing the reason in the loop condition
    // skips all cases of a column without one.
    for (const Column &column : columns()) {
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

bool write_json(const fs::path &path, const Setting &setting, const SharedRuns &shared,
                const std::vector<Case> &cases, const Results &results)
{
    Json json;
    json["machine"] = setting.machine;
    json["blocks"] = blocks;
    json["rounds"] = setting.rounds;
    for (const Column &column : columns()) {
        // The pointer without its slash is used as a plain key, so the notes stay one flat object:
        // step_interval_s/min is a single name here and two levels in json_of.
        json["notes"][column.key + 1] = column.note;
    }
    json["plain_fresh_fill_s"] = number(results.shared.fresh_fill);
    json["plain_fresh_fill_runs_s"] = numbers(shared.fresh_fills);
    if (setting.peer) {
        json["peers"]["stress_ng"] = {{"command", *setting.peer},
                                      {"mib", peer_mib},
                                      {"fill_s", number(results.shared.peer)},
                                      {"runs_s", numbers(shared.peer)}};
    } else {
        // Without a peer the key is still there, as null.
        json["peers"]["stress_ng"] = nullptr;
    }
    for (std::size_t c = 0; c < cases.size(); ++c) {
        json[cases[c].key] = json_of(results.cases[c]);
    }
    if (!write_file(path, json.dump(2) + "\n")) {
        return false;
    }
    std::printf("figures: %s\n", path.string().c_str());
    return true;
}

bool write_plots(const fs::path &dir, const std::vector<Case> &cases,
                 const std::vector<CaseRuns> &runs, const Results &results)
{
    // A machine without gnuplot gets a hint and a true result, so only a plot that was tried and
    // failed counts as an error.
    if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) {
        std::printf("no plots: install gnuplot (apt-get install gnuplot-nox) for them\n");
        return true;
    }
    std::vector<ProbeRun> first_runs;
    std::vector<std::string> labels;
    std::vector<Figures> figures;
    for (std::size_t c = 0; c < cases.size(); ++c) {
        // The memory plot shows just the first probe run of a case, so a case needs at least one.
        if (cases[c].plotted && !runs[c].probe.empty()) {
            first_runs.push_back(runs[c].probe[0]);
            labels.push_back(cases[c].label);
            figures.push_back(results.cases[c]);
        }
    }
    return plot_memory(dir, first_runs) && plot_steps(dir, labels, figures);
}

} // namespace bench
