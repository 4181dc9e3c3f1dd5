// SPDX-License-Identifier: MIT
// Both programs as users meet them: started as a child under an
// address-space cap that lets the heap grant a known number of blocks.

#include "child_runner.hpp"
#include "commands.hpp"
#include "memory_cgroup.hpp"
#include "pauses.hpp"
#include "proc.hpp"
#include "program.hpp"
#include "scratch_dir.hpp"
#include "started_programs.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace harness;
using namespace started_programs;
using namespace std::chrono_literals;

namespace
{

// A run that grants `blocks` blocks prints blocks + 1 lines and ends
// within the time such a run takes here, each line within the time two
// blocks take after the one before (a block cleared, then filled, at the
// most); past any of these it is killed, and its result says so.
Options capped(const Program &program, std::size_t blocks)
{
    Options options;
    options.argv = command(program.path());
    options.address_space_cap = cap_for_blocks(blocks, room());
    options.line_limit = blocks + 1;
    options.time_limit = time_limit_for(blocks);
    options.silence_limit = time_limit_for(2);
    return options;
}

// Beyond its blocks a run holds its code, its C library's and, under an
// emulator, the emulator's own: far less than this.  Anything it took after
// the refusal would show here.
constexpr std::size_t beside_the_blocks = block_size / 8;

// Whatever happens to stdout, the run must go on to the refusal, end
// normally and have held every block it was granted, and no more.
void expect_full_run(const Result &r, std::size_t blocks)
{
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.err, "");
    EXPECT_GE(r.peak_rss_bytes(), blocks * block_size) << r.describe();
    EXPECT_LE(r.peak_rss_bytes(), blocks * block_size + beside_the_blocks) << r.describe();
}

// What --help prints: how to call it, on lines that fit a terminal, with
// the warning that it needs a limit and where the manual is.
void expect_usage(const std::string &out, const std::string &name)
{
    EXPECT_EQ(out.rfind("Usage: " + name + " [--help | --version]\n", 0), 0U) << out;
    EXPECT_NE(out.find("limit"), std::string::npos) << out;
    EXPECT_NE(out.find("man heapfill"), std::string::npos) << out;
    EXPECT_NE(out.find("heapfill-limits"), std::string::npos) << out;
    EXPECT_EQ(out.back(), '\n');
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 79U) << line;
    }
}

// The first `lines` lines of a run, as a file that holds them has them.
std::string first_lines(std::size_t lines)
{
    const std::string all = expected_output(lines);
    return all.substr(0, all.rfind(failed_line(lines * block_mib)));
}

class Heapfill : public testing::TestWithParam<Program>
{
};

INSTANTIATE_TEST_SUITE_P(Programs, Heapfill, testing::ValuesIn(probe_programs), program_name);

// The largest cap grants a number of blocks chosen as the test runs, past
// 4 GiB (where a 32-bit count would wrap), so that no number the program
// might hold could stand in for its heap's refusal.  The caps go from
// small to large, and the first that fails ends the test: a larger one
// would only wait out a longer time limit to say the same.
std::size_t blocks_past_4_gib()
{
    std::random_device seed;
    return std::uniform_int_distribution<std::size_t>(10, 12)(seed);
}

TEST_P(Heapfill, ReportsEachGrantedBlockThenTheRefusal)
{
    for (const std::size_t blocks :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, blocks_past_4_gib()}) {
        SCOPED_TRACE("cap for " + std::to_string(blocks) + " blocks");
        const Options options = predicted(capped(GetParam(), blocks));
        const std::string not_here = cap_not_allowed(options.address_space_cap);
        if (!not_here.empty()) {
            note_skipped_part("the run of " + std::to_string(blocks) + " blocks: " + not_here);
            break;
        }
        const Result r = run(options);
        EXPECT_EQ(r.out, expected_output(blocks));
        expect_full_run(r, blocks);
        expect_as_predicted(r, r.out);
        if (HasFailure()) {
            break;
        }
    }
}

