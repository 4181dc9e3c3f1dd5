// SPDX-License-Identifier: MIT
// heapfill-limits as users meet it, started as a child: what it answers,
// and its word in the views of the system a process may have (a cgroup
// namespace of its own, mounts of the memory hierarchy listed in any
// order, strict overcommit, a cgroup whose OOM killer is off), each made
// as a container runtime or a user makes it, with the probe run the same
// way right after it and held to its word.

#include "child_runner.hpp"
#include "commands.hpp"
#include "limits_json.hpp"
#include "memory_cgroup.hpp"
#include "prediction.hpp"
#include "process.hpp"
#include "program.hpp"
#include "scratch_dir.hpp"
#include "started_programs.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

// The command `started`, started in a view that `script` sets up with
// `namespaces` (unshare's options).
std::vector<std::string> in_view(const std::vector<std::string> &namespaces,
                                 const std::string &script, const std::vector<std::string> &started)
{
    std::vector<std::string> argv{unshare_path()};
    argv.insert(argv.end(), namespaces.begin(), namespaces.end());
    argv.insert(argv.end(), {"/bin/sh", "-c", script + R"( && exec "$0" "$@")"});
    argv.insert(argv.end(), started.begin(), started.end());
    return argv;
}

// A stand-in for a run: sleep, started as the run would be (its command,
// its environment, its cgroup, its address-space cap), which holds the
// run's place while heapfill-limits asks about it from outside (--pid),
// and is ended by its pid.  It is ready once it is sleep, every command
// before it (unshare, the view's shell) having become it.
class StandIn
{
  public:
    StandIn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
            const std::string &cgroup_procs, std::size_t cap)
    {
        pid_ = fork();
        if (pid_ == 0) {
            const std::string me = std::to_string(getpid());
            if (!cgroup_procs.empty() && !(std::ofstream(cgroup_procs) << me)) {
                _exit(125);
            }
            const rlimit limit{cap, cap};
            if (cap != 0 && setrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(126);
            }
            for (const std::string &each : env) {
                putenv(const_cast<char *>(each.c_str()));
            }
            std::vector<char *> args;
            args.reserve(argv.size() + 1);
            for (const std::string &arg : argv) {
                args.push_back(const_cast<char *>(arg.c_str()));
            }
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        // The commands before it take a few milliseconds, or under load a
        // few seconds: ten is far beyond either.
        for (int tries = 0; tries < 1000 && !ready(); ++tries) {
            usleep(10000);
        }
    }
    ~StandIn()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;
    StandIn(StandIn &&) = delete;
    StandIn &operator=(StandIn &&) = delete;

    pid_t pid() const
    {
        return pid_;
    }
    bool ready() const
    {
        std::string comm = read_file("/proc/" + std::to_string(pid_) + "/comm");
        return comm == "sleep\n";
    }

  private:
    pid_t pid_ = -1;
};

// What heapfill-limits says of `stand_in` from here, outside its view, in
// `format` (--json or none).
Result asked_from_outside(const StandIn &stand_in, const std::string &format = "")
{
    Options options;
    std::vector<std::string> args{"--pid", std::to_string(stand_in.pid())};
    if (!format.empty()) {
        args.push_back(format);
    }
    options.argv = command(tested_file("heapfill-limits"), args);
    options.address_space_cap = cap_for_blocks(1, room());
    options.holds = limits_holds;
    options.line_limit = format.empty() ? prediction_lines : 200;
    return run(options);
}

