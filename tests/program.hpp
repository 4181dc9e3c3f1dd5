// SPDX-License-Identifier: MIT
// One of the two programs under test, as a parameter of a test.
#pragma once

#include <ostream>

struct Program {
    const char *name;
    const char *path;
};

// Keeps test listings readable: a test's name already says which case it is.
inline void PrintTo(const Program &program, std::ostream *os)
{
    *os << program.name;
}
