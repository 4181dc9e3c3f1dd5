// SPDX-License-Identifier: MIT
// The log call_trace writes of a traced run (harness/call_trace.cpp says
// its lines), read back: a test judges a program's own calls by it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace harness
{

// One system call of a traced run, as call_trace logs it.
struct Call {
    pid_t tid = 0;
    long nr = -1;
    long long entered = 0;  // ns on the tracer's monotonic clock
    long long returned = 0; // -1 for a call that never returns
    long long result = 0;
    std::uint64_t args[6] = {};
    bool has_timeout = false;
    long long timeout_ns = 0; // the timeout it was given, for a sleeping call
    std::string wrote;        // the first bytes a write was given
};

struct CallLog {
    std::vector<Call> calls;
    // Why a line is not as call_trace writes it, the first such; empty
    // where every line is.
    std::string error;
};

// The calls of a log's text, up to a line that is not as call_trace
// writes it.
CallLog parse_calls(const std::string &text);

} // namespace harness
