// SPDX-License-Identifier: MIT
// What README and the manual pages say: their examples print what they
// show, run against the build's programs, and the figures they state are
// the contract's and the build's.

#include "shipped.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace harness;
using namespace started_programs;
namespace fs = std::filesystem;

namespace
{

// An example of a page: the shell lines it shows after "$ ", run in one
// shell, what they print, and what it needs that the tests cannot start,
// if anything (a comment line "needs: WHAT" before it, in the page's own
// comment syntax).
struct Example {
    std::string script;
    std::string shown;
    std::string needs;
};

std::string unescaped(std::string line)
{
    for (const auto &[escape, text] : {std::pair<std::string, std::string>{"\\-", "-"},
                                       {"\\&", ""},
                                       {"\\(aq", "'"},
                                       {"\\e", "\\"}}) {
        for (auto at = line.find(escape); at != std::string::npos;
             at = line.find(escape, at + text.size())) {
            line.replace(at, escape.size(), text);
        }
    }
    return line;
}

// A line of an example, into its script or what it shows.
void add_line(Example &example, const std::string &line)
{
    if (line.rfind("$ ", 0) == 0) {
        example.script += line.substr(2) + "\n";
    } else {
        example.shown += line + "\n";
    }
}

// The manual page's examples: the .EX blocks of its EXAMPLES section.
std::vector<Example> examples_of(const std::string &page)
{
    const std::string needs_marker = ".\\\" needs: ";
    std::vector<Example> examples;
    std::istringstream lines(page);
    bool in_section = false;
    bool in_example = false;
    Example example;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(".SH ", 0) == 0) {
            in_section = line == ".SH EXAMPLES";
        } else if (!in_section) {
            continue;
        } else if (line.rfind(needs_marker, 0) == 0) {
            example.needs = line.substr(needs_marker.size());
        } else if (line == ".EX") {
            in_example = true;
        } else if (line == ".EE") {
            examples.push_back(example);
            example = {};
            in_example = false;
        } else if (in_example) {
            add_line(example, unescaped(line));
        }
    }
    return examples;
}

// README's examples: its console blocks, each needing what a line
// "<!-- needs: WHAT -->" just before it says.
std::vector<Example> readme_examples(const std::string &text)
{
    const std::string needs_marker = "<!-- needs: ";
    std::vector<Example> examples;
    std::istringstream lines(text);
    bool in_example = false;
    Example example;
    for (std::string line; std::getline(lines, line);) {
        if (in_example && line == "```") {
            examples.push_back(example);
            example = {};
            in_example = false;
        } else if (in_example) {
            add_line(example, line);
        } else if (line == "```console") {
            in_example = true;
        } else if (line.rfind(needs_marker, 0) == 0) {
            example.needs =
                line.substr(needs_marker.size(), line.rfind(" -->") - needs_marker.size());
        } else {
            example.needs.clear();
        }
    }
    return examples;
}

// What follows README's line `marker`: its next fenced block, whole.
std::string readme_block_after(const std::string &text, const std::string &marker,
                               std::size_t skip = 0)
{
    auto at = text.find("\n" + marker + "\n");
    if (at == std::string::npos) {
        return "";
    }
    for (std::size_t block = 0; block <= skip; ++block) {
        at = text.find("\n```", at + 1);
        at = text.find('\n', at + 1);
        const auto end = text.find("\n```", at);
        if (block == skip) {
            return text.substr(at + 1, end - at);
        }
        at = end + 4;
    }
    return "";
}

std::string readme()
{
    return read_file(tree_file("README.md"));
}

// The pages' examples, each run in one bash, in the test's own folder,
// with the build's programs first on PATH, as an install puts them there.
class Examples : public Scratch
{
  protected:
    Result run_example(const std::string &script) const;
    void expect_examples_print_what_they_show(const std::vector<Example> &examples,
                                              std::size_t at_least) const;
};

// The examples set their own caps; the one given here only stops a run
// that did not.
Result Examples::run_example(const std::string &script) const
{
    Options options;
    options.argv = {"/bin/bash", "-c", "cd '" + dir_.string() + "'\n" + script};
    const char *path = std::getenv("PATH");
    options.extra_env = {"PATH=" + tested_dir() + ":" + (path != nullptr ? path : "")};
    options.address_space_cap = cap_for_blocks(4, room());
    options.line_limit = 8; // an example shows a few lines
    // An example runs the probe once, under a cap for three blocks at most.
    options.time_limit = time_limit_for(3);
    return run(options);
}

