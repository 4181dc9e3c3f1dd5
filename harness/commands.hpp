// SPDX-License-Identifier: MIT
// Small helpers of the tests: a file's whole text, a shell command's
// output, and a command shown on a line.
#pragma once

#include <string>
#include <vector>

namespace harness
{

std::string read_file(const std::string &path);

// Runs a shell command to its end and returns what it printed on stdout and
// stderr; `status`, where given, receives its status as from pclose.  A
// command that cannot be started at all throws std::runtime_error.
std::string output_of(const std::string &command, int *status = nullptr);

// The words of a command as one line, shortened where it is long.
std::string command_line(const std::vector<std::string> &argv);

} // namespace harness
