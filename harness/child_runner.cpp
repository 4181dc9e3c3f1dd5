// SPDX-License-Identifier: MIT
#include "child_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace child_runner
{

namespace
{

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void become_child(const Options &options, char *const *argv, char *const *envp,
                               int out_fd, int err_fd, int cgroup_fd)
{
    // The probe must meet the signals as a user's shell would hand them
    // over, whatever the test runner has done to its own.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);

    if (options.new_process_group) {
        setpgid(0, 0);
    }
    const rlimit cap{options.address_space_cap, options.address_space_cap};
    if (setrlimit(RLIMIT_AS, &cap) != 0) {
        _exit(126);
    }
    // "0" is the writing process itself.
    if (cgroup_fd >= 0 && write(cgroup_fd, "0", 1) != 1) {
        _exit(125);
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

std::string expected_output(std::size_t blocks, const std::string &line_end)
{
    std::string text;
    for (std::size_t k = 1; k <= blocks; ++k) {
        text += "Allocated: " + std::to_string(k * 500) + "MB" + line_end;
    }
    return text + "Malloc failed at " + std::to_string(blocks * 500) + "MB" + line_end;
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

void take_lines(pid_t pid, const Options &options, std::string &partial, Result &result,
                std::chrono::steady_clock::time_point now)
{
    std::size_t newline = 0;
    while ((newline = partial.find('\n')) != std::string::npos) {
        result.lines.push_back({partial.substr(0, newline), now});
        partial.erase(0, newline + 1);
        if (result.lines.size() > options.line_limit) {
            kill(pid, SIGKILL);
        } else if (options.on_line) {
            options.on_line(pid, result.lines.back());
        }
    }
}

// Reads both streams until the child has closed them, stamping each line
// with the moment it was read.
void collect(pid_t pid, int out_fd, int err_fd, const Options &options, Result &result)
{
    std::string partial;
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::vector<char> buffer(65536);
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 2, options.on_tick ? options.tick_ms : -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("poll");
        }
        const auto now = std::chrono::steady_clock::now();
        if (options.on_tick) {
            options.on_tick(pid);
        }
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
}

} // namespace

Result run(const Options &options)
{
    if (options.argv.empty() || options.address_space_cap == 0) {
        throw std::invalid_argument("run: needs a program and a cap");
    }
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const auto named = [&](const std::string &extra) {
            return extra.compare(0, extra.find('=') + 1, entry.substr(0, entry.find('=') + 1)) ==
                   0;
        };
        if (std::none_of(options.extra_env.begin(), options.extra_env.end(), named)) {
            env.emplace_back(entry);
        }
    }
    env.insert(env.end(), options.extra_env.begin(), options.extra_env.end());
    const auto argv = c_strings(options.argv);
    const auto envp = c_strings(env);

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

    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        become_child(options, argv.data(), envp.data(), child_out, err_pipe[1], cgroup_fd);
    }
    if (options.new_process_group) {
        // Also here, so that the group exists whichever of the two runs first.
        setpgid(pid, pid);
    }
    if (cgroup_fd >= 0) {
        close(cgroup_fd);
    }
    if (child_out >= 0) {
        close(child_out);
    }
    close(err_pipe[1]);
    if (options.on_start) {
        options.on_start(pid);
    }

    Result result;
    collect(pid, out_fd, err_pipe[0], options, result);
    while (wait4(pid, &result.status, 0, &result.usage) < 0) {
        if (errno != EINTR) {
            fail("wait4");
        }
    }
    return result;
}

std::size_t resident_bytes(pid_t pid, const char *field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            std::size_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

std::size_t count_bytes_in(pid_t pid, unsigned char value)
{
    if (kill(pid, SIGSTOP) != 0) {
        fail("SIGSTOP");
    }
    // Wait until it has stopped (or ended) without reaping it: its end is
    // for run() to collect.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }

    std::size_t count = 0;
    const std::string proc = "/proc/" + std::to_string(pid);
    const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    std::ifstream maps(proc + "/maps");
    std::string line;
    std::vector<unsigned char> buffer(8 * mebibyte);
    while (mem >= 0 && std::getline(maps, line)) {
        // "start-end perms ...": only private writable memory can be a block.
        std::istringstream fields(line);
        unsigned long start = 0;
        unsigned long end = 0;
        char dash = 0;
        std::string perms;
        fields >> std::hex >> start >> dash >> end >> perms;
        if (!fields || perms.size() != 4 || perms[0] != 'r' || perms[1] != 'w' || perms[3] != 'p') {
            continue;
        }
        for (unsigned long at = start; at < end;) {
            const std::size_t want = std::min<std::size_t>(buffer.size(), end - at);
            const ssize_t got = pread(mem, buffer.data(), want, static_cast<off_t>(at));
            if (got <= 0) {
                break;
            }
            count +=
                static_cast<std::size_t>(std::count(buffer.begin(), buffer.begin() + got, value));
            at += static_cast<unsigned long>(got);
        }
    }
    if (mem >= 0) {
        close(mem);
    }
    kill(pid, SIGCONT);
    return count;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string output_of(const std::string &command, int *status)
{
    std::string text;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return "cannot run " + command;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, n);
    }
    const int rc = pclose(pipe);
    if (status != nullptr) {
        *status = rc;
    }
    return text;
}

} // namespace child_runner
