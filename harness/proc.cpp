// SPDX-License-Identifier: MIT
#include "proc.hpp"

#include "probe.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace child_runner
{

namespace
{

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

std::size_t resident_bytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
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

} // namespace child_runner
