// SPDX-License-Identifier: MIT
// The pause after each report, judged by what the program itself did: a run
// traced call by call (harness/call_trace.cpp), each call's entry and return
// timed while the program was stopped there.  A program that writes a line
// and then reads a clock to time its pause reads it after the line's write
// returned and before it enters the sleep, so a pause of exactly its length
// that sleeps to an absolute deadline on that clock has its deadline no
// earlier than the pause after the write's return, and no later than the
// pause after the sleep's own entry, as the tracer timed them.  One that
// sleeps for stretches of time asks first for no more than the pause, and
// each time after for no more than what is left of it: the pause after the
// first sleep's entry, less the time up to the last one's return; and the
// sleeps it finishes end at least the pause after the write.  How late the
// test or the tracer ran changes none of these bounds: a busy machine can
// neither fail a sound pause nor let a long one pass.
#pragma once

#include "call_log.hpp"
#include "child_runner.hpp"
#include "commands.hpp"
#include "program.hpp"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// A stretch of time in milliseconds, as a test compares and shows it.
inline double milliseconds(std::chrono::steady_clock::duration time)
{
    return std::chrono::duration<double, std::milli>(time).count();
}

using harness::Call;

// The calls of a traced run's log, which must be as call_trace writes it.
inline std::vector<Call> read_calls(const std::string &log)
{
    const harness::CallLog read = harness::parse_calls(harness::read_file(log));
    EXPECT_EQ(read.error, "");
    return read.calls;
}

// The same run, traced into `log`.
inline harness::Options traced(harness::Options options, const std::string &log)
{
    options.argv.insert(options.argv.begin(), {tested_setting("HEAPFILL_CALL_TRACE"), log});
    return options;
}

// The program a tracer started, where the test watches the program itself
// (its memory, say) while the run goes on.
inline pid_t tracee_of(pid_t tracer)
{
    const std::string task = std::to_string(tracer);
    std::ifstream children("/proc/" + task + "/task/" + task + "/children");
    pid_t child = tracer;
    children >> child;
    return child;
}

inline bool is_sleep(const Call &call)
{
    switch (call.nr) {
    case SYS_clock_nanosleep:
    case SYS_nanosleep:
#ifdef SYS_select
    case SYS_select:
#endif
#ifdef SYS_poll
    case SYS_poll:
#endif
    case SYS_pselect6:
    case SYS_ppoll:
        return true;
    default:
        return false;
    }
}

// Whether `text` begins as a line of `format` (the contract's, with % where
// the figure goes) does.
inline bool begins_as(const std::string &text, const char *format)
{
    const std::string head = std::string(format).substr(0, std::string(format).find('%'));
    return text.rfind(head, 0) == 0;
}

// A line of the report, wherever it was written (Wine writes a Windows
// program's stdout through a descriptor of its own).
inline bool is_report(const Call &call)
{
    return call.nr == SYS_write && call.result > 0 &&
           (begins_as(call.wrote, harness::allocated_format) ||
            begins_as(call.wrote, harness::failed_format));
}

// A request for a block of the heap, which the C library maps on its own.
inline bool is_block_request(const Call &call)
{
    return call.nr == SYS_mmap && call.args[1] >= harness::block_size;
}

// The indexes of the report's lines, in the order written.
inline std::vector<std::size_t> reports(const std::vector<Call> &calls)
{
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (is_report(calls[i])) {
            found.push_back(i);
        }
    }
    return found;
}

inline bool is_absolute(const Call &call)
{
    return call.nr == SYS_clock_nanosleep && (call.args[1] & TIMER_ABSTIME) != 0;
}

// After each line of the report but the last, the thread that wrote it
// sleeps, and the sleeps it finishes before its next line end at least the
// pause after the line's write returned; and none of its sleeps asks for a
// longer pause than the pause (see the head of this file).  Each line is
// judged on its own.
inline void expect_pauses_after_reports(const std::vector<Call> &calls, std::size_t lines)
{
    const auto written = reports(calls);
    const long long pause_ns = std::chrono::nanoseconds(harness::pause).count();
    ASSERT_EQ(written.size(), lines) << "not " << lines << " writes of a line to stdout";
    for (std::size_t k = 0; k + 1 < written.size(); ++k) {
        SCOPED_TRACE("the pause after line " + std::to_string(k + 1));
        const Call &line = calls[written[k]];
        bool slept = false;
        long long longest = 0;
        long long first_entered = -1; // of the first sleep for a stretch of time
        long long last_returned = line.returned;
        for (std::size_t i = written[k] + 1; i < written[k + 1]; ++i) {
            const Call &call = calls[i];
            if (call.tid != line.tid || !is_sleep(call) || !call.has_timeout) {
                continue;
            }
            if (is_absolute(call)) {
                EXPECT_EQ(call.args[0], static_cast<std::uint64_t>(CLOCK_MONOTONIC))
                    << "it sleeps to a deadline on clock " << call.args[0]
                    << ", not on the monotonic clock: setting the time would cut the "
                       "pause short";
                EXPECT_LE(call.timeout_ns - call.entered, pause_ns)
                    << "its deadline lies this much (ns) after the sleep's entry: a pause "
                       "longer than "
                    << milliseconds(harness::pause) << " ms";
            } else {
                first_entered = first_entered < 0 ? call.entered : first_entered;
                const long long left = first_entered == call.entered
                                           ? pause_ns
                                           : first_entered + pause_ns - last_returned;
                EXPECT_LE(call.timeout_ns, left)
                    << "it asks to sleep this long (ns), more than is left of a pause of "
                    << milliseconds(harness::pause) << " ms";
            }
            last_returned = call.returned;
            if (call.result != 0) {
                continue;
            }
            slept = true;
            const long long ends =
                is_absolute(call) ? call.timeout_ns : call.entered + call.timeout_ns;
            longest = std::max(longest, ends - line.returned);
        }
        EXPECT_TRUE(slept) << "no sleep finished between line " << k + 1 << " and line " << k + 2
                           << ": a pause that does not sleep holds a CPU all the while";
        EXPECT_GE(static_cast<double>(longest) / 1e6, milliseconds(harness::pause))
            << "the pause's sleeps end at least this long (ms) after the line's write";
    }
}