// Each block is a run of exactly one block's fill bytes of its own: the
// allocator's bookkeeping in front of it and the untouched rest of its
// mapping after it hold none.  So at the k-th report there are k such
// runs, and none longer: a block written short of its end, or written past
// it, shows.
TEST_P(Heapfill, EveryReportedByteIsHeldAndWritten)
{
    constexpr std::size_t blocks = 3;
    std::vector<std::vector<std::size_t>> runs;
    std::vector<std::size_t> resident;
    Options options = predicted(capped(GetParam(), blocks));
    options.on_line = [&](pid_t pid, const Line &line) {
        if (allocated_figure(line.text)) {
            resident.push_back(resident_bytes(pid));
            runs.push_back(runs_of(pid, fill_byte, block_size / 2));
        }
    };
    const Result r = run(options);
    ASSERT_EQ(r.out, expected_output(blocks));
    ASSERT_EQ(runs.size(), blocks);
    for (std::size_t k = 1; k <= blocks; ++k) {
        SCOPED_TRACE("at line " + std::to_string(k));
        EXPECT_EQ(runs[k - 1], std::vector<std::size_t>(k, block_size))
            << "not " << k << " runs of exactly " << block_size << " fill bytes";
        EXPECT_GE(resident[k - 1], k * block_size);
    }
    expect_full_run(r, blocks);
    expect_as_predicted(r, r.out);
}

// A heap of the test's own (tests/reused_heap.cpp) grants the same block,
// cleared, to every request, and refuses after far more than the machine
// holds.  The run counts past 16 GiB and to the refusal, and after each
// line the one block holds exactly one block's fill: a fill skipped or cut
// short at any block, or a refusal the program made up, shows.
TEST_P(Heapfill, CountsAndFillsFarPastWhatTheMachineHolds)
{
    if (tested_static() || !emulator().empty()) {
        GTEST_SKIP() << "the test's heap is a library only a dynamic program of this "
                        "machine loads";
    }
    constexpr std::size_t blocks = 40;
    std::vector<std::vector<std::size_t>> runs;
    Options options = capped(GetParam(), 1);
    options.extra_env = {"LD_PRELOAD=" + tested_setting("HEAPFILL_REUSED_HEAP"),
                         "HEAPFILL_REUSED_HEAP_BLOCKS=" + std::to_string(blocks)};
    options.line_limit = blocks + 1;
    options.time_limit = time_limit_for(2 * blocks); // each block cleared, then filled
    options.on_line = [&](pid_t pid, const Line &line) {
        if (allocated_figure(line.text)) {
            runs.push_back(runs_of(pid, fill_byte, block_size / 2));
        }
    };
    const Result r = run(options);
    EXPECT_EQ(r.out, expected_output(blocks));
    expect_full_run(r, 1);
    ASSERT_EQ(runs.size(), blocks);
    for (std::size_t k = 1; k <= blocks; ++k) {
        EXPECT_EQ(runs[k - 1], std::vector<std::size_t>{block_size})
            << "at line " << k << ", not one run of exactly " << block_size << " fill bytes";
    }
}

// Linux 5.14 and later populate a range for writing in one call.
bool kernel_can_populate()
{
    utsname u{};
    uname(&u);
    int major = 0;
    int minor = 0;
    std::istringstream release(u.release);
    char dot = 0;
    release >> major >> dot >> minor;
    return major > 5 || (major == 5 && minor >= 14);
}

