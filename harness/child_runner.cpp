// SPDX-License-Identifier: MIT
#include "child_runner.hpp"
#include "commands.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace harness
{

namespace
{

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Makes a time namespace whose monotonic clock is ahead of ours as
// `offsets` says ("monotonic SECONDS NANOSECONDS", what the kernel reads in
// one write), for this process to enter at its next exec; only
// async-signal-safe calls.
bool shift_monotonic_clock(const char *offsets)
{
    if (unshare(CLONE_NEWTIME) != 0) {
        return false;
    }
    const int fd = open("/proc/self/timens_offsets", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const std::size_t length = std::strlen(offsets);
    const bool written = write(fd, offsets, length) == static_cast<ssize_t>(length);
    close(fd);
    return written;
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void become_child(const Options &options, char *const *argv, char *const *envp,
                               int out_fd, int err_fd, int cgroup_fd, const char *clock_offset)
{
    // The probe must meet the signals as a user's shell would hand them
    // over, whatever the test runner has done to its own.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);

    setpgid(0, 0);
    const rlimit cap{options.address_space_cap, options.address_space_cap};
    if (setrlimit(RLIMIT_AS, &cap) != 0) {
        _exit(126);
    }
    // "0" is the writing process itself.
    if (cgroup_fd >= 0 && write(cgroup_fd, "0", 1) != 1) {
        _exit(125);
    }
    // A new time namespace takes in the process at its exec.
    if (*clock_offset != '\0' && !shift_monotonic_clock(clock_offset)) {
        _exit(124);
    }
    if (out_fd >= 0) {
        dup2(out_fd, STDOUT_FILENO);
    } else {
        close(STDOUT_FILENO);
    }
    dup2(err_fd, STDERR_FILENO);
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) {
        dup2(null_in, STDIN_FILENO);
    }
    execve(argv[0], argv, envp);
    _exit(127);
}

} // namespace

bool can_shift_monotonic_clock()
{
    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        _exit(shift_monotonic_clock("monotonic 0 0") ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Result::exited_with(int code) const
{
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool Result::killed_by(int signal) const
{
    return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

std::size_t Result::peak_rss_bytes() const
{
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

std::string Result::describe() const
{
    std::ostringstream s;
    if (WIFEXITED(status)) {
        s << "exit status " << WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        s << "killed by signal " << WTERMSIG(status);
    } else {
        s << "wait status " << status;
    }
    if (!limit_reached.empty()) {
        s << " (killed: " << limit_reached << ")";
    }
    s << ", peak RSS " << peak_rss_bytes() / mebibyte << " MiB\n--- stdout ---\n"
      << out << "--- stderr ---\n"
      << err;
    return s.str();
}

namespace
{

std::vector<char *> c_strings(const std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    pointers.reserve(strings.size() + 1);
    for (const auto &s : strings) {
        pointers.push_back(const_cast<char *>(s.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The descriptor the child gets as stdout (-1: none), and in `ours` the end
// of a pipe we read from.  Every descriptor is close-on-exec: the child sees
// only the ones it is handed through dup2.
int open_child_stdout(const Options &options, int &ours)
{
    ours = -1;
    int fd = -1;
    switch (options.out) {
    case Stdout::pipe: {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            fail("pipe");
        }
        ours = ends[0];
        return ends[1];
    }
    case Stdout::broken_pipe: {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            fail("pipe");
        }
        close(ends[0]);
        return ends[1];
    }
    case Stdout::file:
        fd = open(options.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        break;
    case Stdout::dev_full:
        fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
        break;
    case Stdout::closed:
        return -1;
    }
    if (fd < 0) {
        fail("open stdout for the child");
    }
    return fd;
}

// Ends the child's whole process group, once, saying why.
void stop(pid_t pid, const std::string &why, Result &result)
{
    if (result.limit_reached.empty()) {
        result.limit_reached = why;
        kill(-pid, SIGKILL);
    }
}

void take_lines(pid_t pid, const Options &options, std::string &partial, Result &result,
                std::chrono::steady_clock::time_point now)
{
    std::size_t newline = 0;
    while ((newline = partial.find('\n')) != std::string::npos) {
        result.lines.push_back({partial.substr(0, newline), now, result.waited_for_cpu});
        partial.erase(0, newline + 1);
        if (result.lines.size() > options.line_limit) {
            stop(pid, "more than " + std::to_string(options.line_limit) + " lines", result);
        } else if (options.on_line) {
            options.on_line(pid, result.lines.back());
        }
    }
}

// Reads what is ready on either stream; a stream that has ended is closed.
void read_ready(pid_t pid, pollfd (&fds)[2], std::vector<char> &buffer, const Options &options,
                std::string &partial, Result &result, std::chrono::steady_clock::time_point now)
{
    for (auto &p : fds) {
        if (p.fd < 0 || p.revents == 0) {
            continue;
        }
        const ssize_t n = read(p.fd, buffer.data(), buffer.size());
        if (n <= 0) {
            close(p.fd);
            p.fd = -1;
            continue;
        }
        const std::string_view got(buffer.data(), static_cast<std::size_t>(n));
        if (&p == &fds[1]) {
            result.err += got;
        } else {
            result.out += got;
            partial += got;
            take_lines(pid, options, partial, result, now);
        }
    }
}

std::string seconds_of(std::chrono::steady_clock::duration time)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time).count()) + " s";
}

// The hard address-space limit this process runs under (ulimit -Hv), in
// bytes; none where it has none.
std::size_t hard_address_space_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_max == RLIM_INFINITY) {
        return std::numeric_limits<std::size_t>::max();
    }
    return limit.rlim_max;
}

// Where a run that stopped writing lines stood: after its last one, or
// before its first.
std::string after_line(const Result &result)
{
    if (result.lines.empty()) {
        return "from its start, before its first line";
    }
    return "after line " + std::to_string(result.lines.size()) + ", \"" + result.lines.back().text +
           "\"";
}

// How long the child and every process it started have been ready to run
// but waited for a CPU, as the kernel counts it (/proc/PID/schedstat): a
// machine busier than its cores slows a run by that much without the run
// having hung, so its time limit is lengthened by it.  A process that has
// gone keeps the time it was last seen to have waited.  Nothing where the
// kernel does not say.
class CpuWaits
{
  public:
    std::chrono::nanoseconds of(pid_t child)
    {
        std::vector<pid_t> tree{child};
        for (std::size_t i = 0; i < tree.size(); ++i) {
            const std::string p = std::to_string(tree[i]);
            const std::string dir = "/proc/" + p;
            const std::string task = std::string(dir).append("/task/").append(p);
            std::ifstream schedstat(dir + "/schedstat");
            unsigned long long on_cpu = 0;
            unsigned long long waiting = 0;
            if (schedstat >> on_cpu >> waiting) {
                auto &seen = seen_[tree[i]];
                seen = std::max(seen, std::chrono::nanoseconds(waiting));
            }
            std::ifstream children(task + "/children");
            for (pid_t grandchild = 0; children >> grandchild;) {
                tree.push_back(grandchild);
            }
        }
        std::chrono::nanoseconds all{};
        for (const auto &[process, waited] : seen_) {
            all += waited;
        }
        return all;
    }

  private:
    std::map<pid_t, std::chrono::nanoseconds> seen_;
};

// Reads both streams until the child has closed them, stamping each line
// with the moment it was read.  The reader wakes every tick, to keep the
// time limit and to call on_tick.
void collect(pid_t pid, int out_fd, int err_fd, const Options &options, Result &result)
{
    using Clock = std::chrono::steady_clock;
    std::string partial;
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::vector<char> buffer(65536);
    // The time limit is the child's own: it leaves out the time the child
    // waited for a CPU, and the time the test's callbacks took, which look
    // at the child and may keep it stopped meanwhile.
    CpuWaits waits;
    Clock::duration &waited = result.waited_for_cpu;
    Clock::duration looked{};
    const auto deadline = [&, started = Clock::now()] {
        return started + options.time_limit + waited + looked;
    };
    // Where the child was when it last wrote a line, or started.
    struct {
        std::size_t lines = 0;
        Clock::time_point at = Clock::now();
        Clock::duration waited{};
        Clock::duration looked{};
    } last;
    const bool silence_kept = options.silence_limit.count() > 0 && options.out == Stdout::pipe;
    // Whatever escaped the group and still holds a stream open is not
    // waited for long.
    const auto given_up = [&] { return deadline() + std::chrono::seconds(5); };
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && Clock::now() < given_up()) {
        const int ready = poll(fds, 2, options.tick_ms);
        const auto now = Clock::now();
        if (ready < 0 && errno != EINTR) {
            fail("poll");
        }
        waited = std::max(waited, Clock::duration(waits.of(pid)));
        if (now > deadline()) {
            stop(pid,
                 "ran longer than " + seconds_of(options.time_limit) + ", beside the " +
                     seconds_of(waited) + " it waited for a CPU and the " + seconds_of(looked) +
                     " the test looked at it",
                 result);
        }
        if (silence_kept && now > last.at + options.silence_limit + (waited - last.waited) +
                                      (looked - last.looked)) {
            stop(pid,
                 "hung: no line for " + seconds_of(options.silence_limit) + " " +
                     after_line(result),
                 result);
        }
        if (options.on_tick) {
            options.on_tick(pid);
        }
        if (ready > 0) {
            read_ready(pid, fds, buffer, options, partial, result, now);
        }
        looked += Clock::now() - now;
        if (result.lines.size() != last.lines) {
            last = {result.lines.size(), Clock::now(), waited, looked};
        }
    }
    // The child has ended (its streams are closed) but is not reaped yet:
    // what it waited for a CPU as it went is still there to read.
    waited = std::max(waited, Clock::duration(waits.of(pid)));
    for (auto &p : fds) {
        if (p.fd >= 0) {
            close(p.fd);
        }
    }
}

Result run_one(const Options &options)
{
    if (options.argv.empty() || options.address_space_cap == 0) {
        throw std::invalid_argument("run: needs a program and a cap");
    }
    const std::string not_allowed = cap_not_allowed(options.address_space_cap);
    if (!not_allowed.empty()) {
        throw std::runtime_error(command_line(options.argv) + ": " + not_allowed);
    }
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const auto named = [&](const std::string &extra) {
            return extra.compare(0, extra.find('=') + 1, entry.substr(0, entry.find('=') + 1)) == 0;
        };
        if (std::none_of(options.extra_env.begin(), options.extra_env.end(), named)) {
            env.emplace_back(entry);
        }
    }
    env.insert(env.end(), options.extra_env.begin(), options.extra_env.end());
    const auto argv = c_strings(options.argv);
    const auto envp = c_strings(env);
    std::string clock_offset;
    if (options.monotonic_offset.count() != 0) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(options.monotonic_offset);
        clock_offset = "monotonic " + std::to_string(seconds.count()) + " " +
                       std::to_string((options.monotonic_offset - seconds).count());
    }

    const std::size_t holds = options.holds != 0 ? options.holds : options.address_space_cap;
    const memory_budget::Reservation reserved((holds + mebibyte - 1) / mebibyte,
                                              command_line(options.argv));
    int cgroup_fd = -1;
    if (!options.cgroup_procs.empty()) {
        cgroup_fd = open(options.cgroup_procs.c_str(), O_WRONLY | O_CLOEXEC);
        if (cgroup_fd < 0) {
            fail("open " + options.cgroup_procs);
        }
    }
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    int out_fd = -1;
    const int child_out = open_child_stdout(options, out_fd);

    Result result;
    result.started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        become_child(options, argv.data(), envp.data(), child_out, err_pipe[1], cgroup_fd,
                     clock_offset.c_str());
    }
    // Also here, so that the group exists whichever of the two runs first.
    setpgid(pid, pid);
    if (cgroup_fd >= 0) {
        close(cgroup_fd);
    }
    if (child_out >= 0) {
        close(child_out);
    }
    close(err_pipe[1]);

    collect(pid, out_fd, err_pipe[0], options, result);
    result.ended = std::chrono::steady_clock::now();
    while (wait4(pid, &result.status, 0, &result.usage) < 0) {
        if (errno != EINTR) {
            fail("wait4");
        }
    }
    return result;
}

} // namespace

std::string cap_not_allowed(std::size_t cap)
{
    const std::size_t hard = hard_address_space_limit();
    if (cap <= hard) {
        return "";
    }
    return "it needs an address-space cap of " + std::to_string(cap / mebibyte) +
           " MiB, above this process's hard limit of " + std::to_string(hard / mebibyte) +
           " MiB (ulimit -Hv): run the suite where the hard limit is higher, or none";
}

std::size_t cap_within(std::size_t wanted)
{
    return std::min(wanted, hard_address_space_limit());
}

Result run(const Options &options)
{
    std::string prediction;
    if (!options.predicted_by.empty()) {
        Options first = options;
        first.argv = options.predicted_by;
        first.predicted_by.clear();
        first.out = Stdout::pipe;
        first.on_line = nullptr;
        first.on_tick = nullptr;
        first.line_limit = prediction_lines;
        first.holds = std::min(options.address_space_cap, limits_holds);
        const Result said = run_one(first);
        prediction = said.out;
        if (!said.exited_with(0) || !said.err.empty()) {
            prediction += "(heapfill-limits: " + said.describe() + ")\n";
        }
    }
    Result result = run_one(options);
    result.prediction = prediction;
    return result;
}

} // namespace harness
