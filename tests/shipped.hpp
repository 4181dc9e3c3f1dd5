// SPDX-License-Identifier: MIT
// What the tests of what ships share: the tree whose build is tested, the
// folder its package was made in, the tools found at configure time, the
// files an install lays down, and a test's own folder in which a program
// is run under a cap for one block, as a user who just unpacked it would.
#pragma once

#include "child_runner.hpp"
#include "commands.hpp"
#include "program.hpp"
#include "scratch_dir.hpp"
#include "started_programs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

// A file of the tree whose build is tested (its documents, say).
inline std::filesystem::path tree_file(const std::string &name)
{
    return std::filesystem::path(tested_setting("HEAPFILL_TREE")) / name;
}

// Where the suite's own test made the package; a tool this machine has (its
// path, empty where it was not found).
inline std::filesystem::path package_dir()
{
    return tested_setting("HEAPFILL_PACKAGE_DIR");
}

inline std::string tool(const char *setting)
{
    return tested_setting(setting);
}

// The programs, the manual page, the environment module, and beside
// README.md what it links to: the contributors' documents and the
// Kubernetes Job.
inline std::set<std::string> installed()
{
    std::set<std::string> files = {
        "bin/heapfill",
        "bin/heapfill_alt",
        "bin/heapfill-limits",
        "share/heapfill/modulefiles/heapfill/" + tested_version(),
        "share/heapfill/heapfill-limits.schema.json",
        "share/doc/heapfill/README.md",
        "share/doc/heapfill/changelog.gz",
        "share/doc/heapfill/copyright",
        "share/doc/heapfill/deploy/kubernetes/heapfill-job.yaml",
        "share/man/man1/heapfill.1.gz",
        "share/man/man1/heapfill_alt.1.gz",
        "share/man/man1/heapfill-limits.1.gz",
    };
    for (const auto &e : std::filesystem::directory_iterator(tree_file("docs"))) {
        files.insert("share/doc/heapfill/docs/" + e.path().filename().string());
    }
    return files;
}

// Why a test of a linter skips where the linter was not found at
// configure time (Debian's package has the tool's name).
inline std::string not_found(const std::string &tool)
{
    return tool + " was not found: install it (apt-get install " + tool + ") and configure again";
}

// A linter of the packages must pass on them; what it said, shown too.
inline std::string expect_passes(const std::string &tool, const std::string &command)
{
    int status = 0;
    std::string said = harness::output_of(command + " 2>&1", &status);
    std::cout << said;
    EXPECT_EQ(status, 0) << tool << ":\n" << said;
    return said;
}

// A fresh directory for one test, removed again at its end.
class Scratch : public testing::Test
{
  protected:
    // Every file and link below dir_, relative to it.
    std::set<std::string> tree() const
    {
        std::set<std::string> entries;
        for (const auto &e : std::filesystem::recursive_directory_iterator(dir_)) {
            if (!e.is_directory() || e.is_symlink()) {
                entries.insert(e.path().lexically_relative(dir_).string());
            }
        }
        return entries;
    }

    // The program (started by argv) runs as it should under a cap for one
    // block.
    static void expect_one_block_run(const std::vector<std::string> &argv)
    {
        SCOPED_TRACE(argv.back());
        harness::Options options;
        options.argv = started_programs::command(argv.front(), {argv.begin() + 1, argv.end()});
        options.address_space_cap = harness::cap_for_blocks(1, started_programs::room());
        options.line_limit = 2;
        options.time_limit = started_programs::time_limit_for(1);
        const harness::Result r = harness::run(options);
        EXPECT_EQ(r.out, harness::expected_output(1));
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.err, "");
    }

    // heapfill-limits (started by argv) says how the probe would end under
    // that cap.
    static void expect_one_block_prediction(const std::vector<std::string> &argv)
    {
        SCOPED_TRACE(argv.back());
        harness::Options options;
        options.argv = started_programs::command(argv.front(), {argv.begin() + 1, argv.end()});
        options.address_space_cap = harness::cap_for_blocks(1, started_programs::room());
        const harness::Result r = harness::run(options);
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.err, "");
        EXPECT_NE(started_programs::as_if_seen(r.out).find(
                      "\nheapfill would end with \"" + harness::failed_line(harness::block_mib) +
                      "\", status 0, by the address space limit (ulimit -v)\n"),
                  std::string::npos)
            << r.out;
    }

    ScratchDir scratch_;
    std::filesystem::path dir_ = scratch_.path();
};
