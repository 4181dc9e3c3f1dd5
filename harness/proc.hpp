// SPDX-License-Identifier: MIT
// A live child seen through /proc: how much of it is resident, and where its
// memory holds a given byte.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace harness
{

// Resident memory of a live process in bytes (VmRSS), from /proc/PID/status.
std::size_t resident_bytes(pid_t pid);

// Stops the process, finds the runs of bytes equal to `value` in its
// private writable memory through /proc/PID/mem, and lets it go on: the
// length of each run at least `at_least` bytes long, in address order.
std::vector<std::size_t> runs_of(pid_t pid, unsigned char value, std::size_t at_least);

} // namespace harness