// On Linux the probe asks the kernel to back each granted block in one
// call before it writes it.  strace shows every request for a block (glibc
// maps one of this size on its own) and every such call: each granted block
// is advised once, over all its whole pages, and the refused one never.
TEST_P(Heapfill, AsksTheKernelToBackEachGrantedBlockOnce)
{
    const std::string strace = tested_setting("HEAPFILL_STRACE");
    if (strace.empty()) {
        GTEST_SKIP() << "strace is not installed (apt-get install strace)";
    }
    if (!emulator().empty()) {
        GTEST_SKIP() << "under an emulator strace sees the emulator's calls, not the program's";
    }
    constexpr std::size_t blocks = 3;
    constexpr std::size_t whole_pages = block_size - 4096;
    const ScratchDir scratch;
    const std::string trace = scratch.file("strace");
    Options options = capped(GetParam(), blocks);
    options.argv = {strace, "-o", trace, "-e", "trace=mmap,madvise", GetParam().path()};
    const Result r = run(options);
    const std::string text = read_file(trace);
    ASSERT_EQ(r.out, expected_output(blocks));
    ASSERT_TRUE(r.exited_with(0)) << r.describe();

    struct Mapping {
        unsigned long start, length;
    };
    std::vector<Mapping> granted;
    std::size_t refused = 0;
    std::size_t advised = 0;
    const std::regex mmap_line(R"(^mmap\(NULL, (\d+),.*= (-1 ENOMEM|0x[0-9a-f]+))");
    const std::regex madvise_line(
        R"(^madvise\(0x([0-9a-f]+), (\d+), MADV_POPULATE_WRITE\) += (-?\d+)(.*))");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, mmap_line) && std::stoul(m[1]) >= block_size) {
            if (m[2] == "-1 ENOMEM") {
                ++refused;
            } else {
                granted.push_back({std::stoul(m[2], nullptr, 16), std::stoul(m[1])});
            }
        } else if (std::regex_search(line, m, madvise_line)) {
            SCOPED_TRACE(line);
            const unsigned long start = std::stoul(m[1], nullptr, 16);
            const unsigned long length = std::stoul(m[2]);
            ++advised;
            EXPECT_EQ(refused, 0U) << "advised after the refusal";
            ASSERT_EQ(granted.size(), advised) << "not advised once for the block just granted";
            const Mapping &block = granted.back();
            EXPECT_GE(start, block.start);
            EXPECT_LE(start + length, block.start + block.length);
            EXPECT_GE(length, whole_pages);
            // The advice is only ignored by the program, never wasted: on a
            // kernel that has it, a call that fails (EINVAL for an unaligned
            // start, say) leaves every page to memset.
            if (kernel_can_populate()) {
                EXPECT_EQ(m[3], "0") << "the call failed:" << m[4];
            }
        }
    }
    EXPECT_EQ(granted.size(), blocks) << text;
    EXPECT_EQ(advised, blocks) << text;
    EXPECT_GE(refused, 1U) << text;
}

// A run of `blocks` blocks, traced call by call (see pauses.hpp); the
// tracer is the process the cap is on, and the program under it.
std::vector<Call> traced_run(const Options &options, std::size_t blocks)
{
    const ScratchDir scratch;
    const std::string log = scratch.file("calls");
    const Result r = run(traced(options, log));
    EXPECT_EQ(r.out, expected_output(blocks)) << r.describe();
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    return read_calls(log);
}

TEST_P(Heapfill, PausesHalfASecondAfterEachReport)
{
    constexpr std::size_t blocks = 3;
    expect_pauses_after_reports(traced_run(capped(GetParam(), blocks), blocks), blocks + 1);
}

// A pause may come short where it starts late in a second (a deadline
// whose nanoseconds carry into the next second, say).  Each run here has a
// monotonic clock of its own, set so that the child starts at a chosen
// moment within its second: a quarter of a second apart, one of the four
// starts its pause in the late half of a second however long the fill
// takes, and one in the early half.
TEST_P(Heapfill, PausesHalfASecondWhereverInASecondItStarts)
{
    if (!can_shift_monotonic_clock()) {
        GTEST_SKIP() << "no time namespace can be made here (Linux 5.6 and later, as root): "
                        "run the suite as root to try it";
    }
    constexpr std::size_t blocks = 1;
    constexpr std::chrono::nanoseconds second = 1s;
    for (const auto start : {0ms, 250ms, 500ms, 750ms}) {
        SCOPED_TRACE("the child starts " + std::to_string(start.count()) + " ms into a second");
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        Options options = capped(GetParam(), blocks);
        options.monotonic_offset = std::chrono::hours(1) + start - now % second;
        expect_pauses_after_reports(traced_run(options, blocks), blocks + 1);
    }
}

