// SPDX-License-Identifier: MIT
// What the probe costs beyond the platform: each step should take the pause
// plus what a plain fresh malloc + memset of one block costs on the same
// machine in the same minute, and the probe should hold nothing beyond its
// blocks.  This reports figures; it judges nothing.
//
//   heapfill_bench HEAPFILL HEAPFILL_ALT [OUTPUT_DIR]
//   heapfill_bench --reference          (one timed fill, used internally)

#include "child_runner.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace child_runner;
using Clock = std::chrono::steady_clock;

namespace
{

constexpr std::size_t blocks = 6;
constexpr double pause_s = 0.5;
constexpr int rounds = 2; // runs of each case, alternating with the others
constexpr int final_references = 2;

// The reference keeps its block for the same reason the probe does: an
// address that escapes to a volatile object keeps the fill from being
// dropped as a dead store.
void *volatile reference_block = nullptr;

int reference_fill()
{
    const auto start = Clock::now();
    void *block = std::malloc(block_size);
    if (block == nullptr) {
        return 1;
    }
    reference_block = block;
    std::memset(block, 0xAA, block_size);
    const std::chrono::duration<double> took = Clock::now() - start;
    std::printf("%.9f\n", took.count());
    return 0;
}

double median(std::vector<double> v)
{
    if (v.empty()) {
        return std::nan("");
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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
    std::vector<double> hwm_at_line_mib;
    std::vector<Sample> samples;
    double cpu_s = 0; // user + system time of the whole run
    bool ended_normally = false;
};

double cpu_seconds(const rusage &u)
{
    const auto seconds = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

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
    const auto since = [&](Clock::time_point t) {
        return std::chrono::duration<double>(t - start).count();
    };
    options.on_line = [&](pid_t pid, const Line &line) {
        probe.line_times.push_back(since(line.arrived));
        unsigned long figure = 0;
        if (std::sscanf(line.text.c_str(), "Allocated: %luMB", &figure) == 1) {
            probe.figures_mib.push_back(static_cast<double>(figure));
            probe.rss_at_line_mib.push_back(static_cast<double>(resident_bytes(pid)) / mebibyte);
            probe.hwm_at_line_mib.push_back(static_cast<double>(resident_bytes(pid, "VmHWM:")) /
                                            mebibyte);
        }
    };
    options.on_tick = [&](pid_t pid) {
        const std::size_t rss = resident_bytes(pid);
        if (rss > 0) {
            probe.samples.push_back(
                {since(Clock::now()), static_cast<double>(rss) / static_cast<double>(mebibyte)});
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

struct Reference {
    double wall_s;
    double cpu_s;
};

Reference run_reference(const std::string &self)
{
    Options options;
    options.argv = {self, "--reference"};
    options.address_space_cap = cap_for_blocks(1);
    const Result r = run(options);
    if (!r.exited_with(0)) {
        std::cerr << "reference fill failed\n" << r.describe() << "\n";
        return {std::nan(""), std::nan("")};
    }
    return {std::stod(r.out), cpu_seconds(r.usage)};
}

struct Figures {
    double interval_median, interval_min, interval_max;
    double step_cost;
    double fill_ratio;
    double pause_overshoot;
    double cpu_per_block_s;
    double cpu_ratio;
    double rss_overhead_mib;
    double hwm_overhead_mib;
    double fit_slope, fit_intercept, fit_residual;
    double total_s;
};

// Pools the runs of one case.
Figures figures_of(const std::vector<ProbeRun> &runs, double reference, double reference_cpu)
{
    Figures f{};
    std::vector<double> intervals;
    std::vector<double> overshoots;
    std::vector<double> cpu_per_block;
    std::vector<std::pair<double, double>> points; // block count, time of its line
    f.rss_overhead_mib = -INFINITY;
    f.hwm_overhead_mib = -INFINITY;
    for (const auto &p : runs) {
        const std::size_t reports = p.figures_mib.size();
        for (std::size_t i = 0; i < reports; ++i) {
            if (i > 0) {
                intervals.push_back(p.line_times[i] - p.line_times[i - 1]);
            }
            points.emplace_back(static_cast<double>(i + 1), p.line_times[i]);
            f.rss_overhead_mib =
                std::max(f.rss_overhead_mib, p.rss_at_line_mib[i] - p.figures_mib[i]);
            f.hwm_overhead_mib =
                std::max(f.hwm_overhead_mib, p.hwm_at_line_mib[i] - p.figures_mib[i]);
        }
        // The last report is followed by the pause and one refused request,
        // which costs next to nothing: what is left over is the pause's.
        if (reports > 0 && p.line_times.size() > reports) {
            overshoots.push_back(p.line_times[reports] - p.line_times[reports - 1] - pause_s);
        }
        cpu_per_block.push_back(p.cpu_s / static_cast<double>(blocks));
        f.total_s = std::max(f.total_s, p.line_times.empty() ? 0.0 : p.line_times.back());
    }
    f.interval_median = median(intervals);
    f.interval_min =
        intervals.empty() ? NAN : *std::min_element(intervals.begin(), intervals.end());
    f.interval_max =
        intervals.empty() ? NAN : *std::max_element(intervals.begin(), intervals.end());
    f.step_cost = f.interval_median - pause_s;
    f.fill_ratio = f.step_cost / reference;
    f.pause_overshoot = median(overshoots);
    f.cpu_per_block_s = median(cpu_per_block);
    f.cpu_ratio = f.cpu_per_block_s / reference_cpu;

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
    f.fit_intercept = (sy - f.fit_slope * sx) / n;
    double squares = 0;
    for (const auto &[x, y] : points) {
        const double e = y - (f.fit_intercept + f.fit_slope * x);
        squares += e * e;
    }
    f.fit_residual = std::sqrt(squares / n);
    return f;
}

std::string json_number(double v)
{
    if (!std::isfinite(v)) {
        return "null";
    }
    std::ostringstream s;
    s << std::setprecision(6) << v;
    return s.str();
}

std::string json_of(const Figures &f)
{
    std::ostringstream s;
    s << "{\"step_interval_s\": {\"median\": " << json_number(f.interval_median)
      << ", \"min\": " << json_number(f.interval_min)
      << ", \"max\": " << json_number(f.interval_max) << "}"
      << ", \"step_cost_s\": " << json_number(f.step_cost)
      << ", \"fill_ratio\": " << json_number(f.fill_ratio)
      << ", \"pause_overshoot_s\": " << json_number(f.pause_overshoot)
      << ", \"cpu_per_block_s\": " << json_number(f.cpu_per_block_s)
      << ", \"cpu_ratio\": " << json_number(f.cpu_ratio)
      << ", \"rss_overhead_mib\": " << json_number(f.rss_overhead_mib)
      << ", \"hwm_overhead_mib\": " << json_number(f.hwm_overhead_mib)
      << ", \"total_s\": " << json_number(f.total_s)
      << ", \"time_vs_blocks\": {\"slope_s\": " << json_number(f.fit_slope)
      << ", \"intercept_s\": " << json_number(f.fit_intercept)
      << ", \"rms_residual_s\": " << json_number(f.fit_residual) << "}}";
    return s.str();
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
    s << sysconf(_SC_NPROCESSORS_ONLN) << " cores (" << model << "), "
      << static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
             (1024.0 * 1024 * 1024)
      << " GiB, Linux " << u.release;
    return s.str();
}

void write_plot(const std::string &dir, const std::vector<ProbeRun> &runs)
{
    const std::string data = dir + "/bench-memory.dat";
    std::ofstream out(data);
    for (const auto &r : runs) {
        out << "# " << r.label << "\n";
        for (const auto &s : r.samples) {
            out << s.t << " " << s.rss_mib << "\n";
        }
        out << "\n\n";
    }
    for (const auto &r : runs) {
        out << "# " << r.label << " lines\n";
        for (std::size_t i = 0; i < r.figures_mib.size(); ++i) {
            out << r.line_times[i] << " " << r.figures_mib[i] << "\n";
        }
        out << "\n\n";
    }
    out.close();
    const std::string script = dir + "/bench-memory.gp";
    std::ofstream gp(script);
    gp << "set terminal pngcairo size 900,500 noenhanced\n"
       << "set output '" << dir << "/bench-memory.png'\n"
       << "set title 'Memory held (VmRSS) over time, one run each'\n"
       << "set xlabel 'seconds since start'\nset ylabel 'MiB'\nset key top left\n"
       << "set grid\nplot ";
    for (std::size_t i = 0; i < runs.size(); ++i) {
        gp << "'" << data << "' index " << i << " with lines lw 2 title '" << runs[i].label
           << " VmRSS', ";
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        gp << "'" << data << "' index " << runs.size() + i << " with points pt 7 ps 1 title '"
           << runs[i].label << " \"Allocated\" line'" << (i + 1 < runs.size() ? ", " : "\n");
    }
    gp.close();
    if (std::system(("gnuplot '" + script + "'").c_str()) == 0) {
        std::printf("plot: %s/bench-memory.png\n", dir.c_str());
    } else {
        std::printf("no plot: gnuplot failed\n");
    }
}

bool have_gnuplot()
{
    return std::system("command -v gnuplot >/dev/null 2>&1") == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::string(argv[1]) == "--reference") {
        return reference_fill();
    }
    if (argc < 3) {
        std::cerr << "usage: heapfill_bench HEAPFILL HEAPFILL_ALT [OUTPUT_DIR]\n";
        return 2;
    }
    const std::string self = "/proc/self/exe";
    char self_path[4096] = {};
    const ssize_t n = readlink(self.c_str(), self_path, sizeof self_path - 1);
    const std::string reference_program =
        n > 0 ? std::string(self_path, static_cast<std::size_t>(n)) : argv[0];
    const std::string dir = argc > 3 ? argv[3] : ".";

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
    std::printf("machine: %s\n"
                "each probe run: %zu blocks of 500 MiB under a %zu MiB address-space cap; "
                "%d runs of each, alternating with the reference\n\n",
                this_machine.c_str(), blocks, cap_for_blocks(blocks) / mebibyte, rounds);

    std::vector<double> references;
    std::vector<double> reference_cpu;
    const auto reference_once = [&] {
        const Reference r = run_reference(reference_program);
        references.push_back(r.wall_s);
        reference_cpu.push_back(r.cpu_s);
    };
    std::vector<std::vector<ProbeRun>> runs(cases.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t c = 0; c < cases.size(); ++c) {
            reference_once();
            runs[c].push_back(run_probe(cases[c].label, cases[c].path, cases[c].env));
        }
    }
    for (int i = 0; i < final_references; ++i) {
        reference_once();
    }
    const double reference = median(references);
    const double reference_cpu_median = median(reference_cpu);

    std::printf("reference fill (fresh malloc + memset of 500 MiB, %zu runs): median %.3f s "
                "(min %.3f, max %.3f), CPU time median %.3f s\n\n",
                references.size(), reference,
                *std::min_element(references.begin(), references.end()),
                *std::max_element(references.begin(), references.end()), reference_cpu_median);
    std::printf("%-24s %27s %6s %6s %9s %6s %6s %9s %8s %5s\n", "", "step interval s", "step",
                "fill", "pause", "RSS+", "slope", "residual", "CPU", "CPU");
    std::printf("%-24s %9s %8s %8s %6s %6s %9s %6s %6s %9s %8s %5s\n", "program", "median", "min",
                "max", "cost s", "ratio", "over ms", "MiB", "s/blk", "ms", "s/blk", "ratio");

    std::ostringstream json;
    json << "{\n  \"machine\": \"" << this_machine << "\",\n  \"blocks\": " << blocks
         << ",\n  \"reference_fill_s\": " << json_number(reference)
         << ",\n  \"reference_cpu_s\": " << json_number(reference_cpu_median)
         << ",\n  \"reference_fill_runs_s\": [";
    for (std::size_t i = 0; i < references.size(); ++i) {
        json << (i > 0 ? ", " : "") << json_number(references[i]);
    }
    json << "]";
    bool all_normal = true;
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const Figures f = figures_of(runs[c], reference, reference_cpu_median);
        for (const auto &r : runs[c]) {
            all_normal = all_normal && r.ended_normally;
        }
        std::printf("%-24s %9.3f %8.3f %8.3f %6.3f %6.3f %9.1f %6.1f %6.3f %9.1f %8.3f %5.2f\n",
                    cases[c].label.c_str(), f.interval_median, f.interval_min, f.interval_max,
                    f.step_cost, f.fill_ratio, f.pause_overshoot * 1000, f.rss_overhead_mib,
                    f.fit_slope, f.fit_residual * 1000, f.cpu_per_block_s, f.cpu_ratio);
        json << ",\n  \"" << cases[c].key << "\": " << json_of(f);
    }
    json << "\n}\n";
    std::printf("\nstep interval: between consecutive \"Allocated\" lines; step cost: its median "
                "less the 500 ms pause;\nfill ratio: step cost / reference fill; pause over: "
                "last line to the failure line, less 500 ms;\nRSS+: most VmRSS beyond the "
                "figure at any report; slope, residual: line time against block count;\nCPU: "
                "user + system time of a run per block, and its ratio to the reference's\n\n");

    const std::string json_path = dir + "/bench-results.json";
    std::ofstream(json_path) << json.str();
    std::printf("figures: %s\n", json_path.c_str());
    if (have_gnuplot()) {
        write_plot(dir, {runs[0][0], runs[1][0]});
    } else {
        std::printf("no plot: install gnuplot (apt-get install gnuplot-nox) for one\n");
    }
    return all_normal ? 0 : 1;
}
