// SPDX-License-Identifier: MIT
// The three programs as built, read from their files: what they need at
// run time, what machine they are for, and how they are hardened.

#include "commands.hpp"
#include "program.hpp"
#include "started_programs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace harness;
using namespace started_programs;

namespace
{

// The probe's two programs and heapfill-limits: how each one is built.
const Program every_program[] = {
    probe_programs[0], probe_programs[1], {"heapfill_limits", "heapfill-limits"}};

// What readelf says of a program, line by line.
std::vector<std::string> readelf(const char *options, const std::string &path)
{
    const std::string command = std::string("readelf ") + options + " '" + path + "'";
    int status = 0;
    std::istringstream output(output_of(command, &status));
    EXPECT_EQ(status, 0) << command << "\n" << output.str();
    std::vector<std::string> lines;
    for (std::string line; std::getline(output, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool any_line_has(const std::vector<std::string> &lines, const std::string &what)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &l) { return l.find(what) != std::string::npos; });
}

// The text between `open` and the next `close` in `line`.
std::string between(const std::string &line, char open, char close)
{
    const auto start = line.find(open) + 1;
    return line.substr(start, line.find(close, start) - start);
}

// The C library and nothing else.  Its dynamic loader counts as part of it:
// on aarch64 the stack protector's guard value is the loader's, so a
// hardened program names the loader too.
class Built : public testing::TestWithParam<Program>
{
};

INSTANTIATE_TEST_SUITE_P(Programs, Built, testing::ValuesIn(every_program), program_name);

TEST_P(Built, NeedsOnlyTheCLibrary)
{
    const auto lines = readelf("-d -l", GetParam().path());
    std::vector<std::string> needed;
    std::string interpreter;
    for (const auto &text : lines) {
        if (text.find("(NEEDED)") != std::string::npos) {
            needed.push_back(between(text, '[', ']'));
        }
        if (text.find("Requesting program interpreter: ") != std::string::npos) {
            interpreter = std::filesystem::path(between(text, ':', ']')).filename().string();
        }
    }
    if (tested_static()) {
        EXPECT_TRUE(needed.empty());
        EXPECT_EQ(interpreter, "");
        return;
    }
    ASSERT_NE(interpreter, "") << "no program interpreter";
    EXPECT_EQ(std::count(needed.begin(), needed.end(), "libc.so.6"), 1);
    for (const auto &library : needed) {
        EXPECT_TRUE(library == "libc.so.6" || library == interpreter) << "also needs " << library;
    }
}

// Built for the machine of its row of the table of architectures: a 64-bit
// ELF file of that machine and byte order.
TEST_P(Built, IsBuiltForItsArchitecture)
{
    const auto lines = readelf("-h", GetParam().path());
    EXPECT_TRUE(any_line_has(lines, "Class:                             ELF64"));
    EXPECT_TRUE(any_line_has(lines, "2's complement, " +
                                        tested_setting("HEAPFILL_TESTED_BYTE_ORDER") + " endian"));
    EXPECT_TRUE(any_line_has(lines, "Machine:                           " +
                                        tested_setting("HEAPFILL_TESTED_ELF_MACHINE")));
}

// Built as Debian builds its own programs: position-independent (so loaded
// at a random address), with its relocations all made at start-up and then
// made read-only.  A static build where the toolchain cannot link
// static-pie is linked at a fixed address, with no dynamic section: it
// keeps only the read-only relocations segment.
TEST_P(Built, IsHardened)
{
    const auto lines = readelf("-h -l -d", GetParam().path());
    EXPECT_TRUE(any_line_has(lines, "GNU_RELRO")) << "no read-only relocations segment";
    if (tested_static() && !tested_static_pie()) {
        EXPECT_TRUE(any_line_has(lines, "Type:                              EXEC"))
            << "not linked at the fixed address its build chose";
        EXPECT_TRUE(any_line_has(lines, "There is no dynamic section"));
        return;
    }
    EXPECT_TRUE(any_line_has(lines, "Type:                              DYN"))
        << "not position-independent";
    bool bind_now = false;
    for (const auto &text : lines) {
        if (text.find("(FLAGS") != std::string::npos) {
            bind_now = bind_now || text.find("NOW") != std::string::npos;
        }
    }
    EXPECT_TRUE(bind_now) << "relocations not all made at start-up (no NOW flag)";
}

} // namespace
