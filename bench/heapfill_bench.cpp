// SPDX-License-Identifier: MIT
//
// What the probe costs beyond the platform.  Each step of the probe should
// take the pause plus what a plain loop pays for the same block: malloc +
// memset of 500 MiB, holding every block before it, with the same pauses,
// under the same cap, in the same minute.  Holding more memory can make
// every further block dearer (the machine's fresh pages), so the probe's
// k-th step is set against the plain loop's k-th fill.  Beside it, a peer
// (stress-ng) fills the same amount once.  This reports figures; it judges
// nothing.
//
//   heapfill_bench HEAPFILL HEAPFILL_ALT [OUTPUT_DIR]
//   heapfill_bench --reference          (one timed fill, used internally)
//   heapfill_bench --hold N             (N timed fills, held, paused)

#include "child_runner.hpp"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace child_runner;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace
{

constexpr std::size_t blocks = 6;
constexpr double pause_s = 0.5;
// Runs of each case.  A run finds the machine's memory as the run before it
// left it (huge pages free or in pieces), so the probe and the plain loop
// take turns going first, and an even number of rounds gives each the same
// share of both.
constexpr int rounds = 4;
constexpr int fresh_references = 8;
constexpr std::size_t peer_mib = blocks * block_size / mebibyte;

// The reference keeps its blocks for the same reason the probe does: an
// address that escapes to a volatile object keeps the fill from being
// dropped as a dead store.
void *volatile reference_block = nullptr;

// Fills `count` blocks, holding each, with the probe's pause between them,
// and prints how long each malloc + memset took.
int reference_fills(std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k) {
        if (k > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(pause_s));
        }
        const auto start = Clock::now();
        void *block = std::malloc(block_size);
        if (block == nullptr) {
            std::fprintf(stderr, "block %zu refused\n", k + 1);
            return 1;
        }
        reference_block = block;
        std::memset(block, 0xAA, block_size);
        const std::chrono::duration<double> took = Clock::now() - start;
        std::printf("%.9f\n", took.count());
        std::fflush(stdout);
    }
    return 0;
}

