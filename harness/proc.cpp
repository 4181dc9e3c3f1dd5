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

namespace harness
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

namespace
{

// The runs of one byte value in a stream of bytes that may have gaps, each
// at least `at_least` long.
class Runs
{
  public:
    Runs(unsigned char value, std::size_t at_least)
        : value_(value), at_least_(at_least), page_(4096, value)
    {
    }

    // The next bytes of the stream, where they follow the last right on.
    void add(const unsigned char *byte, const unsigned char *last)
    {
        // Through a run a page at a time against a page of the value
        // (memcmp is fast), byte by byte where it ends; between runs
        // straight to the next byte of the value (so is memchr).
        while (byte != last) {
            if (*byte != value_) {
                end();
                const void *next = std::memchr(byte, value_, static_cast<std::size_t>(last - byte));
                byte = next != nullptr ? static_cast<const unsigned char *>(next) : last;
                continue;
            }
            const auto step = std::min(page_.size(), static_cast<std::size_t>(last - byte));
            const unsigned char *const other =
                std::memcmp(byte, page_.data(), step) == 0
                    ? byte + step
                    : std::find_if(byte, byte + step, [&](unsigned char b) { return b != value_; });
            run_ += static_cast<std::size_t>(other - byte);
            byte = other;
        }
    }

    // A gap in the stream, or its end: a run in hand ends.
    void end()
    {
        if (run_ >= at_least_) {
            runs_.push_back(run_);
        }
        run_ = 0;
    }

    std::vector<std::size_t> runs()
    {
        end();
        return runs_;
    }

  private:
    unsigned char value_;
    std::size_t at_least_;
    std::vector<unsigned char> page_;
    std::size_t run_ = 0;
    std::vector<std::size_t> runs_;
};

// Stops the process and waits until it has stopped (or ended) without
// reaping it: its end is for run() to collect.
void stop(pid_t pid)
{
    if (kill(pid, SIGSTOP) != 0) {
        fail("SIGSTOP");
    }
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
}

// A line of /proc/PID/maps, where it is of private writable memory, the
// only kind a block can be.
bool private_writable(const std::string &line, unsigned long &start, unsigned long &end)
{
    std::istringstream fields(line);
    char dash = 0;
    std::string perms;
    fields >> std::hex >> start >> dash >> end >> perms;
    return fields && perms.size() == 4 && perms[0] == 'r' && perms[1] == 'w' && perms[3] == 'p';
}

} // namespace

std::vector<std::size_t> runs_of(pid_t pid, unsigned char value, std::size_t at_least)
{
    stop(pid);
    Runs runs(value, at_least);
    const std::string proc = "/proc/" + std::to_string(pid);
    const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    std::ifstream maps(proc + "/maps");
    std::string line;
    std::vector<unsigned char> buffer(8 * mebibyte);
    unsigned long run_end = 0; // where a run in hand would go on
    while (mem >= 0 && std::getline(maps, line)) {
        unsigned long start = 0;
        unsigned long end = 0;
        if (!private_writable(line, start, end)) {
            continue;
        }
        // A run goes on into the next mapping only where that one begins
        // right where it ends.
        if (start != run_end) {
            runs.end();
        }
        for (unsigned long at = start; at < end;) {
            const std::size_t want = std::min<std::size_t>(buffer.size(), end - at);
            const ssize_t got = pread(mem, buffer.data(), want, static_cast<off_t>(at));
            if (got <= 0) {
                runs.end();
                break;
            }
            runs.add(buffer.data(), buffer.data() + got);
            at += static_cast<unsigned long>(got);
            run_end = at;
        }
    }
    if (mem >= 0) {
        close(mem);
    }
    kill(pid, SIGCONT);
    return runs.runs();
}

} // namespace harness
