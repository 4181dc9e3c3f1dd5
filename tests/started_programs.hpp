// SPDX-License-Identifier: MIT
// How the suite starts the programs it tests.  A cross-built program runs
// under an emulator (qemu-user), which is then the process that holds the
// cap and the program's memory: the program's blocks are the emulator's own
// mappings.  The emulator needs more room under the cap beside them.  Both
// come from the environment: HEAPFILL_TESTED_EMULATOR (its words separated by
// spaces, empty for programs of this machine), HEAPFILL_TESTED_ROOM_MIB and
// HEAPFILL_TESTED_PACE_MS.
#pragma once

#include "child_runner.hpp"
#include "prediction.hpp"
#include "program.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace started_programs
{

inline std::vector<std::string> emulator()
{
    std::istringstream words(tested_setting("HEAPFILL_TESTED_EMULATOR"));
    std::vector<std::string> argv;
    for (std::string word; words >> word;) {
        argv.push_back(word);
    }
    return argv;
}

// What a run maps beside its blocks under the cap (the C runtime, the
// loader, the stack, and an emulator's own): a fixed room for a program of
// this machine, more under qemu-user, measured for each architecture.  A cap
// of n blocks and this much grants exactly n (harness::cap_for_blocks).
inline std::size_t room()
{
    return std::stoul(tested_setting("HEAPFILL_TESTED_ROOM_MIB")) * harness::mebibyte;
}

// How long a run granted `blocks` blocks may take: each block's pause,
// and the pace measured for this platform and its emulator
// (HEAPFILL_TESTED_PACE_MS) for its start and for each block's fill.  A
// run past it has hung, and is killed, so that a fault costs each test a
// few seconds, not minutes.
inline std::chrono::milliseconds time_limit_for(std::size_t blocks)
{
    const std::chrono::milliseconds pace{std::stoul(tested_setting("HEAPFILL_TESTED_PACE_MS"))};
    return pace + static_cast<long>(blocks) * (harness::pause + pace);
}

// The command line that starts `program` with `args`.
inline std::vector<std::string> command(const std::string &program,
                                        const std::vector<std::string> &args = {})
{
    std::vector<std::string> argv = emulator();
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The probe's two programs, each the parameter of a test of its own, which
// is named for it.
inline const Program probe_programs[] = {
    {"heapfill", "heapfill"},
    {"heapfill_alt", "heapfill_alt"},
};

inline std::string program_name(const testing::TestParamInfo<Program> &info)
{
    return info.param.name;
}

// The same run, with heapfill-limits run the same way right before it, for
// a test that holds the run to what it said (expect_as_predicted).
inline harness::Options predicted(harness::Options options)
{
    options.predicted_by = command(tested_file("heapfill-limits"));
    return options;
}

// What a test left out, for the list of what was (see gtest_main.cpp).
inline void note_skipped_part(const std::string &why)
{
    testing::Test::RecordProperty("skipped_part", why);
}

// What heapfill-limits printed, but for what it adds where this machine
// hides its cgroups from it and from the test alike (a chroot with no
// cgroup file system): noted as left out of the test where it did.
inline std::string as_if_seen(const std::string &said)
{
    if (!harness::hidden_here().cgroups) {
        return said;
    }
    const std::regex hidden("; unless the cgroup memory limit is not known \\([^\n]*\\)");
    const std::string seen = std::regex_replace(said, hidden, "");
    if (seen != said) {
        note_skipped_part("what heapfill-limits adds where no cgroup file system is mounted was "
                          "left out of what it printed");
    }
    return seen;
}

// heapfill-limits, run the same way right before, said exactly how the
// run would end (its stdout `out`, where it went to a file), as the run
// itself shows it, or as `end` says where the test ended it.
inline void expect_as_predicted(const harness::Result &r, const std::string &out)
{
    std::cout << "heapfill-limits said: "
              << r.prediction.substr(r.prediction.rfind('\n', r.prediction.size() - 2) + 1);
    const harness::Judgement j = harness::judge_run(r, out);
    EXPECT_EQ(j.miss, "");
    if (!j.unjudged.empty()) {
        note_skipped_part(j.unjudged);
    }
}

} // namespace started_programs
