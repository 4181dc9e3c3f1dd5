// SPDX-License-Identifier: MIT
// One of the two programs under test, as a parameter of a test, found in
// the folder the suite is pointed at.  That folder, like everything else
// about how the programs are started, reaches the suite at run time, in
// its environment (ctest sets it; see tests/CMakeLists.txt), so the suite
// built once can test any folder of programs.
#pragma once

#include <cstdlib>
#include <ostream>
#include <stdexcept>
#include <string>

// A setting from the environment (or the arguments, see gtest_main.cpp); a
// test that needs one that is not set fails, saying which.
inline std::string tested_setting(const char *name)
{
    const char *value = std::getenv(name);
    if (value == nullptr) {
        throw std::runtime_error(std::string(name) +
                                 " is not set: run the suite with ctest, which sets it");
    }
    return value;
}

struct Program {
    const char *name;
    const char *file; // in the folder HEAPFILL_TESTED_DIR

    std::string path() const
    {
        return tested_setting("HEAPFILL_TESTED_DIR") + "/" + file;
    }
};

// Keeps test listings readable: a test's name already says which case it is.
inline void PrintTo(const Program &program, std::ostream *os)
{
    *os << program.name;
}
