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

std::vector<std::size_t> runs_of(pid_t pid, unsigned char value, std::size_t at_least)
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

    std::vector<std::size_t> runs;
    std::size_t run = 0;
    unsigned long run_end = 0; // where the run in hand would go on
    const auto close_run = [&] {
        if (run >= at_least) {
            runs.push_back(run);
        }
        run = 0;
    };
    const std::string proc = "/proc/" + std::to_string(pid);
    const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    std::ifstream maps(proc + "/maps");
    std::string line;
    std::vector<unsigned char> buffer(8 * mebibyte);
    const std::vector<unsigned char> page(4096, value);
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
        // A run goes on into the next mapping only where that one begins
        // right where it ends.
        if (start != run_end) {
            close_run();
        }
        for (unsigned long at = start; at < end;) {
            const std::size_t want = std::min<std::size_t>(buffer.size(), end - at);
            const ssize_t got = pread(mem, buffer.data(), want, static_cast<off_t>(at));
            if (got <= 0) {
                close_run();
                break;
            }
            // Through a run a page at a time against a page of the value
            // (memcmp is fast), byte by byte where it ends; between runs
            // straight to the next byte of the value (so is memchr).
            const unsigned char *byte = buffer.data();
            const unsigned char *const last = byte + got;
            while (byte != last) {
                if (*byte != value) {
                    close_run();
                    const void *next =
                        std::memchr(byte, value, static_cast<std::size_t>(last - byte));
                    byte = next != nullptr ? static_cast<const unsigned char *>(next) : last;
                    continue;
                }
                const auto step =
                    std::min<std::size_t>(page.size(), static_cast<std::size_t>(last - byte));
                const unsigned char *const stop =
                    std::memcmp(byte, page.data(), step) == 0
                        ? byte + step
                        : std::find_if(byte, byte + step,
                                       [&](unsigned char b) { return b != value; });
                run += static_cast<std::size_t>(stop - byte);
                byte = stop;
            }
            at += static_cast<unsigned long>(got);
            run_end = at;
        }
    }
    close_run();
    if (mem >= 0) {
        close(mem);
    }
    kill(pid, SIGCONT);
    return runs;
}

} // namespace child_runner