double median(std::vector<double> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    if (v.empty()) {
        return std::nan("");
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double cpu_seconds(const rusage &u)
{
    const auto seconds = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Seconds from `start` to `t`.
double since(Clock::time_point start, Clock::time_point t)
{
    return std::chrono::duration<double>(t - start).count();
}

struct Sample {
    double t;
    double rss_mib;
};

struct ProbeRun {
    std::string label;
    std::vector<double> line_times;  // seconds since start, every line
    std::vector<double> figures_mib; // figure on each "Allocated" line
    std::vector<double> rss_at_line_mib;
    std::vector<Sample> samples;
    double cpu_s = 0; // user + system time of the whole run
    bool ended_normally = false;

    // Time between the (k-1)-th and the k-th line less the pause, k >= 2.
    double step_cost(std::size_t k) const
    {
        return line_times[k - 1] - line_times[k - 2] - pause_s;
    }
    // All the run's fills: up to its last report, less the pauses.
    double fill_total() const
    {
        return line_times[blocks - 1] - static_cast<double>(blocks - 1) * pause_s;
    }
};

ProbeRun run_probe(const std::string &label, const std::string &path,
                   const std::vector<std::string> &env)
{
    ProbeRun probe;
    probe.label = label;
    Options options;
    options.argv = {path};
    options.extra_env = env;
    options.address_space_cap = cap_for_blocks(blocks);
    options.line_limit = blocks + 1;
    const auto start = Clock::now();
    options.on_line = [&](pid_t pid, const Line &line) {
        probe.line_times.push_back(since(start, line.arrived));
        unsigned long figure = 0;
        if (std::sscanf(line.text.c_str(), "Allocated: %luMB", &figure) == 1) {
            probe.figures_mib.push_back(static_cast<double>(figure));
            probe.rss_at_line_mib.push_back(static_cast<double>(resident_bytes(pid)) / mebibyte);
        }
    };
    options.on_tick = [&](pid_t pid) {
        const std::size_t rss = resident_bytes(pid);
        if (rss > 0) {
            probe.samples.push_back(
                {since(start, Clock::now()), static_cast<double>(rss) / mebibyte});
        }
    };
    options.tick_ms = 5;
    const Result r = run(options);
    probe.cpu_s = cpu_seconds(r.usage);
    probe.ended_normally = r.exited_with(0) && r.out == expected_output(blocks);
    if (!probe.ended_normally) {
        std::cerr << label << ": unexpected run\n" << r.describe() << "\n";
    }
    return probe;
}

struct ReferenceRun {
    std::vector<double> fills; // seconds, one per block
    double cpu_s = std::nan("");
};

// The benchmark itself as the reference, under the probe's cap.
ReferenceRun run_reference(const std::string &self, const std::vector<std::string> &args,
                           std::size_t expected_fills, const std::vector<std::string> &env)
{
    Options options;
    options.argv = {self};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.extra_env = env;
    options.address_space_cap = cap_for_blocks(blocks);
    const Result r = run(options);
    ReferenceRun reference;
    for (const auto &line : r.lines) {
        reference.fills.push_back(std::stod(line.text));
    }
    if (!r.exited_with(0) || reference.fills.size() != expected_fills) {
        std::cerr << "reference fill failed\n" << r.describe() << "\n";
        reference.fills.assign(expected_fills, std::nan(""));
        return reference;
    }
    reference.cpu_s = cpu_seconds(r.usage);
    return reference;
}

// The path of a program on PATH, if there is one.
std::optional<std::string> on_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Every process that descends from `pid`, with `pid` itself.
std::vector<pid_t> process_tree(pid_t pid)
{
    std::vector<pid_t> tree{pid};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const std::string p = std::to_string(tree[i]);
        std::ifstream children("/proc/" + p + "/task/" + p + "/children");
        pid_t child = 0;
        while (children >> child) {
            tree.push_back(child);
        }
    }
    return tree;
}

// The peer fills the same amount in one go, in a process group of its
// own; it is timed from its start until one of its processes holds it all.
double run_peer(const std::string &stress_ng)
{
    Options options;
    options.argv = {stress_ng,   "--vm",      "1", "--vm-bytes", std::to_string(peer_mib) + "m",
                    "--vm-keep", "--vm-hang", "0", "--timeout",  "60s"};
    options.address_space_cap = cap_for_blocks(blocks);
    options.new_process_group = true;
    options.tick_ms = 2;
    const auto start = Clock::now();
    double reached = std::nan("");
    options.on_tick = [&](pid_t pid) {
        if (!std::isnan(reached)) {
            return;
        }
        for (const pid_t p : process_tree(pid)) {
            if (resident_bytes(p) >= peer_mib * mebibyte) {
                reached = since(start, Clock::now());
            }
        }
        if (!std::isnan(reached) || since(start, Clock::now()) > 60) {
            kill(-pid, SIGKILL);
        }
    };
    run(options);
    return reached;
}

std::string machine()
{
    utsname u{};
    uname(&u);
    std::ifstream cpu("/proc/cpuinfo");
    std::string line;
    std::string model = "unknown";
    while (std::getline(cpu, line)) {
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    std::ostringstream s;
    s.precision(3);
    s << sysconf(_SC_NPROCESSORS_ONLN) << " cores (" << model << "), "
      << static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
             (1024.0 * 1024 * 1024)
      << " GiB, Linux " << u.release;
    return s.str();
}

// A JSON number, or null where there is none.
Json number(double v)
{
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

struct Figures {
    double interval_median, interval_min, interval_max;
    double step_cost;
    std::vector<double> step_costs;      // median at k, k = 1..blocks (k = 1: first line)
    std::vector<double> reference_fills; // median at k
    std::vector<double> step_ratios;     // k >= 2
    double fill_ratio;
    double fill_ratio_fresh;
    double fill_total;
    double peer_ratio;
    double pause_overshoot;
    double cpu_per_block_s, cpu_ratio;
    double rss_overhead_mib;
    double fit_slope, fit_residual;
};

// Pools the runs of one case against the reference runs made beside them.
Figures figures_of(const std::vector<ProbeRun> &runs, const std::vector<ReferenceRun> &references,
                   double fresh_fill, double peer)
{
    Figures f{};
    std::vector<double> intervals;
    std::vector<double> overshoots;
    std::vector<double> cpu_per_block;
    std::vector<double> totals;
    std::vector<std::pair<double, double>> points; // block count, time of its line
    f.rss_overhead_mib = -INFINITY;
    for (const auto &p : runs) {
        if (!p.ended_normally) {
            continue;
        }
        for (std::size_t i = 0; i < blocks; ++i) {
            if (i > 0) {
                intervals.push_back(p.line_times[i] - p.line_times[i - 1]);
            }
            points.emplace_back(static_cast<double>(i + 1), p.line_times[i]);
            f.rss_overhead_mib =
                std::max(f.rss_overhead_mib, p.rss_at_line_mib[i] - p.figures_mib[i]);
        }
        // The last report is followed by the pause and one refused request,
        // which costs next to nothing: what is left over is the pause's.
        overshoots.push_back(p.line_times[blocks] - p.line_times[blocks - 1] - pause_s);
        cpu_per_block.push_back(p.cpu_s / static_cast<double>(blocks));
        totals.push_back(p.fill_total());
    }
    f.interval_median = median(intervals);
    f.interval_min =
        intervals.empty() ? NAN : *std::min_element(intervals.begin(), intervals.end());
    f.interval_max =
        intervals.empty() ? NAN : *std::max_element(intervals.begin(), intervals.end());
    f.step_cost = f.interval_median - pause_s;
    f.fill_ratio_fresh = f.step_cost / fresh_fill;
    f.pause_overshoot = median(overshoots);
    f.cpu_per_block_s = median(cpu_per_block);
    f.fill_total = median(totals);
    f.peer_ratio = f.fill_total / peer;

    std::vector<double> reference_cpu;
    for (const auto &r : references) {
        reference_cpu.push_back(r.cpu_s / static_cast<double>(blocks));
    }
    f.cpu_ratio = f.cpu_per_block_s / median(reference_cpu);

    // Step k of the probe against fill k of the reference.  The first step
    // is left out of the ratio: the probe's first line also carries its
    // process's start-up, which the reference's own timing does not.
    for (std::size_t k = 1; k <= blocks; ++k) {
        std::vector<double> probe_k;
        std::vector<double> reference_k;
        for (const auto &p : runs) {
            if (p.ended_normally) {
                probe_k.push_back(k == 1 ? p.line_times[0] : p.step_cost(k));
            }
        }
        for (const auto &r : references) {
            reference_k.push_back(r.fills[k - 1]);
        }
        f.step_costs.push_back(median(probe_k));
        f.reference_fills.push_back(median(reference_k));
        if (k > 1) {
            f.step_ratios.push_back(f.step_costs.back() / f.reference_fills.back());
        }
    }
    f.fill_ratio = median(f.step_ratios);

    // Time of the k-th report against k: a straight line when every step
    // costs the same, whatever the probe already holds.
    const auto n = static_cast<double>(points.size());
    double sx = 0;
    double sy = 0;
    double sxx = 0;
    double sxy = 0;
    for (const auto &[x, y] : points) {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    f.fit_slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double intercept = (sy - f.fit_slope * sx) / n;
    double squares = 0;
    for (const auto &[x, y] : points) {
        const double e = y - (intercept + f.fit_slope * x);
        squares += e * e;
    }
    f.fit_residual = std::sqrt(squares / n);
    return f;
}

Json json_of(const Figures &f)
{
    Json steps = Json::array();
    for (std::size_t k = 1; k <= blocks; ++k) {
        steps.push_back(
            {{"k", k},
             {k == 1 ? "probe_first_line_s" : "probe_step_cost_s", number(f.step_costs[k - 1])},
             {"reference_fill_s", number(f.reference_fills[k - 1])},
             {"ratio", k == 1 ? Json(nullptr) : number(f.step_ratios[k - 2])}});
    }
    return {{"step_interval_s",
             {{"median", number(f.interval_median)},
              {"min", number(f.interval_min)},
              {"max", number(f.interval_max)}}},
            {"step_cost_s", number(f.step_cost)},
            {"fill_ratio", number(f.fill_ratio)},
            {"fill_ratio_fresh", number(f.fill_ratio_fresh)},
            {"fill_total_s", number(f.fill_total)},
            {"peer_ratio", number(f.peer_ratio)},
            {"pause_overshoot_s", number(f.pause_overshoot)},
            {"cpu_per_block_s", number(f.cpu_per_block_s)},
            {"cpu_ratio", number(f.cpu_ratio)},
            {"rss_overhead_mib", number(f.rss_overhead_mib)},
            {"time_vs_blocks",
             {{"slope_s", number(f.fit_slope)}, {"rms_residual_s", number(f.fit_residual)}}},
            {"steps", steps}};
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

// Runs gnuplot on a script; true when it made `png`.
bool plot(const fs::path &script, const std::string &text, const fs::path &png)
{
    if (!write_file(script, text)) {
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

// Memory held over time, one run of each program.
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
    const fs::path dat = dir / "bench-memory.dat";
    if (!write_file(dat, data.str())) {
        return false;
    }
    const fs::path png = dir / "bench-memory.png";
    std::ostringstream gp;
    gp << "set terminal pngcairo size 900,500 noenhanced\n"
       << "set output '" << png.string() << "'\n"
       << "set title 'Memory held (VmRSS) over time, one run each'\n"
       << "set xlabel 'seconds since start'\nset ylabel 'MiB'\nset key top left\n"
       << "set grid\nplot ";
    for (std::size_t i = 0; i < runs.size(); ++i) {
        gp << "'" << dat.string() << "' index " << i << " with lines lw 2 title '" << runs[i].label
           << " VmRSS', ";
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        gp << "'" << dat.string() << "' index " << runs.size() + i
           << " with points pt 7 ps 1 title '" << runs[i].label << " \"Allocated\" line'"
           << (i + 1 < runs.size() ? ", " : "\n");
    }
    return plot(dir / "bench-memory.gp", gp.str(), png);
}

// Cost of each step against the block's index, for the programs and the
// reference beside them.
bool plot_steps(const fs::path &dir, const std::vector<std::string> &labels,
                const std::vector<Figures> &figures)
{
    std::ostringstream data;
    data << "# k reference";
    for (const auto &label : labels) {
        data << " " << label;
    }
    data << "\n";
    for (std::size_t k = 2; k <= blocks; ++k) {
        data << k << " " << figures[0].reference_fills[k - 1];
        for (const auto &f : figures) {
            data << " " << f.step_costs[k - 1];
        }
        data << "\n";
    }
    const fs::path dat = dir / "bench-steps.dat";
    if (!write_file(dat, data.str())) {
        return false;
    }
    const fs::path png = dir / "bench-steps.png";
    std::ostringstream gp;
    gp << "set terminal pngcairo size 900,500 noenhanced\n"
       << "set output '" << png.string() << "'\n"
       << "set title 'Cost of each block (median of the runs): probe step less its pause, "
          "plain loop fill'\n"
       << "set xlabel 'block k'\nset ylabel 'seconds'\nset key top left\nset grid\n"
       << "set xtics 1\nset yrange [0:*]\n"
       << "plot '" << dat.string()
       << "' using 1:2 with linespoints lw 2 pt 7 title 'plain loop: malloc + memset'";
    for (std::size_t i = 0; i < labels.size(); ++i) {
        gp << ", '" << dat.string() << "' using 1:" << i + 3 << " with linespoints lw 2 pt "
           << i + 4 << " title '" << labels[i] << "'";
    }
    gp << "\n";
    return plot(dir / "bench-steps.gp", gp.str(), png);
}

bool have_gnuplot()
{
    return on_path("gnuplot").has_value();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::string(argv[1]) == "--reference") {
        return reference_fills(1);
    }
    if (argc == 3 && std::string(argv[1]) == "--hold") {
        return reference_fills(static_cast<std::size_t>(std::stoul(argv[2])));
    }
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
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::optional<std::string> stress_ng = on_path("stress-ng");

    struct Case {
        std::string key;
        std::string label;
        std::string path;
        std::vector<std::string> env;
    };
    const std::string hugetlb = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
    const std::vector<Case> cases = {
        {"heapfill", "heapfill", argv[1], {}},
        {"heapfill_alt", "heapfill_alt", argv[2], {}},
        {"heapfill_hugetlb", "heapfill hugetlb=1", argv[1], {hugetlb}},
        {"heapfill_alt_hugetlb", "heapfill_alt hugetlb=1", argv[2], {hugetlb}},
    };

    const std::string this_machine = machine();
    std::printf(
        "machine: %s\n"
        "each run: %zu blocks of 500 MiB under a %zu MiB address-space cap; %d rounds, "
        "each probe run beside a plain loop run with the same settings, taking turns first\n",
        this_machine.c_str(), blocks, cap_for_blocks(blocks) / mebibyte, rounds);
    if (stress_ng) {
        std::printf("peer: %s --vm 1 --vm-bytes %zum --vm-keep --vm-hang 0, once a round\n",
                    stress_ng->c_str(), peer_mib);
    } else {
        std::printf("peer: stress-ng is not installed (apt-get install stress-ng): no peer\n");
    }
    std::printf("\n");

    std::vector<std::vector<ProbeRun>> runs(cases.size());
    std::vector<std::vector<ReferenceRun>> references(cases.size());
    std::vector<double> fresh;
    std::vector<double> peer;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t c = 0; c < cases.size(); ++c) {
            const auto reference = [&] {
                references[c].push_back(
                    run_reference(self, {"--hold", std::to_string(blocks)}, blocks, cases[c].env));
            };
            if (round % 2 == 0) {
                reference();
            }
            runs[c].push_back(run_probe(cases[c].label, cases[c].path, cases[c].env));
            if (round % 2 == 1) {
                reference();
            }
        }
        for (int i = 0; i < fresh_references / rounds; ++i) {
            fresh.push_back(run_reference(self, {"--reference"}, 1, {}).fills[0]);
        }
        if (stress_ng) {
            peer.push_back(run_peer(*stress_ng));
        }
    }
    const double fresh_fill = median(fresh);
    const double peer_s = median(peer);

    std::printf("plain fresh fill (one block in a new process, %zu runs): median %.3f s\n",
                fresh.size(), fresh_fill);
    if (stress_ng) {
        std::printf("peer: stress-ng holds %zu MiB after a median %.3f s (%zu runs)\n", peer_mib,
                    peer_s, peer.size());
    }
    std::printf("\n%-24s %27s %6s %6s %6s %6s %8s %6s %6s %9s %6s %5s\n", "", "step interval s",
                "step", "fill", "fresh", "peer", "pause", "RSS+", "slope", "residual", "CPU",
                "CPU");
    std::printf("%-24s %9s %8s %8s %6s %6s %6s %6s %8s %6s %6s %9s %6s %5s\n", "program", "median",
                "min", "max", "cost s", "ratio", "ratio", "ratio", "over ms", "MiB", "s/blk", "ms",
                "s/blk", "ratio");

    Json json;
    json["machine"] = this_machine;
    json["blocks"] = blocks;
    json["rounds"] = rounds;
    json["fill_ratio_steps"] = "k = 2.." + std::to_string(blocks) +
                               "; k = 1 is left out: the probe's first line also carries its "
                               "process start-up";
    json["reference_fresh_fill_s"] = number(fresh_fill);
    json["reference_fresh_fill_runs_s"] = fresh;
    if (stress_ng) {
        Json runs_s = Json::array();
        for (const double p : peer) {
            runs_s.push_back(number(p));
        }
        json["peers"]["stress_ng"] = {{"command", *stress_ng + " --vm 1 --vm-bytes " +
                                                      std::to_string(peer_mib) +
                                                      "m --vm-keep --vm-hang 0"},
                                      {"mib", peer_mib},
                                      {"fill_s", number(peer_s)},
                                      {"runs_s", runs_s}};
    } else {
        json["peers"]["stress_ng"] = nullptr;
    }

    bool all_normal = true;
    std::vector<Figures> plain_figures;
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const Figures f = figures_of(runs[c], references[c], fresh_fill, peer_s);
        for (const auto &r : runs[c]) {
            all_normal = all_normal && r.ended_normally;
        }
        std::printf(
            "%-24s %9.3f %8.3f %8.3f %6.3f %6.3f %6.3f %6.3f %8.1f %6.1f %6.3f %9.1f %6.3f %5.2f\n",
            cases[c].label.c_str(), f.interval_median, f.interval_min, f.interval_max, f.step_cost,
            f.fill_ratio, f.fill_ratio_fresh, f.peer_ratio, f.pause_overshoot * 1000,
            f.rss_overhead_mib, f.fit_slope, f.fit_residual * 1000, f.cpu_per_block_s, f.cpu_ratio);
        json[cases[c].key] = json_of(f);
        if (cases[c].env.empty()) {
            plain_figures.push_back(f);
        }
    }
    std::printf(
        "\nstep interval: between consecutive \"Allocated\" lines; step cost: its median less "
        "the 500 ms pause;\nfill ratio: median over blocks k = 2..%zu of the probe's step cost "
        "at k / the plain loop's fill at k;\nfresh ratio: step cost / one fill in a fresh "
        "process; peer ratio: the probe's %zu fills (pauses\nexcluded) / the peer's time to "
        "hold as much; pause over: last line to the failure line, less 500 ms;\nRSS+: most "
        "VmRSS beyond the figure at any report; slope, residual: line time against block "
        "count;\nCPU: user + system time of a run per block, and its ratio to the plain "
        "loop's\n\n",
        blocks, blocks);

    const fs::path json_path = dir / "bench-results.json";
    if (!write_file(json_path, json.dump(2) + "\n")) {
        return 1;
    }
    std::printf("figures: %s\n", json_path.string().c_str());
    if (have_gnuplot()) {
        const bool plotted = plot_memory(dir, {runs[0][0], runs[1][0]}) &&
                             plot_steps(dir, {cases[0].label, cases[1].label}, plain_figures);
        if (!plotted) {
            return 1;
        }
    } else {
        std::printf("no plots: install gnuplot (apt-get install gnuplot-nox) for them\n");
    }
    return all_normal ? 0 : 1;
}
