// SPDX-License-Identifier: MIT
// Starting a probe as a child process under an address-space cap and
// reading back everything it does: each line with the moment it arrived,
// standard error, how it ended and how much memory it held at its peak.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace child_runner
{

constexpr std::size_t mebibyte = 1024 * 1024;
constexpr std::size_t block_size = 500 * mebibyte;

// Room for the C runtime, the loader and the stack, under the size of one
// block, so that a cap of runtime_room + n blocks grants exactly n blocks.
constexpr std::size_t runtime_room = 256 * mebibyte;

constexpr std::size_t cap_for_blocks(std::size_t blocks, std::size_t room = runtime_room)
{
    return room + blocks * block_size;
}

// What the program must print when its heap grants exactly `blocks` blocks,
// each line ending in `line_end` (CR LF from a Windows program).
std::string expected_output(std::size_t blocks, const std::string &line_end = "\n");

// Where the child's stdout goes; broken_pipe is a pipe whose reader has
// already gone, as in `heapfill | head -0`.
enum class Stdout { pipe, file, dev_full, closed, broken_pipe };

struct Line {
    std::string text; // without its newline
    std::chrono::steady_clock::time_point arrived;
};

struct Options {
    std::vector<std::string> argv;      // argv[0] is the program's path
    std::vector<std::string> extra_env; // NAME=VALUE, added to ours or in place of ours
    std::size_t address_space_cap = 0;  // RLIMIT_AS in bytes; 0 is refused
    Stdout out = Stdout::pipe;
    std::string out_path; // for Stdout::file
    // Called for every complete line read from a piped stdout, with the
    // child's pid, while the child goes on running.
    std::function<void(pid_t, const Line &)> on_line;
    // A probe that reports more lines than this is killed: one whose heap
    // never refuses would otherwise run until the machine is full.
    std::size_t line_limit = 1000;
    // Called every tick_ms while the child runs (and at each read), for
    // watching it between its lines.
    std::function<void(pid_t)> on_tick;
    int tick_ms = 10;
    // Called once right after the child starts, for Stdout::file runs that
    // watch the file themselves.
    std::function<void(pid_t)> on_start;
    // A cgroup's cgroup.procs file: the child moves itself into that cgroup
    // between fork and exec, so the probe runs under its limits from its
    // first instruction.  A child that cannot join exits with status 125.
    std::string cgroup_procs;
    // Start the child in a process group of its own (its pid is the
    // group's id), so that it and all it starts can be ended together.
    bool new_process_group = false;
};

struct Result {
    std::string out; // all of stdout, when piped
    std::vector<Line> lines;
    std::string err;
    int status = 0; // as from waitpid
    rusage usage{};

    bool exited_with(int code) const;
    bool killed_by(int signal) const;
    std::size_t peak_rss_bytes() const;
    std::string describe() const; // for failure messages
};

Result run(const Options &options);

// Resident memory of a live process in bytes, from /proc/PID/status.
std::size_t resident_bytes(pid_t pid, const char *field = "VmRSS:");

// Stops the process, counts the bytes equal to `value` in its private
// writable mappings through /proc/PID/mem, and lets it go on.
std::size_t count_bytes_in(pid_t pid, unsigned char value);

std::string read_file(const std::string &path);

// Runs a shell command to its end and returns what it printed on stdout and
// stderr; `status`, where given, receives its status as from pclose.
std::string output_of(const std::string &command, int *status = nullptr);

} // namespace child_runner
