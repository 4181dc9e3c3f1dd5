// SPDX-License-Identifier: MIT
// heapfill-limits as users meet it, started as a child: what it answers,
// and its word in the views of the system a process may have (a cgroup
// namespace of its own, mounts of the memory hierarchy listed in any
// order, strict overcommit, a cgroup whose OOM killer is off), each made
// as a container runtime or a user makes it, with the probe run the same
// way right after it and held to its word.

#include "child_runner.hpp"
#include "commands.hpp"
#include "memory_cgroup.hpp"
#include "prediction.hpp"
#include "process.hpp"
#include "program.hpp"
#include "scratch_dir.hpp"
#include "started_programs.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace harness;
using namespace started_programs;

namespace
{

std::string last_line(const std::string &text)
{
    const std::string line = text.substr(text.rfind('\n', text.size() - 2) + 1);
    return line.substr(0, line.size() - 1);
}

// The first `lines` lines of a run, as a file that holds them has them.
std::string first_lines(std::size_t lines)
{
    const std::string all = expected_output(lines);
    return all.substr(0, all.rfind(failed_line(lines * block_mib)));
}

// heapfill-limits answers help and its version as the probe does, without
// a report, holds little, and ends with status 0.
TEST(LimitsProgram, AnswersHelpAndVersionWithoutAReport)
{
    const std::string failed = failed_line(3 * block_mib);
    const std::pair<std::vector<std::string>, std::string> requests[] = {
        {{}, failed},
        {{"--pid", "self"}, failed},
        {{"--pid=self"}, failed},
        {{"--help"}, "Usage: heapfill-limits [--pid PID] [--json]"},
        {{"-h"}, "Usage: heapfill-limits [--pid PID] [--json]"},
        {{"--json", "--help"}, "Usage: heapfill-limits [--pid PID] [--json]"},
        {{"--version"}, "heapfill-limits " + tested_version()},
    };
    for (const auto &[args, want] : requests) {
        SCOPED_TRACE(args.empty() ? "no argument" : command_line(args));
        Options options;
        options.argv = command(tested_file("heapfill-limits"), args);
        options.address_space_cap = cap_for_blocks(3, room());
        const Result r = run(options);
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.err, "");
        if (emulator().empty()) {
            EXPECT_LE(r.peak_rss_bytes(), limits_holds) << r.describe();
        }
        if (want == failed) {
            EXPECT_NE(r.out.find("\nheapfill would end with \"" + failed + "\", status 0"),
                      std::string::npos)
                << r.out;
        } else {
            EXPECT_EQ(r.out.rfind(want + "\n", 0), 0U) << r.out;
        }
    }
}

// A kernel thread's pid, as this process sees it, or 0 where it sees none
// (in a pid namespace of its own).
long a_kernel_thread()
{
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        limits::Stat stat;
        if (limits::parse_stat(read_file(entry.path() / "stat").c_str(), &stat) &&
            stat.kernel_thread) {
            return std::stol(name);
        }
    }
    return 0;
}

