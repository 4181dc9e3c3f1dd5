// SPDX-License-Identifier: MIT
// How the suite starts the programs it tests.  A cross-built program runs
// under an emulator (qemu-user), which is then the process that holds the
// cap and the program's memory: the program's blocks are the emulator's own
// mappings.  The emulator needs more room under the cap beside them.  The
// build sets both (HEAPFILL_EMULATOR is empty for a native build).
#pragma once

#include "child_runner.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace started_programs
{

inline const std::vector<std::string> emulator = {HEAPFILL_EMULATOR};
constexpr std::size_t room = std::size_t{HEAPFILL_RUNTIME_ROOM_MIB} * child_runner::mebibyte;

// The command line that starts `program` with `args`.
inline std::vector<std::string> command(const std::string &program,
                                        const std::vector<std::string> &args = {})
{
    std::vector<std::string> argv = emulator;
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

} // namespace started_programs