// Every example that needs nothing more than the programs prints what the
// page shows, ends with status 0 and writes nothing on stderr; the others
// are listed with what they need.  `at_least` is how many the page has
// that the tests can run.
void Examples::expect_examples_print_what_they_show(const std::vector<Example> &examples,
                                                    std::size_t at_least) const
{
    if (const std::string why = cap_not_allowed(cap_for_blocks(4, room())); !why.empty()) {
        GTEST_SKIP() << "the examples cap themselves at up to three blocks, so " << why;
    }
    std::size_t ran = 0;
    for (const auto &example : examples) {
        SCOPED_TRACE(example.script);
        if (!example.needs.empty()) {
            std::cout << "not run here, needs " << example.needs << ":\n" << example.script;
            continue;
        }
        const Result r = run_example(example.script);
        std::cout << "ran:\n" << example.script << r.out;
        EXPECT_EQ(started_programs::as_if_seen(r.out), example.shown);
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.err, "");
        ++ran;
    }
    EXPECT_GE(ran, at_least) << "examples found: " << examples.size();
}

TEST_F(Examples, OfTheManualPagesPrintWhatTheyShow)
{
    if (!emulator().empty()) {
        GTEST_SKIP() << "the examples start the programs by name, and a program for another "
                        "machine runs here only under its emulator";
    }
    for (const auto &[page, at_least] : {std::pair{"heapfill.1", 4}, {"heapfill-limits.1", 1}}) {
        SCOPED_TRACE(page);
        const std::string text = read_file(tested_file(std::string("doc/") + page));
        expect_examples_print_what_they_show(examples_of(text), at_least);
    }
}

TEST_F(Examples, OfReadmePrintWhatTheyShow)
{
    if (!emulator().empty()) {
        GTEST_SKIP() << "the examples start the programs by name, and a program for another "
                        "machine runs here only under its emulator";
    }
    expect_examples_print_what_they_show(readme_examples(readme()), 1);
}

// README's first command builds the probe and runs it, from the top of the
// tree, as ./build/default/heapfill; its last step, run against these
// programs (the build's folder standing where that path names it), prints
// the block the README shows after it.
TEST_F(Examples, ReadmesFirstCommandEndsAsShown)
{
    if (!emulator().empty()) {
        GTEST_SKIP() << "the command starts the program by its path, and a program for another "
                        "machine runs here only under its emulator";
    }
    if (const std::string why = cap_not_allowed(cap_for_blocks(4, room())); !why.empty()) {
        GTEST_SKIP() << "the command caps itself at three blocks, so " << why;
    }
    const std::string text = readme();
    std::string command = readme_block_after(text, "<!-- set-up: run -->");
    ASSERT_NE(command, "") << "README.md has no set-up command";
    command = command.substr(command.rfind("&& ") + 3);
    const std::string shown = readme_block_after(text, "<!-- set-up: run -->", 1);
    fs::create_directory(dir_ / "build");
    fs::create_directory_symlink(fs::absolute(tested_dir()), dir_ / "build/default");
    SCOPED_TRACE(command);
    const Result r = run_example(command);
    EXPECT_EQ(r.out, shown);
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.err, "");
}

// A page's prose as one line, however it is wrapped.
std::string prose_of(const std::string &text)
{
    return std::regex_replace(text, std::regex(R"(\s+)"), " ");
}

// The ways the tree states a block's size, each giving it in MiB.
const std::regex block_stated(R"((\d+) MiB blocks|blocks of (\d+) MiB|grows by (\d+) MiB|)"
                              R"(block costs (\d+) MiB|(\d+) times the number of whole blocks)");

// Each match of `stated` in `prose`, and the figure it gives (its first
// group that matched).
std::vector<std::pair<std::string, std::string>> figures_stated(const std::string &prose,
                                                                const std::regex &stated)
{
    std::vector<std::pair<std::string, std::string>> figures;
    for (std::sregex_iterator it(prose.begin(), prose.end(), stated), end; it != end; ++it) {
        std::string figure;
        for (std::size_t i = 1; i < it->size() && figure.empty(); ++i) {
            figure = (*it)[i].str();
        }
        figures.emplace_back(it->str(), figure);
    }
    return figures;
}

// What README and the manual say of the block and the pause is what the
// programs are held to: every block they size is the contract's, and the
// pause they give is its pause.
TEST(Documents, GiveTheBlockAndThePauseTheProgramsAreHeldTo)
{
    const std::string pause_said = harness::pause == std::chrono::milliseconds(500)
                                       ? "half a second"
                                       : std::to_string(harness::pause.count()) + " ms";
    for (const auto &[name, text] :
         {std::pair{"README.md", readme()},
          std::pair{"the manual", read_file(tree_file("man/heapfill.1.in"))}}) {
        SCOPED_TRACE(name);
        const std::string prose = prose_of(text);
        const auto sized = figures_stated(prose, block_stated);
        for (const auto &[said, figure] : sized) {
            EXPECT_EQ(figure, std::to_string(block_mib)) << said;
        }
        EXPECT_GE(sized.size(), 1U) << "it sizes no block";
        EXPECT_NE(prose.find(pause_said), std::string::npos) << "it does not say " << pause_said;
    }
}

