// SPDX-License-Identifier: MIT
// memory_budget MIB COMMAND [ARG...]
//
// Runs COMMAND once the tests' memory budget has room for MIB mebibytes,
// which stay taken until COMMAND has ended: for the tests that start, in a
// script, what may hold that much (a virtual machine, say).  This process
// holds the reservation and waits for COMMAND, which inherits none of it,
// passes on the signals that end a command, and ends as COMMAND ended.
// 127 if it cannot be started, 125 if the reservation cannot be had.
#include "commands.hpp"
#include "memory_budget.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace
{

volatile sig_atomic_t child = 0;

void pass_on(int ending)
{
    if (child > 0) {
        kill(child, ending);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::cerr << "usage: memory_budget MIB COMMAND [ARG...]\n";
        return 2;
    }
    try {
        // What it says goes to stderr: the command's stdout is its own.
        const memory_budget::Reservation reserved(
            std::stoul(argv[1]), harness::command_line({argv + 2, argv + argc}), std::cerr);
        struct sigaction passing {
        };
        passing.sa_handler = pass_on;
        for (const int ending : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
            sigaction(ending, &passing, nullptr);
        }
        const pid_t pid = fork();
        if (pid < 0) {
            std::perror("fork");
            return 125;
        }
        if (pid == 0) {
            execvp(argv[2], argv + 2);
            std::perror(argv[2]);
            _exit(127);
        }
        child = pid;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                std::perror("waitpid");
                return 125;
            }
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } catch (const std::exception &e) {
        std::cerr << "memory_budget: " << e.what() << "\n";
        return 125;
    }
}
