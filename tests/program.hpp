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

// The folder of the programs under test, and a file in it.
inline std::string tested_dir()
{
    return tested_setting("HEAPFILL_TESTED_DIR");
}

inline std::string tested_file(const std::string &name)
{
    return tested_dir() + "/" + name;
}

struct Program {
    const char *name;
    const char *file; // in tested_dir()

    std::string path() const
    {
        return tested_file(file);
    }
};

// Keeps test listings readable: a test's name already says which case it is.
inline void PrintTo(const Program &program, std::ostream *os)
{
    *os << program.name;
}
