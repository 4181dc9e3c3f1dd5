// SPDX-License-Identifier: MIT
// What only a static program can do: run alone in an empty root, with no
// /proc and no /sys.

#include "shipped.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

using namespace harness;
using namespace started_programs;
namespace fs = std::filesystem;

namespace
{

// What only a static program can do: run alone in an empty root.
class Static : public Scratch
{
  protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "chroot needs root; run the suite as root to try it";
        }
        if (!emulator().empty()) {
            GTEST_SKIP() << "a program for another machine runs only under its emulator, which "
                            "an empty root does not have: tried on native builds only";
        }
    }
};

TEST_F(Static, ProgramRunsAloneInAnEmptyRoot)
{
    for (const fs::path program : {tested_file("heapfill"), tested_file("heapfill_alt")}) {
        SCOPED_TRACE(program.string());
        const fs::path root = dir_ / program.filename();
        fs::create_directory(root);
        fs::copy_file(program, root / program.filename());
        expect_one_block_run(
            {tool("HEAPFILL_CHROOT"), root.string(), "/" + program.filename().string()});
    }
}

// There, with no /proc and no /sys, heapfill-limits says what it cannot
// know, and why, and that the probe's end cannot be told; it still ends
// with status 0 and takes nothing.
TEST_F(Static, LimitsSaysWhatAnEmptyRootHidesFromIt)
{
    fs::copy_file(tested_file("heapfill-limits"), dir_ / "heapfill-limits");
    Options options;
    options.argv = {tool("HEAPFILL_CHROOT"), dir_.string(), "/heapfill-limits"};
    options.address_space_cap = cap_for_blocks(1, room());
    const Result r = run(options);
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.err, "");
    EXPECT_LE(r.peak_rss_bytes(), limits_holds) << r.describe();
    for (const std::string said :
         {"; this process uses unknown (/proc/self/status: No such file or directory)\n",
          "cgroup memory limit: unknown (/proc/self/cgroup: No such file or directory)\n",
          "overcommit (vm.overcommit_memory): unknown (/proc/sys/vm/overcommit_memory: No such "
          "file or directory)\n",
          "memory available (MemAvailable): unknown (/proc/meminfo: No such file or directory)\n",
          "\nheapfill's end cannot be told: the room under the address space limit (ulimit -v) "
          "is not known (/proc/self/status: No such file or directory)\n"}) {
        EXPECT_NE(r.out.find(said), std::string::npos) << said << "\nnot in:\n" << r.out;
    }
}

} // namespace