// What it cannot follow it refuses with one line to standard error, and
// nothing on standard output: a usage with status 2, a process it cannot
// ask about with 1.
TEST(LimitsProgram, RefusesWhatItCannotFollowSayingWhy)
{
    const std::string pid_range = " is no process ID: a number from 1 to 4194304, or self";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    std::vector<Case> cases = {
        {{"--pid"}, 2, "--pid needs a process ID, or self; see --help"},
        {{"--json", "--pid"}, 2, "--pid needs a process ID, or self; see --help"},
        {{"--pid", "abc"}, 2, "--pid 'abc'" + pid_range},
        {{"--pid", ""}, 2, "--pid ''" + pid_range},
        {{"--pid", "0"}, 2, "--pid '0'" + pid_range},
        {{"--pid", "-5"}, 2, "--pid '-5'" + pid_range},
        {{"--pid", "+5"}, 2, "--pid '+5'" + pid_range},
        {{"--pid", "12x"}, 2, "--pid '12x'" + pid_range},
        {{"--pid=4194305"}, 2, "--pid '4194305'" + pid_range},
        {{"--pid", "99999999999999999999999"}, 2, "--pid '99999999999999999999999'" + pid_range},
        {{"--bogus"}, 2, "unknown option '--bogus'; see --help"},
        {{"-n"}, 2, "unknown option '-n'; see --help"},
        {{"extra"}, 2, "unexpected argument 'extra'; see --help"},
        {{"--pid", "self", "--json", "x"}, 2, "unexpected argument 'x'; see --help"},
        // Above any pid Linux gives.
        {{"--pid", "4194304"}, 1, "no process 4194304 is seen here (there is no /proc/4194304)"},
    };
    if (const long thread = a_kernel_thread(); thread != 0) {
        limits::Stat stat;
        limits::parse_stat(read_file("/proc/" + std::to_string(thread) + "/stat").c_str(), &stat);
        cases.push_back({{"--pid", std::to_string(thread)},
                         1,
                         "process " + std::to_string(thread) + " (" + stat.name +
                             ") is a kernel thread, which has no memory limits of its own"});
    } else {
        note_skipped_part("no kernel thread is seen here (a pid namespace of its own), so "
                          "--pid of one was not tried");
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(command_line(c.args));
        Options options;
        options.argv = command(tested_file("heapfill-limits"), c.args);
        options.address_space_cap = cap_for_blocks(3, room());
        const Result r = run(options);
        EXPECT_TRUE(r.exited_with(c.status)) << r.describe();
        EXPECT_EQ(r.err, "heapfill-limits: " + c.err + "\n");
        EXPECT_EQ(r.out, "");
    }
}

// A view is made by util-linux's unshare, as root: a mount namespace (and
// a cgroup namespace) of the run's own, set up by a shell that then
// becomes the program.
std::string unshare_path()
{
    for (const char *path : {"/usr/bin/unshare", "/bin/unshare"}) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    return "";
}

void skip_unless_views_can_be_made()
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "a view of its own is made with namespaces, which needs root";
    }
    if (unshare_path().empty()) {
        GTEST_SKIP() << "unshare is not installed (apt-get install util-linux)";
    }
    // A mount made in a view must not reach back to this machine's, and
    // unshare cannot keep it from doing so where / is no mount point of
    // its own (a plain chroot).
    const std::string tried = unshare_path() + " --mount --propagation private true 2>&1";
    int status = 0;
    const std::string said = harness::output_of(tried, &status);
    if (status != 0) {
        GTEST_SKIP() << "no mount namespace of a view's own can be made private here: " << said;
    }
}

// `program`, started in a view that `script` sets up with `namespaces`
// (unshare's options), with `env` beside ours.
std::vector<std::string> in_view(const std::vector<std::string> &namespaces,
                                 const std::string &script, const std::string &program)
{
    std::vector<std::string> argv{unshare_path()};
    argv.insert(argv.end(), namespaces.begin(), namespaces.end());
    argv.insert(argv.end(), {"/bin/sh", "-c", script + R"( && exec "$0" "$@")"});
    const std::vector<std::string> started = command(program);
    argv.insert(argv.end(), started.begin(), started.end());
    return argv;
}