// The first block is asked for at once, and the run ends at once after the
// refusal: no sleep before the first request, none once the heap has
// refused, and no request after the refusal, whether the refusal line has
// left the buffer yet or not.
TEST_P(Heapfill, StartsAtOnceAndEndsRightAfterTheRefusal)
{
    constexpr std::size_t blocks = 2;
    const auto calls = traced_run(capped(GetParam(), blocks), blocks);
    const auto written = reports(calls);
    ASSERT_EQ(written.size(), blocks + 1);
    // The thread that writes the report is the program's; an emulator
    // has threads of its own.
    const pid_t program = calls[written.front()].tid;
    std::size_t requests = 0;
    bool refused = false;
    for (const Call &call : calls) {
        if (call.tid != program) {
            continue;
        }
        if (is_sleep(call)) {
            EXPECT_GT(requests, 0U) << "it paused before its first request";
            EXPECT_FALSE(refused) << "it paused after the heap refused";
        }
        if (is_block_request(call)) {
            ++requests;
            refused = refused || call.result < 0;
        }
    }
    EXPECT_TRUE(refused) << "no refused request seen";
    for (std::size_t i = written.back() + 1; i < calls.size(); ++i) {
        EXPECT_FALSE(is_block_request(calls[i])) << "a request after the refusal line";
    }
}

TEST_P(Heapfill, GoesOnWhenStdoutCannotBeWritten)
{
    constexpr std::size_t blocks = 2;
    for (const Stdout out : {Stdout::dev_full, Stdout::closed}) {
        SCOPED_TRACE(out == Stdout::dev_full ? "stdout is /dev/full" : "stdout is closed");
        Options options = capped(GetParam(), blocks);
        options.out = out;
        expect_full_run(run(options), blocks);
    }
}

// With the reader gone, the first line's write ends the run by SIGPIPE
// (status 141 in a shell), as `heapfill | head -0` would, after one block.
TEST_P(Heapfill, EndsBySigpipeWhenTheReaderHasGone)
{
    Options options = capped(GetParam(), 3);
    options.out = Stdout::broken_pipe;
    const Result r = run(options);
    EXPECT_TRUE(r.killed_by(SIGPIPE)) << r.describe();
    EXPECT_EQ(r.err, "");
    EXPECT_GE(r.peak_rss_bytes(), block_size) << r.describe();
}

TEST_P(Heapfill, LinesAlreadyReportedSurviveAKill)
{
    // Redirected to a file, stdout is fully buffered: only a flush after each
    // line keeps them when the run is ended by SIGKILL, as the OOM killer
    // ends an uncapped one.
    const ScratchDir scratch;
    const std::string path = scratch.file("out");
    Options options = capped(GetParam(), 3);
    options.out = Stdout::file;
    options.out_path = path;
    bool saw_two_lines = false;
    // It looks at the file between the child's ticks, so that one that never
    // writes the lines meets the run's time limit, which is the child's own
    // time and no load's, and is stopped there.
    options.on_tick = [&](pid_t pid) {
        if (saw_two_lines) {
            return;
        }
        const std::string text = read_file(path);
        if (std::count(text.begin(), text.end(), '\n') >= 2) {
            saw_two_lines = true;
            kill(pid, SIGKILL);
        }
    };
    const Result r = run(options);
    const std::string text = read_file(path);
    ASSERT_TRUE(saw_two_lines) << "it never wrote a second line: " << r.describe()
                               << "; the file held: " << text;
    EXPECT_TRUE(r.killed_by(SIGKILL)) << r.describe();
    EXPECT_EQ(text, first_lines(2));
    EXPECT_EQ(r.err, "");
}

