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
// test that needs one that is not set fails, saying which.  Every fact the
// tests need of the programs, of the tree and of this machine's tools is a
// setting, read when a test runs: one build of the tests serves every
// build of the programs.
inline std::string tested_setting(const char *name)
{
    const char *value = std::getenv(name);
    if (value == nullptr) {
        throw std::runtime_error(std::string(name) +
                                 " is not set: run the suite with ctest, which sets it");
    }
    return value;
}

// A setting that says yes or no (ON or OFF, as CMake gives it).
inline bool tested_flag(const char *name)
{
    const std::string value = tested_setting(name);
    return value == "ON" || value == "TRUE" || value == "1";
}

// What the programs under test are, from their build: their version,
// whether they are linked statically (and then whether position-
// independently), and their row of the table of architectures: its name,
// Debian's, and what readelf says of their machine and byte order.
inline std::string tested_version()
{
    return tested_setting("HEAPFILL_TESTED_VERSION");
}

inline bool tested_static()
{
    return tested_flag("HEAPFILL_TESTED_STATIC");
}

inline bool tested_static_pie()
{
    return tested_flag("HEAPFILL_TESTED_STATIC_PIE");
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