// Strict overcommit, as /proc says it: a made-up /proc/meminfo and
// vm.overcommit_memory bound over the real ones, in a mount namespace of
// the run's own.  The commit left is CommitLimit less Committed_AS, each
// in kB.
TEST(LimitsProgram, ReadsStrictOvercommitFromProc)
{
    skip_unless_views_can_be_made();
    if (IsSkipped()) {
        return;
    }
    struct Case {
        const char *meminfo;
        const char *overcommit_line;
        std::string last;
    };
    const Case cases[] = {
        {"MemTotal: 4096000 kB\nMemAvailable: 3072000 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n"
         "CommitLimit: 2048000 kB\nCommitted_AS: 921600 kB\n",
         "overcommit (vm.overcommit_memory): 2, strict: commit left 1153433600 bytes (1100MB), "
         "CommitLimit less Committed_AS, which other processes move\n",
         "heapfill would end with \"" + failed_line(2 * block_mib) +
             "\", status 0, by strict overcommit (vm.overcommit_memory=2)"},
        {"MemTotal: 4096000 kB\nMemAvailable: 3072000 kB\nSwapTotal: 1024000 kB\n"
         "SwapFree: 1024000 kB\nCommitLimit: 3072000 kB\nCommitted_AS: 921600 kB\n",
         "overcommit (vm.overcommit_memory): 2, strict: commit left 2202009600 bytes (2100MB), "
         "CommitLimit less Committed_AS, which other processes move\n",
         "heapfill would end with \"" + failed_line(4 * block_mib) +
             "\", status 0, by strict overcommit (vm.overcommit_memory=2)"},
    };
    const ScratchDir scratch;
    for (const Case &c : cases) {
        std::ofstream(scratch.file("meminfo")) << c.meminfo;
        std::ofstream(scratch.file("overcommit")) << "2\n";
        Options options;
        options.argv = in_view({"--mount", "--propagation", "private"},
                               "mount --bind \"$HF_DIR/meminfo\" /proc/meminfo && mount --bind "
                               "\"$HF_DIR/overcommit\" /proc/sys/vm/overcommit_memory",
                               tested_file("heapfill-limits"));
        options.extra_env = {"HF_DIR=" + scratch.path().string()};
        options.address_space_cap = std::size_t{8192} * mebibyte;
        options.holds = limits_holds;
        options.line_limit = prediction_lines;
        const Result r = run(options);
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("\n" + std::string(c.overcommit_line)), std::string::npos) << r.out;
        EXPECT_EQ(last_line(r.out), c.last);
    }
}

// A parent cgroup with a limit of two blocks and a little, and the cgroup
// below it, with none of its own, that each run joins; a cgroup beside
// that one, and a folder for the view's own mounts.
class CgroupView : public testing::TestWithParam<Program>
{
  protected:
    static constexpr std::size_t limit = 1200 * mebibyte;

    void SetUp() override
    {
        skip_unless_views_can_be_made();
        if (IsSkipped()) {
            return;
        }
        if (!parent_.made()) {
            GTEST_SKIP() << "no memory cgroup can be made here (" << parent_.why_not() << ")";
        }
        job_ = parent_.child("job");
        beside_ = parent_.child("beside");
        std::filesystem::create_directories(scratch_.path() / "a");
        std::filesystem::create_directories(scratch_.path() / "b");
        std::cout << "memory cgroup v" << parent_.version() << ": " << parent_.path() << "\n";
    }

    // What a script that makes a view is told: where to mount, how to
    // mount this hierarchy, where it is mounted, and the cgroup beside.
    std::vector<std::string> env() const
    {
        return {"HF_DIR=" + scratch_.path().string(),
                std::string("HF_TYPE=") +
                    (parent_.version() == 2 ? "-t cgroup2" : "-t cgroup -o memory"),
                "HF_MOUNT=" + parent_.mount_point(), "HF_BESIDE=" + beside_};
    }

    // The program's run in the view, heapfill-limits's run the same way
    // right before it, its lines kept in a file.
    Result run_in_view(const std::vector<std::string> &namespaces, const std::string &script,
                       std::string *text, const std::function<void(pid_t)> &on_tick = nullptr)
    {
        Options options;
        options.argv = in_view(namespaces, script, GetParam().path());
        options.predicted_by = in_view(namespaces, script, tested_file("heapfill-limits"));
        options.extra_env = env();
        // Far above the cgroup's limit, so that the limit is what the run
        // meets; it stays on in case the cgroup does not hold.
        options.address_space_cap = std::size_t{4096} * mebibyte;
        options.holds = limit;
        options.out = Stdout::file;
        options.out_path = scratch_.file("out");
        options.cgroup_procs = job_ + "/cgroup.procs";
        options.on_tick = on_tick;
        options.time_limit = time_limit_for(3);
        Result r = run(options);
        *text = read_file(options.out_path);
        std::cout << "heapfill-limits said:\n" << r.prediction;
        return r;
    }