// Under a cgroup memory limit the heap never refuses: the kernel's OOM
// killer ends the run at the limit, and the lines already written to a file
// are all that is left of it.
class CgroupMemoryLimit : public testing::TestWithParam<Program>
{
};

INSTANTIATE_TEST_SUITE_P(Programs, CgroupMemoryLimit, testing::ValuesIn(probe_programs),
                         program_name);

TEST_P(CgroupMemoryLimit, EndsTheRunByOomKillWithEveryLineKept)
{
    constexpr std::size_t limit = 1200 * mebibyte;
    MemoryCgroup cgroup(limit);
    if (!cgroup.made()) {
        GTEST_SKIP() << "no memory cgroup can be made here (" << cgroup.why_not() << ")"
                     << (geteuid() == 0 ? "" : "; run the suite as root where one can");
    }
    // Above the cgroup's limit, so that the limit is what the run meets; it
    // stays on in case the cgroup does not hold.
    const std::size_t cap = cap_for_blocks(4, room());
    if (const std::string why = cap_not_allowed(cap); !why.empty()) {
        GTEST_SKIP() << why;
    }
    std::cout << "memory cgroup v" << cgroup.version() << ": " << cgroup.path() << "\n";
    const ScratchDir scratch;
    const std::string path = scratch.file("out");
    Options options;
    options.argv = command(GetParam().path());
    options.address_space_cap = cap;
    options.out = Stdout::file;
    options.out_path = path;
    options.cgroup_procs = cgroup.procs_file();
    options.holds = limit;
    // Two blocks, and the third, which the OOM killer ends.
    options.time_limit = time_limit_for(3);
    const Result r = run(predicted(options));
    const std::string text = read_file(path);
    EXPECT_TRUE(r.killed_by(SIGKILL)) << r.describe();
    EXPECT_EQ(text, first_lines(2));
    expect_as_predicted(r, text);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(cgroup.oom_kills(), 1U) << "the cgroup records no OOM kill";
}

TEST_P(Heapfill, InterruptEndsItSilently)
{
    Options options = capped(GetParam(), 3);
    options.on_line = [](pid_t pid, const Line &line) {
        if (line.text == allocated_line(block_mib)) {
            kill(pid, SIGINT);
        }
    };
    const Result r = run(options);
    EXPECT_TRUE(r.killed_by(SIGINT)) << r.describe();
    EXPECT_EQ(r.out, allocated_line(block_mib) + "\n");
    EXPECT_EQ(r.err, "");
}

// Arguments of every odd kind, none of which the probe may read.
struct Arguments {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const Arguments &arguments, std::ostream *os)
{
    *os << arguments.name;
}

std::vector<std::string> many_arguments()
{
    constexpr int count = 2000;
    std::vector<std::string> args;
    args.reserve(count);
    for (int i = 0; i < count; ++i) {
        args.push_back("arg" + std::to_string(i));
    }
    return args;
}

const Arguments odd_arguments[] = {
    // Only a first argument asks for help or the version, and only as
    // spelled exactly.
    {"HelpAfterAnotherArgument", {"-n", "--help"}},
    {"VersionAfterAnotherArgument", {"", "--version"}},
    {"HelpInCapitals", {"--HELP"}},
    {"HelpWithATail", {"--helpme"}},
    {"SingleDashHelp", {"-help"}},
    {"VersionWithAValue", {"--version=1"}},
    {"EmptyString", {""}},
    {"HundredThousandCharacters", {std::string(100000, 'x')}},
    {"TwoThousandArguments", many_arguments()},
    {"InvalidUtf8", {"\xff\xfe", "\xc3\x28", "\x80"}},
    {"LooksLikeOptions", {"-n", "1", "--block-size=1", "--", "-"}},
};