// Every text file of the tree, but what the builds make: a file with a NUL
// in its first bytes (a plot, an image) is not text.
std::vector<fs::path> text_files_of_the_tree()
{
    std::vector<fs::path> files;
    const fs::path top = tree_file("");
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name == ".git" || name.rfind("build", 0) == 0)) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) {
            continue;
        }
        std::ifstream in(it->path(), std::ios::binary);
        char head[512];
        in.read(head, sizeof head);
        if (std::find(head, head + in.gcount(), '\0') == head + in.gcount()) {
            files.push_back(it->path());
        }
    }
    return files;
}

// Wherever else the tree states the block, the fill byte or the pause (its
// pages, the manual pages, the programs', the tests', the guests' and the
// benchmark's sources and scripts, their comments and test names, every
// text file of it), it states the contract's: a change of the contract
// that leaves one behind fails here, naming it.
TEST(EveryTextFile, StatesTheContractsBlockFillAndPause)
{
    const bool half_a_second = harness::pause == std::chrono::milliseconds(500);
    const std::regex pause(R"((\d+) ms pauses?|pauses? (?:of |overshoots )?(\d+) ms|)"
                           R"(pause after each line \(at least (\d+) ms)");
    const std::regex fill(R"(\b(?:with|of) 0x([0-9A-Fa-f]{2})\b)");
    std::ostringstream fill_said;
    fill_said << std::uppercase << std::hex << static_cast<int>(fill_byte);
    for (const auto &page : text_files_of_the_tree()) {
        // This file names the figures it looks for.
        if (page.filename() == "docs_test.cpp") {
            continue;
        }
        SCOPED_TRACE(page.string());
        // Its comments' marks left out, so that a comment reads as prose.
        const std::string prose = prose_of(
            std::regex_replace(read_file(page.string()), std::regex(R"(\n\s*(//|#|\.\\"))"), " "));
        for (const auto &[said, figure] : figures_stated(prose, block_stated)) {
            EXPECT_EQ(figure, std::to_string(block_mib)) << said;
        }
        for (const auto &[said, figure] : figures_stated(prose, pause)) {
            EXPECT_EQ(figure, std::to_string(harness::pause.count())) << said;
        }
        for (auto [said, figure] : figures_stated(prose, fill)) {
            std::transform(figure.begin(), figure.end(), figure.begin(),
                           [](unsigned char c) { return std::toupper(c); });
            EXPECT_EQ(figure, fill_said.str()) << said;
        }
        if (!half_a_second) {
            for (const char *said : {"half a second", "HalfASecond"}) {
                EXPECT_EQ(prose.find(said), std::string::npos) << "it says " << said;
            }
        }
    }
}

// The figures README gives in its prose: every version it names is this
// build's, and the cap that grants n blocks is the one the tests use.
TEST(Readme, NamesThisVersionAndTheCapThatGrantsNBlocks)
{
    const std::string text = prose_of(readme());
    const std::regex version(R"(heapfill[-_:]([0-9]+\.[0-9]+\.[0-9]+))");
    std::size_t named = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), version), end; it != end; ++it) {
        EXPECT_EQ((*it)[1].str(), tested_version()) << "README.md names " << it->str();
        ++named;
    }
    EXPECT_GE(named, 4U);
    std::ostringstream rule;
    rule << "A cap of " << runtime_room / mebibyte << " MiB plus n × " << block_mib
         << " MiB grants exactly n blocks";
    EXPECT_NE(text.find(rule.str()), std::string::npos) << "README.md does not say: " << rule.str();
}

// The CMake README asks for is the one the tree's build asks for.
TEST(Readme, NamesTheCMakeTheBuildNeeds)
{
    std::smatch needed;
    const std::string build = read_file(tree_file("CMakeLists.txt"));
    ASSERT_TRUE(std::regex_search(build, needed,
                                  std::regex(R"(cmake_minimum_required\(VERSION ([0-9.]+)\))")));
    const std::string text = prose_of(readme());
    EXPECT_NE(text.find("CMake " + needed[1].str() + " or later"), std::string::npos)
        << "README.md does not say: CMake " << needed[1] << " or later";
}

TEST(ManualPage, IsLintClean)
{
    for (const std::string page : {"heapfill.1", "heapfill-limits.1"}) {
        for (const std::string check : {"groff -man -ww -z", "mandoc -Tlint"}) {
            int status = 0;
            const std::string said =
                output_of(check + " '" + tested_file("doc/" + page) + "'", &status);
            EXPECT_EQ(said, "") << page << ": " << check;
            EXPECT_EQ(status, 0) << page << ": " << check;
        }
    }
}

} // namespace
