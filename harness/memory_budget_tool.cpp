// SPDX-License-Identifier: MIT
// memory_budget MIB COMMAND [ARG...]
//
// Runs COMMAND once the tests' memory budget has room for MIB mebibytes,
// which stay taken for as long as COMMAND (and whatever it starts) lives:
// for the tests that start, in a script, what may hold that much (a
// virtual machine, say).  The command becomes this process, so its pid is
// the one the script started.  127 if it cannot be started, 125 if the
// reservation cannot be had.
#include "commands.hpp"
#include "memory_budget.hpp"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::cerr << "usage: memory_budget MIB COMMAND [ARG...]\n";
        return 2;
    }
    try {
        memory_budget::Reservation reserved(std::stoul(argv[1]),
                                            child_runner::command_line({argv + 2, argv + argc}));
        reserved.hand_down_across_exec();
        execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        return 127;
    } catch (const std::exception &e) {
        std::cerr << "memory_budget: " << e.what() << "\n";
        return 125;
    }
}
