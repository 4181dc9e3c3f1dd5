// SPDX-License-Identifier: MIT
// The pause after each report, as a test reads it from a run's lines.
#pragma once

#include "child_runner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>

// A stretch of time in milliseconds, as a test compares and shows it.
inline double milliseconds(std::chrono::steady_clock::duration time)
{
    return std::chrono::duration<double, std::milli>(time).count();
}

// The lines are timed as they arrive, and a line read late makes the gap
// after it look shorter than the program's pause: each gap may come short
// of the pause by as much as the reader was ever late waking up, no more.
inline void expect_pauses_between_lines(const child_runner::Result &r)
{
    const auto margin = r.reader_lateness;
    for (std::size_t i = 1; i < r.lines.size(); ++i) {
        const auto gap = r.lines[i].arrived - r.lines[i - 1].arrived;
        EXPECT_GE(milliseconds(gap + margin), milliseconds(child_runner::pause))
            << "between line " << i << " and line " << i + 1 << " (ms), the reader up to "
            << milliseconds(margin) << " ms late";
    }
}
