// What the probe costs beyond the platform: each step should take the pause
// plus what a plain fresh malloc + memset of one block costs on the same
// machine in the same minute, and the probe should hold nothing beyond its
// blocks.  This reports figures; it judges nothing.
//
//   heapfill_bench HEAPFILL HEAPFILL_ALT [OUTPUT_DIR]
//   heapfill_bench --reference          (one timed fill, used internally)

#include "child.hpp"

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
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

using namespace heapfill_test;
using Clock = std::chrono::steady_clock;

namespace
{

constexpr std::size_t blocks = 6;
constexpr double pause_s = 0.5;
constexpr int reference_runs_per_probe = 2;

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
    bool ended_normally = false;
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
    probe.ended_normally = r.exited_with(0) && r.out == expected_output(blocks);
    if (!probe.ended_normally) {
        std::cerr << label << ": unexpected run\n" << r.describe() << "\n";
    }
    return probe;
}

double run_reference(const std::string &self)
{
    Options options;
    options.argv = {self, "--reference"};
    options.address_space_cap = cap_for_blocks(1);
    const Result r = run(options);
    if (!r.exited_with(0)) {
        std::cerr << "reference fill failed\n" << r.describe() << "\n";
        return std::nan("");
    }
    return std::stod(r.out);
}

struct Figures {
    double interval_median, interval_min, interval_max;
    double step_cost;
    double fill_ratio;
    double pause_overshoot;
    double rss_overhead_mib;
    double hwm_overhead_mib;
    double fit_slope, fit_intercept, fit_residual;
    double total_s;
};

Figures figures_of(const ProbeRun &p, double reference)
{
    Figures f{};
    const std::size_t reports = p.figures_mib.size();
    std::vector<double> intervals;
    for (std::size_t i = 1; i < reports; ++i) {
        intervals.push_back(p.line_times[i] - p.line_times[i - 1]);
    }
    f.interval_median = median(intervals);
    f.interval_min =
        intervals.empty() ? NAN : *std::min_element(intervals.begin(), intervals.end());
    f.interval_max =
        intervals.empty() ? NAN : *std::max_element(intervals.begin(), intervals.end());
    f.step_cost = f.interval_median - pause_s;
    f.fill_ratio = f.step_cost / reference;
    // The last report is followed by the pause and one refused request,
    // which costs next to nothing: what is left over is the pause's.
    f.pause_overshoot = p.line_times.size() > reports
                            ? p.line_times[reports] - p.line_times[reports - 1] - pause_s
                            : NAN;
    f.rss_overhead_mib = -INFINITY;
    f.hwm_overhead_mib = -INFINITY;
    for (std::size_t i = 0; i < reports; ++i) {
        f.rss_overhead_mib = std::max(f.rss_overhead_mib, p.rss_at_line_mib[i] - p.figures_mib[i]);
        f.hwm_overhead_mib = std::max(f.hwm_overhead_mib, p.hwm_at_line_mib[i] - p.figures_mib[i]);
    }
    // Time of the k-th report against k: a straight line when every step
    // costs the same, whatever the probe already holds.
    const double n = static_cast<double>(reports);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < reports; ++i) {
        const double x = static_cast<double>(i + 1);
        const double y = p.line_times[i];
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    f.fit_slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    f.fit_intercept = (sy - f.fit_slope * sx) / n;
    double squares = 0;
    for (std::size_t i = 0; i < reports; ++i) {
        const double e =
            p.line_times[i] - (f.fit_intercept + f.fit_slope * static_cast<double>(i + 1));
        squares += e * e;
    }
    f.fit_residual = std::sqrt(squares / n);
    f.total_s = p.line_times.empty() ? NAN : p.line_times.back();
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
        std::cout << "plot: " << dir << "/bench-memory.png\n";
    } else {
        std::cout << "no plot: gnuplot failed\n";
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

    std::cout << "machine: " << machine() << "\n"
              << "each probe run: " << blocks << " blocks of 500 MiB under a "
              << cap_for_blocks(blocks) / mebibyte << " MiB address-space cap\n\n";

    std::vector<double> references;
    std::vector<ProbeRun> runs;
    for (const auto &c : cases) {
        for (int i = 0; i < reference_runs_per_probe; ++i) {
            references.push_back(run_reference(reference_program));
        }
        runs.push_back(run_probe(c.label, c.path, c.env));
    }
    for (int i = 0; i < reference_runs_per_probe; ++i) {
        references.push_back(run_reference(reference_program));
    }
    const double reference = median(references);

    std::cout << "reference fill (fresh malloc + memset of 500 MiB, " << references.size()
              << " runs): median " << std::fixed << std::setprecision(3) << reference << " s, min "
              << *std::min_element(references.begin(), references.end()) << " s, max "
              << *std::max_element(references.begin(), references.end()) << " s\n\n";
    std::cout << std::left << std::setw(24) << "program" << std::right << std::setw(10)
              << "interval" << std::setw(8) << "min" << std::setw(8) << "max" << std::setw(10)
              << "step" << std::setw(8) << "ratio" << std::setw(11) << "overshoot" << std::setw(9)
              << "RSS+" << std::setw(9) << "slope" << std::setw(10) << "residual"
              << "\n";
    std::cout << std::left << std::setw(24) << "" << std::right << std::setw(10) << "median s"
              << std::setw(8) << "s" << std::setw(8) << "s" << std::setw(10) << "cost s"
              << std::setw(8) << "" << std::setw(11) << "ms" << std::setw(9) << "MiB"
              << std::setw(9) << "s/block" << std::setw(10) << "ms"
              << "\n";

    std::ostringstream json;
    json << "{\n  \"machine\": \"" << machine() << "\",\n  \"blocks\": " << blocks
         << ",\n  \"reference_fill_s\": " << json_number(reference)
         << ",\n  \"reference_fill_runs_s\": [";
    for (std::size_t i = 0; i < references.size(); ++i) {
        json << (i > 0 ? ", " : "") << json_number(references[i]);
    }
    json << "]";
    bool all_normal = true;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Figures f = figures_of(runs[i], reference);
        all_normal = all_normal && runs[i].ended_normally;
        std::cout << std::left << std::setw(24) << runs[i].label << std::right
                  << std::setprecision(3) << std::setw(10) << f.interval_median << std::setw(8)
                  << f.interval_min << std::setw(8) << f.interval_max << std::setw(10)
                  << f.step_cost << std::setw(8) << f.fill_ratio << std::setprecision(1)
                  << std::setw(11) << f.pause_overshoot * 1000 << std::setw(9) << f.rss_overhead_mib
                  << std::setprecision(3) << std::setw(9) << f.fit_slope << std::setprecision(1)
                  << std::setw(10) << f.fit_residual * 1000 << "\n";
        json << ",\n  \"" << cases[i].key << "\": " << json_of(f);
    }
    json << "\n}\n";
    std::cout << "\ninterval: between consecutive \"Allocated\" lines; step cost: interval less "
                 "the 500 ms pause;\nratio: step cost / reference fill; overshoot: last line to "
                 "the failure line, less 500 ms;\nRSS+: most VmRSS beyond the figure at any "
                 "report; slope, residual: line time against block count\n\n";

    const std::string json_path = dir + "/bench-results.json";
    std::ofstream(json_path) << json.str();
    std::cout << "figures: " << json_path << "\n";
    if (have_gnuplot()) {
        write_plot(dir, {runs[0], runs[1]});
    } else {
        std::cout << "no plot: install gnuplot (apt-get install gnuplot-nox) for one\n";
    }
    return all_normal ? 0 : 1;
}