class HeapfillArguments : public testing::TestWithParam<std::tuple<Program, Arguments>>
{
};

INSTANTIATE_TEST_SUITE_P(Programs, HeapfillArguments,
                         testing::Combine(testing::ValuesIn(probe_programs),
                                          testing::ValuesIn(odd_arguments)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// A request for help or for the version is answered at once: the program
// prints the answer, exits 0 and never takes a block, even where a cap
// would grant it several.
struct Request {
    const char *name;
    std::vector<std::string> args;
    bool version;
};

void PrintTo(const Request &request, std::ostream *os)
{
    *os << request.name;
}

const Request requests[] = {
    {"LongHelp", {"--help"}, false},  {"ShortHelp", {"-h"}, false},
    {"WindowsHelp", {"/?"}, false},   {"HelpThenMore", {"--help", "--version", "x"}, false},
    {"Version", {"--version"}, true}, {"VersionThenMore", {"--version", "--help"}, true},
};

class HeapfillRequests : public testing::TestWithParam<std::tuple<Program, Request>>
{
};

INSTANTIATE_TEST_SUITE_P(Programs, HeapfillRequests,
                         testing::Combine(testing::ValuesIn(probe_programs),
                                          testing::ValuesIn(requests)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

TEST_P(HeapfillRequests, AreAnsweredWithoutTakingABlock)
{
    const auto &[program, request] = GetParam();
    Options options = capped(program, 3);
    options.argv.insert(options.argv.end(), request.args.begin(), request.args.end());
    options.line_limit = 24; // a screenful
    const Result r = run(options);
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.err, "");
    if (request.version) {
        EXPECT_EQ(r.out, std::string(program.name) + " " + tested_version() + "\n");
    } else {
        expect_usage(r.out, program.name);
    }
    std::cout << program.name << " " << request.args.front() << ": peak RSS "
              << static_cast<double>(r.peak_rss_bytes()) / mebibyte << " MiB\n";
    EXPECT_LT(r.peak_rss_bytes(), block_size / 8) << r.describe();

    // Nor does it ask for one, even to let it go untouched: strace sees
    // every mapping it makes (where strace is installed, and the program
    // runs by itself).
    const std::string strace = tested_setting("HEAPFILL_STRACE");
    if (strace.empty() || !emulator().empty()) {
        return;
    }
    const ScratchDir scratch;
    const std::string trace = scratch.file("strace");
    options.argv.insert(options.argv.begin(), {strace, "-o", trace, "-e", "trace=mmap"});
    const Result traced = run(options);
    EXPECT_TRUE(traced.exited_with(0)) << traced.describe();
    const std::regex mapping(R"(^mmap\((NULL|0x[0-9a-f]+), (\d+),)");
    const std::string calls = read_file(trace);
    EXPECT_NE(calls.find("+++ exited with 0 +++"), std::string::npos)
        << "strace did not see the program to its end:\n"
        << calls;
    std::istringstream lines(calls);
    for (std::string call; std::getline(lines, call);) {
        std::smatch m;
        if (std::regex_search(call, m, mapping)) {
            EXPECT_LT(std::stoul(m[2]), block_size) << "it asked for a block: " << call;
        }
    }
}

TEST_P(HeapfillArguments, ChangeNothing)
{
    const auto &[program, arguments] = GetParam();
    // Two blocks: an argument that cut the run short after the first
    // would print what one block's run prints.
    constexpr std::size_t blocks = 2;
    Options options = predicted(capped(program, blocks));
    options.argv.insert(options.argv.end(), arguments.args.begin(), arguments.args.end());
    const Result r = run(options);
    EXPECT_EQ(r.out, expected_output(blocks));
    expect_full_run(r, blocks);
    expect_as_predicted(r, r.out);
}

} // namespace
