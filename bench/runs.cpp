// SPDX-License-Identifier: MIT
#include "runs.hpp"

#include "child_runner.hpp"
#include "proc.hpp"

#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

namespace bench
{

namespace
{

using Clock = std::chrono::steady_clock;

constexpr std::size_t cap = harness::cap_for_blocks(blocks);

double seconds_between(Clock::time_point start, Clock::time_point t)
{
    return std::chrono::duration<double>(t - start).count();
}

// User and system time together; 1 s and 500000 us give 1.5.
double cpu_seconds(const rusage &u)
{
    const auto seconds = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

double mib(std::size_t bytes)
{
    return static_cast<double>(bytes) / mebibyte;
}

// The peer filling peer_mib in one go, as the report names it.
std::vector<std::string> peer_argv(const std::string &stress_ng, Pages pages)
{
    std::vector<std::string> argv = {
        stress_ng,   "--vm",      "1", "--vm-bytes", std::to_string(peer_mib) + "m",
        "--vm-keep", "--vm-hang", "0"};
    if (pages == Pages::small) {
        argv.emplace_back("--no-madvise");
    } else {
        argv.insert(argv.end(), {"--vm-madvise", "hugepage"});
    }
    return argv;
}

// Every process that descends from `pid`, with `pid` itself.
std::vector<pid_t> process_tree(pid_t pid)
{
    std::vector<pid_t> tree{pid};
    // Goes by index because the vector grows inside the loop: children found for one process are
    // appended and searched in their turn until none is left.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const std::string p = std::to_string(tree[i]);
        std::string path = "/proc/";
        path.append(p).append("/task/").append(p).append("/children");
        std::ifstream children(path);
        pid_t child = 0;
        while (children >> child) {
            tree.push_back(child);
        }
    }
    return tree;
}

} // namespace

// Needs k from 2 up, as it takes the line before: for k = 2 it is the second line's time less the
// first's, less one pause.
double ProbeRun::step_cost(std::size_t k) const
{
    return line_times[k - 1] - line_times[k - 2] - pause_s;
}

// Pauses lie between the blocks, so there is one fewer than blocks; the start-up before the first
// line stays in.
double ProbeRun::fill_total() const
{
    return line_times[blocks - 1] - static_cast<double>(blocks - 1) * pause_s;
}

const char *name_of(Method method)
{
    return method == Method::memset ? "memset" : "populate";
}

// Both callbacks write into the result: on_line takes a time for each line, on_tick a memory
// sample. A run that went wrong is reported on stderr and still returned, so the caller has to
// look at ended_normally.
ProbeRun run_probe(const Case &probe, const OnBlock &on_block)
{
    ProbeRun run;
    run.label = probe.label;
    harness::Options options;
    options.argv = {probe.path};
    options.extra_env = probe.env;
    options.address_space_cap = cap;
    // One line for each block and one for the failure after them.
    options.line_limit = blocks + 1;
    const auto start = Clock::now();
    options.on_line = [&](pid_t pid, const harness::Line &line) {
        run.line_times.push_back(seconds_between(start, line.arrived));
        // The failure line gets a time but no figure, so line_times can be longer than
        // figures_mib.
        if (const auto figure = harness::allocated_figure(line.text)) {
            run.figures_mib.push_back(static_cast<double>(*figure));
            run.rss_at_line_mib.push_back(mib(harness::resident_bytes(pid)));
            on_block(run.figures_mib.size());
        }
    };
    options.on_tick = [&](pid_t pid) {
        const std::size_t rss = harness::resident_bytes(pid);
        // A reading of zero is left out, so it does not draw as a drop to nothing in the curve.
        if (rss > 0) {
            run.samples.push_back({seconds_between(start, Clock::now()), mib(rss)});
        }
    };
    options.tick_ms = 5;
    const harness::Result r = harness::run(options);
    run.cpu_s = cpu_seconds(r.usage);
    // The exit status alone is not enough: the output must also match what is expected for this
    // many blocks.
    run.ended_normally = r.exited_with(0) && r.out == harness::expected_output(blocks);
    if (!run.ended_normally) {
        std::cerr << probe.label << ": unexpected run\n" << r.describe() << "\n";
    }
    return run;
}

// Fills stay NaN, one for each block asked for, until the loop has succeeded as a whole; on
// failure they are returned that way, with the reason in missing.
LoopRun run_loop(const std::string &fill_loop, Method method, std::size_t count,
                 const std::vector<std::string> &env, const OnBlock &on_block)
{
    harness::Options options;
    options.argv = {fill_loop, name_of(method), std::to_string(count)};
    options.extra_env = env;
    options.address_space_cap = cap;
    std::size_t filled = 0;
    options.on_line = [&](pid_t, const harness::Line &) { on_block(++filled); };
    const harness::Result r = harness::run(options);
    LoopRun loop{std::vector<double>(count, std::nan("")), std::nan(""), ""};
    // The line count is checked too, so that each index read below exists.
    if (!r.exited_with(0) || r.lines.size() != count) {
        // The loop says on stderr why it could not fill (a kernel without
        // the populate call, for one), and that is the reason reported.
        loop.missing = r.err.empty() ? r.describe() : r.err.substr(0, r.err.find('\n'));
        return loop;
    }
    for (std::size_t k = 0; k < count; ++k) {
        loop.fills[k] = std::stod(r.lines[k].text);
    }
    loop.cpu_s = cpu_seconds(r.usage);
    return loop;
}

// Words are joined by spaces without quoting, so the result is for reading.
std::string peer_command(const std::string &stress_ng, Pages pages)
{
    std::string command;
    for (const auto &word : peer_argv(stress_ng, pages)) {
        command += (command.empty() ? "" : " ") + word;
    }
    return command;
}

// The peer fills the same amount in one go, in a process group of its
// own; it is timed from its start until one of its processes holds it all.
double run_peer(const std::string &stress_ng, Pages pages)
{
    harness::Options options;
    // The timeout only guards this run: it is not part of the peer's command.
    options.argv = peer_argv(stress_ng, pages);
    options.argv.insert(options.argv.end(), {"--timeout", "60s"});
    options.address_space_cap = cap;
    options.tick_ms = 2;
    const auto start = Clock::now();
    double reached = std::nan("");
    options.on_tick = [&](pid_t pid) {
        // Keeps the time already reached; later ticks must not move it.
        if (!std::isnan(reached)) {
            return;
        }
        for (const pid_t p : process_tree(pid)) {
            // One process has to hold the whole amount; shares spread over several are not added
            // up.
            if (harness::resident_bytes(p) >= peer_mib * mebibyte) {
                reached = seconds_between(start, Clock::now());
            }
        }
        if (!std::isnan(reached) || seconds_between(start, Clock::now()) > 60) {
            // The peer would go on holding its memory, so it is ended once timed, or after 60 s.
            // The negative pid signals its whole process group, workers included. A run that never
            // got there returns NaN.
            kill(-pid, SIGKILL);
        }
    };
    harness::run(options);
    return reached;
}

std::optional<std::string> on_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry in PATH means the current directory, as in a::b.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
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
            // Two past the colon also skips the space after it.
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    std::ostringstream s;
    // Three significant digits for the memory size: 4000000 pages of 4096 bytes give 15.3 GiB. The
    // core count is an integer and is not affected.
    s.precision(3);
    s << sysconf(_SC_NPROCESSORS_ONLN) << " cores (" << model << "), "
      << static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
             (1024.0 * 1024 * 1024)
      << " GiB, Linux " << u.release;
    return s.str();
}

} // namespace bench
