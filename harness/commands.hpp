// SPDX-License-Identifier: MIT
// Small helpers of the tests: a file's whole text, and a shell command's
// output.
#pragma once

#include <string>

namespace child_runner
{

std::string read_file(const std::string &path);

// Runs a shell command to its end and returns what it printed on stdout and
// stderr; `status`, where given, receives its status as from pclose.  A
// command that cannot be started at all throws std::runtime_error.
std::string output_of(const std::string &command, int *status = nullptr);

} // namespace child_runner