    ScratchDir scratch_;
    MemoryCgroup parent_{limit};
    std::string job_;
    std::string beside_;
};

INSTANTIATE_TEST_SUITE_P(Programs, CgroupView, testing::ValuesIn(probe_programs), program_name);

// How a view is made, and what heapfill-limits can tell in it.
struct View {
    const char *name;
    std::vector<std::string> namespaces;
    const char *script;
    // What it must say: the run's end exactly; or its kind only where the
    // view hides a limit that nothing in it tells (cgroup v2's cgroups
    // above a namespace's top).
    enum { exact, kind_only_on_v2 } holds;
};

// Each view ends the run where the parent's limit is: two lines, then the
// kill.
TEST_P(CgroupView, HeapfillLimitsTellsHowTheRunEndsInEveryView)
{
    const View views[] = {
        // A container's cgroup namespace and its own fresh mount of the
        // hierarchy, listed after the mount it was made from, which shows
        // it as /../..: cgroup v1's memory.stat tells the limit above its
        // top, and v2 has nothing that does.
        {"a cgroup namespace of its own with a fresh mount",
         {"--cgroup", "--mount", "--propagation", "private"},
         "mount $HF_TYPE hfview \"$HF_DIR/b\"",
         View::kind_only_on_v2},
        // The cgroup beside this one's bind-mounted, listed before the
        // mount of the whole hierarchy.
        {"another cgroup's folder mounted before the hierarchy",
         {"--mount", "--propagation", "private"},
         "mount --bind \"$HF_BESIDE\" \"$HF_DIR/a\" && umount \"$HF_MOUNT\" && mount $HF_TYPE "
         "hfview \"$HF_MOUNT\"",
         View::exact},
        // unshare -C alone: the only mount shows the hierarchy from above
        // the namespace, /../.., and the folder below it that lists the
        // process is its cgroup, whose every parent that mount shows.
        {"a cgroup namespace and no mount of its own", {"--cgroup"}, "true", View::exact},
    };
    for (const View &view : views) {
        SCOPED_TRACE(view.name);
        std::string text;
        const Result r = run_in_view(view.namespaces, view.script, &text);
        EXPECT_TRUE(r.killed_by(SIGKILL)) << r.describe();
        EXPECT_EQ(text, first_lines(2));
        EXPECT_EQ(r.err, "");
        const bool kind_only = view.holds == View::kind_only_on_v2 && parent_.version() == 2;
        EXPECT_EQ(judge_prediction(r.prediction, RunEnd::killed, last_line(text), kind_only).miss,
                  "");
    }
}

// cgroup v1 can turn a cgroup's OOM killer off: at the limit the kernel
// pauses the probe for good, in the middle of a block, and nothing kills
// it.  The test sees it paused (memory.oom_control: under_oom 1), ends it
// itself, and holds heapfill-limits to having said it would be paused.
TEST_P(CgroupView, APausedRunWhereTheOomKillerIsOff)
{
    if (parent_.version() != 1) {
        GTEST_SKIP() << "only cgroup v1 has an OOM killer that can be turned off";
    }
    ASSERT_TRUE(parent_.set("memory.oom_control", "1"));
    std::atomic<bool> paused{false};
    std::string text;
    const Result r = run_in_view({}, "true", &text, [&](pid_t pid) {
        if (!paused &&
            parent_.read("memory.oom_control").find("under_oom 1") != std::string::npos) {
            paused = true;
            kill(-pid, SIGKILL);
        }
    });
    EXPECT_TRUE(paused) << r.describe();
    EXPECT_EQ(text, first_lines(2));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(parent_.oom_kills(), 0U) << "the kernel's OOM killer ended it";
    EXPECT_EQ(judge_run(r, text, paused ? RunEnd::paused : RunEnd::other).miss, "");
}

} // namespace