// Asked from outside (--pid), it reads another process's limits, as an
// operator asks of a job's: the stand-in's address-space cap, under which
// the run right after it ends, as the text and the JSON alike say.  What
// the stand-in uses is not heapfill's: this process's own use stands in.
TEST(LimitsProgram, AsksAboutAnotherProcessFromOutside)
{
    const std::size_t cap = cap_for_blocks(2, room());
    if (const std::string why = cap_not_allowed(cap); !why.empty()) {
        GTEST_SKIP() << why;
    }
    std::string text;
    std::string json;
    {
        const StandIn stand_in({"/bin/sleep", "600"}, {}, "", cap);
        ASSERT_TRUE(stand_in.ready()) << "the stand-in did not become sleep";
        const Result asked = asked_from_outside(stand_in);
        const Result as_json = asked_from_outside(stand_in, "--json");
        for (const Result *r : {&asked, &as_json}) {
            EXPECT_TRUE(r->exited_with(0)) << r->describe();
            EXPECT_EQ(r->err, "");
        }
        text = asked.out;
        json = as_json.out;
        EXPECT_EQ(
            text.rfind("process " + std::to_string(stand_in.pid()) +
                           " (sleep), as this "
                           "reader sees it; this process's own use stands in for heapfill's\n",
                       0),
            0U)
            << text;
    }
    std::cout << text;
    EXPECT_NE(text.find("\naddress space (ulimit -v, RLIMIT_AS): soft " + std::to_string(cap) +
                        " bytes (" + std::to_string(cap / mebibyte) + "MB), hard " +
                        std::to_string(cap) + " bytes ("),
              std::string::npos)
        << text;
    std::string skip;
    EXPECT_EQ(json_misses(json, text, &skip), "");
    if (!skip.empty()) {
        note_skipped_part(skip);
    }
    Options options;
    options.argv = command(tested_file("heapfill"));
    options.address_space_cap = cap;
    options.time_limit = time_limit_for(2);
    const Result r = run(options);
    EXPECT_EQ(r.out, expected_output(2));
    const Judgement j =
        judge_prediction(text, RunEnd::refused, last_line(r.out), false, hidden_here());
    EXPECT_EQ(j.miss, "") << r.describe();
    if (!j.unjudged.empty()) {
        note_skipped_part(j.unjudged);
    }
}

// Its JSON is the same report as its lines, held to its schema, under
// each kind of limit a test can set without root: an address-space cap of
// a few blocks, a data-size cap below it, and none but the machine's.
TEST(LimitsProgram, GivesTheSameReportAsJson)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> ways = {
        {"an address-space cap", {}},
        {"a data-size cap below it",
         {"/usr/bin/prlimit", "--data=" + std::to_string(cap_for_blocks(1, room()))}},
    };
    for (const auto &[what, wrapper] : ways) {
        SCOPED_TRACE(what);
        if (!wrapper.empty() && access(wrapper[0].c_str(), X_OK) != 0) {
            note_skipped_part(wrapper[0] + " is not installed: " + what + " was not tried");
            continue;
        }
        std::string said[2];
        for (int json = 0; json < 2; ++json) {
            Options options;
            options.argv = wrapper;
            const std::vector<std::string> started = command(
                tested_file("heapfill-limits"),
                json == 1 ? std::vector<std::string>{"--json"} : std::vector<std::string>{});
            options.argv.insert(options.argv.end(), started.begin(), started.end());
            options.address_space_cap = cap_for_blocks(3, room());
            options.line_limit = 200;
            const Result r = run(options);
            EXPECT_TRUE(r.exited_with(0)) << r.describe();
            EXPECT_EQ(r.err, "");
            said[json] = r.out;
        }
        std::string skip;
        EXPECT_EQ(json_misses(said[1], said[0], &skip), "") << said[1];
        if (!skip.empty()) {
            GTEST_SKIP() << skip;
        }
    }
}

