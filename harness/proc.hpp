// SPDX-License-Identifier: MIT
// A live child seen through /proc: how much of it is resident, and how much
// of its memory holds a given byte.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace child_runner
{

// Resident memory of a live process in bytes (VmRSS), from /proc/PID/status.
std::size_t resident_bytes(pid_t pid);

// Stops the process, counts the bytes equal to `value` in its private
// writable mappings through /proc/PID/mem, and lets it go on.
std::size_t count_bytes_in(pid_t pid, unsigned char value);

} // namespace child_runner
