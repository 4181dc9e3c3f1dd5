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
#include "program.hpp"

#include <chrono>
#include <cstddef>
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

} // namespace started_programs