// Without /proc (a container or a chroot that mounts none), every figure
// it reads there it says is unknown and why, and that the end cannot be
// told: it names no figure it has not read.
TEST(LimitsProgram, SaysWhatItCannotReadWithoutProc)
{
    skip_unless_views_can_be_made();
    if (IsSkipped()) {
        return;
    }
    Options options;
    options.argv = in_view({"--mount", "--propagation", "private"}, "umount -l /proc",
                           command(tested_file("heapfill-limits")));
    options.address_space_cap = cap_for_blocks(3, room());
    options.holds = limits_holds;
    options.line_limit = prediction_lines;
    const Result r = run(options);
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.err, "");
    const std::string gone = ": No such file or directory)";
    for (const std::string &line :
         {"; this process uses unknown (/proc/self/status" + gone,
          "\ncgroup memory limit: unknown (/proc/self/cgroup" + gone,
          "\novercommit (vm.overcommit_memory): unknown (/proc/sys/vm/overcommit_memory" + gone,
          "\nmemory available (MemAvailable): unknown (/proc/meminfo" + gone}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    EXPECT_EQ(last_line(r.out), "heapfill's end cannot be told: the room under the address space "
                                "limit (ulimit -v) is not known (/proc/self/status" +
                                    gone);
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
    // Above the most blocks either commit leaves, so that the commit is
    // what the heap meets first.
    const std::size_t cap = cap_for_blocks(6, room());
    if (const std::string why = cap_not_allowed(cap); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const ScratchDir scratch;
    for (const Case &c : cases) {
        std::ofstream(scratch.file("meminfo")) << c.meminfo;
        std::ofstream(scratch.file("overcommit")) << "2\n";
        Options options;
        options.argv = in_view({"--mount", "--propagation", "private"},
                               "mount --bind \"$HF_DIR/meminfo\" /proc/meminfo && mount --bind "
                               "\"$HF_DIR/overcommit\" /proc/sys/vm/overcommit_memory",
                               command(tested_file("heapfill-limits")));
        options.extra_env = {"HF_DIR=" + scratch.path().string()};
        options.address_space_cap = cap;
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
    // Above the cgroup's limit, so that the limit is what a run meets; it
    // stays on in case the cgroup does not hold.
    const std::size_t cap = cap_for_blocks(4, room());

    void SetUp() override
    {
        skip_unless_views_can_be_made();
        if (IsSkipped()) {
            return;
        }
        if (!parent_.made()) {
            GTEST_SKIP() << "no memory cgroup can be made here (" << parent_.why_not() << ")";
        }
        if (const std::string why = cap_not_allowed(cap); !why.empty()) {
            GTEST_SKIP() << why;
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
        options.argv = in_view(namespaces, script, command(GetParam().path()));
        options.predicted_by = in_view(namespaces, script, command(tested_file("heapfill-limits")));
        options.extra_env = env();
        options.address_space_cap = cap;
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
// kill.  heapfill-limits says so in the view, as far as the view shows; and
// from outside it (--pid of a stand-in started in the view right before
// the run), where the whole hierarchy is in view, exactly in every view.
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
        std::string outside;
        {
            const StandIn stand_in(in_view(view.namespaces, view.script, {"/bin/sleep", "600"}),
                                   env(), job_ + "/cgroup.procs", 0);
            ASSERT_TRUE(stand_in.ready()) << "the stand-in did not become sleep in its view";
            const Result asked = asked_from_outside(stand_in);
            EXPECT_TRUE(asked.exited_with(0)) << asked.describe();
            EXPECT_EQ(asked.err, "");
            outside = asked.out;
        }
        std::cout << "heapfill-limits said from outside:\n" << outside;
        std::string text;
        const Result r = run_in_view(view.namespaces, view.script, &text);
        EXPECT_TRUE(r.killed_by(SIGKILL)) << r.describe();
        EXPECT_EQ(text, first_lines(2));
        EXPECT_EQ(r.err, "");
        const bool kind_only = view.holds == View::kind_only_on_v2 && parent_.version() == 2;
        EXPECT_EQ(judge_prediction(r.prediction, RunEnd::killed, last_line(text), kind_only).miss,
                  "");
        EXPECT_EQ(judge_prediction(outside, RunEnd::killed, last_line(text)).miss, "");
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
