// SPDX-License-Identifier: MIT
// The probe as it reaches users: installed, packaged, documented, and (in
// a static build) dropped alone into an empty root.

#include "child_runner.hpp"
#include "commands.hpp"
#include "scratch_dir.hpp"
#include "started_programs.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace child_runner;
using namespace started_programs;
namespace fs = std::filesystem;

namespace
{

// A file of the tree whose build is tested (its documents, say).
fs::path tree_file(const std::string &name)
{
    return fs::path(tested_setting("HEAPFILL_TREE")) / name;
}

// Where the suite's own test made the package; a tool this machine has (its
// path, empty where it was not found).
fs::path package_dir()
{
    return tested_setting("HEAPFILL_PACKAGE_DIR");
}

std::string tool(const char *setting)
{
    return tested_setting(setting);
}

// An example of a page: the shell lines it shows after "$ ", run in one
// shell, what they print, and what it needs that the tests cannot start,
// if anything (a comment line "needs: WHAT" before it, in the page's own
// comment syntax).
struct Example {
    std::string script;
    std::string shown;
    std::string needs;
};

// A fresh directory for one test, removed again at its end.
class Scratch : public testing::Test
{
  protected:
    // Every file and link below dir_, relative to it.
    std::set<std::string> tree() const
    {
        std::set<std::string> entries;
        for (const auto &e : fs::recursive_directory_iterator(dir_)) {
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
        Options options;
        options.argv = command(argv.front(), {argv.begin() + 1, argv.end()});
        options.address_space_cap = cap_for_blocks(1, room());
        options.line_limit = 2;
        options.time_limit = time_limit_for(1);
        const Result r = run(options);
        EXPECT_EQ(r.out, expected_output(1));
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.err, "");
    }

    // heapfill-limits (started by argv) says how the probe would end under
    // that cap.
    static void expect_one_block_prediction(const std::vector<std::string> &argv)
    {
        SCOPED_TRACE(argv.back());
        Options options;
        options.argv = command(argv.front(), {argv.begin() + 1, argv.end()});
        options.address_space_cap = cap_for_blocks(1, room());
        const Result r = run(options);
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("\n" + std::string(predicted_refusal) + failed_line(block_mib) +
                             "\", status 0, by the address space limit (ulimit -v)\n"),
                  std::string::npos)
            << r.out;
    }

    ScratchDir scratch_;
    fs::path dir_ = scratch_.path();
};

// The programs, the manual page, the environment module, and beside
// README.md what it links to: the contributors' documents and the
// Kubernetes Job.
std::set<std::string> installed()
{
    std::set<std::string> files = {
        "bin/heapfill",
        "bin/heapfill_alt",
        "bin/heapfill-limits",
        "share/heapfill/modulefiles/heapfill/" + tested_version(),
        "share/doc/heapfill/README.md",
        "share/doc/heapfill/changelog.gz",
        "share/doc/heapfill/copyright",
        "share/doc/heapfill/deploy/kubernetes/heapfill-job.yaml",
        "share/man/man1/heapfill.1.gz",
        "share/man/man1/heapfill_alt.1.gz",
        "share/man/man1/heapfill-limits.1.gz",
    };
    for (const auto &e : fs::directory_iterator(tree_file("docs"))) {
        files.insert("share/doc/heapfill/docs/" + e.path().filename().string());
    }
    return files;
}

// Why a test of a linter skips where the linter was not found at
// configure time (Debian's package has the tool's name).
std::string not_found(const std::string &tool)
{
    return tool + " was not found: install it (apt-get install " + tool + ") and configure again";
}

// A linter of the packages must pass on them; what it said, shown too.
std::string expect_passes(const std::string &tool, const std::string &command)
{
    int status = 0;
    std::string said = output_of(command + " 2>&1", &status);
    std::cout << said;
    EXPECT_EQ(status, 0) << tool << ":\n" << said;
    return said;
}

TEST_F(Scratch, InstallGivesProgramsManualAndDocuments)
{
    int status = 0;
    const std::string log = output_of("'" + tool("HEAPFILL_CMAKE") + "' --install '" +
                                          tested_dir() + "' --prefix '" + dir_.string() + "'",
                                      &status);
    ASSERT_EQ(status, 0) << log;
    EXPECT_EQ(tree(), installed());
    EXPECT_EQ(fs::read_symlink(dir_ / "share/man/man1/heapfill_alt.1.gz"), "heapfill.1.gz");
    expect_one_block_run({(dir_ / "bin/heapfill").string()});
    expect_one_block_prediction({(dir_ / "bin/heapfill-limits").string()});
}

// The build's uninstall undoes its install however many installs and
// packages came after (each of which writes CMake's own install_manifest.txt
// anew), and leaves no folder of its own behind: it runs here in a DESTDIR,
// as the uninstall target would, so that the build's prefix is the test's.
TEST_F(Scratch, UninstallRemovesWhatTheInstallLaidDownAfterLaterInstalls)
{
    const std::string cmake = "'" + tool("HEAPFILL_CMAKE") + "'";
    const std::string in_here = "DESTDIR='" + (dir_ / "dest").string() + "' ";
    std::string uninstall = read_file(tested_file("uninstall-command"));
    ASSERT_NE(uninstall, "") << "the build wrote no uninstall-command";
    for (const std::string &step :
         {in_here + cmake + " --install '" + tested_dir() + "'",
          cmake + " --install '" + tested_dir() + "' --prefix '" + (dir_ / "other").string() + "'",
          "cd '" + tested_dir() + "' && '" + tool("HEAPFILL_CPACK") + "' -G TGZ -B '" +
              (dir_ / "package").string() + "'",
          in_here + uninstall}) {
        int status = 0;
        const std::string said = output_of(step, &status);
        ASSERT_EQ(status, 0) << step << "\n" << said;
    }
    const std::string prefix = uninstall.substr(uninstall.find("-D PREFIX=") + 10);
    const fs::path place =
        dir_ / "dest" / fs::path(prefix.substr(0, prefix.find(' '))).relative_path();
    ASSERT_TRUE(fs::is_directory(place)) << place;
    std::vector<std::string> left;
    for (const auto &e : fs::recursive_directory_iterator(dir_ / "dest")) {
        if (!fs::equivalent(e.path(), place) &&
            e.path().lexically_relative(place).string().rfind("..", 0) != 0) {
            left.push_back(e.path().lexically_relative(dir_ / "dest").string());
        }
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << "left under " << place;
}

// The package the suite made, unpacked: the .deb, or in the static build
// the .tar.gz, whose tree sits in a folder named like the archive.
class Package : public Scratch
{
  protected:
    void SetUp() override
    {
        for (const auto &e : fs::directory_iterator(package_dir())) {
            const std::string name = e.path().filename().string();
            const bool archive = name.size() > 7 && name.rfind(".tar.gz") == name.size() - 7;
            if (e.path().extension() == ".deb" || archive) {
                file_ = e.path();
            }
        }
        ASSERT_FALSE(file_.empty()) << "no package was made in " << package_dir();
        std::string unpack = "dpkg-deb -x '" + file_.string() + "' '" + dir_.string() + "'";
        prefix_ = dir_ / "usr";
        if (tested_static()) {
            unpack = "tar -xzf '" + file_.string() + "' -C '" + dir_.string() + "'";
            prefix_ =
                dir_ / file_.filename().string().substr(0, file_.filename().string().size() - 7);
        }
        int status = 0;
        const std::string log = output_of(unpack, &status);
        ASSERT_EQ(status, 0) << log;
    }

    // Every file and link of the package, relative to its prefix.
    std::set<std::string> contents() const
    {
        std::set<std::string> entries;
        for (const auto &entry : tree()) {
            entries.insert(
                fs::path(entry).lexically_relative(prefix_.lexically_relative(dir_)).string());
        }
        return entries;
    }

    Result run_example(const std::string &script) const;
    void expect_examples_print_what_they_show(const std::vector<Example> &examples,
                                              std::size_t at_least) const;

    fs::path file_;
    fs::path prefix_;
};

TEST_F(Package, CarriesTheInstalledTreeAndRunsUnpacked)
{
    EXPECT_EQ(contents(), installed());
    EXPECT_EQ(fs::read_symlink(prefix_ / "share/man/man1/heapfill_alt.1.gz"), "heapfill.1.gz");
    expect_one_block_run({(prefix_ / "bin/heapfill").string()});
    expect_one_block_run({(prefix_ / "bin/heapfill_alt").string()});
    expect_one_block_prediction({(prefix_ / "bin/heapfill-limits").string()});
}

// The version is set once, in the build; the changelog is written by hand,
// and so is the place where they could part.
// README.md's comment lines mark the blocks the tests run: the packaged
// copy is the tree's without them, since a reader in a terminal sees every
// line of it.
TEST_F(Package, CarriesReadmeWithoutTheTestsMarks)
{
    const std::string packaged = read_file((prefix_ / "share/doc/heapfill/README.md").string());
    const std::string tree = read_file(tree_file("README.md"));
    EXPECT_NE(tree.find("\n<!-- "), std::string::npos) << "the tree's README marks no block";
    EXPECT_EQ(packaged.find("<!--"), std::string::npos);
    EXPECT_EQ(packaged, std::regex_replace(tree, std::regex("\n<!-- [^\n]* -->\n"), "\n"));
}

TEST_F(Package, CarriesOneVersionEverywhere)
{
    const std::string version = tested_version();
    const std::string name = file_.filename().string();
    if (tested_static()) {
        EXPECT_EQ(name.rfind("heapfill-" + version + "-linux-", 0), 0U) << name;
    } else {
        EXPECT_EQ(name.rfind("heapfill_" + version + "_", 0), 0U) << name;
        EXPECT_EQ(output_of("dpkg-deb -f '" + file_.string() + "' Version"), version + "\n");
    }
    const std::string page =
        output_of("gzip -dc '" + (prefix_ / "share/man/man1/heapfill.1.gz").string() + "'");
    const auto title = page.find("\n.TH ");
    ASSERT_NE(title, std::string::npos) << "the manual page has no title line";
    const std::string title_line = page.substr(title + 1, page.find('\n', title + 1) - title - 1);
    EXPECT_NE(title_line.find("\"heapfill " + version + "\""), std::string::npos)
        << "manual page footer: " << title_line;
    const std::string changelog =
        output_of("gzip -dc '" + (prefix_ / "share/doc/heapfill/changelog.gz").string() + "'");
    EXPECT_EQ(changelog.rfind("heapfill (" + version + ") ", 0), 0U) << changelog;
    const std::string kept = read_file(tree_file("CHANGELOG.md"));
    const auto newest = kept.find("\n## ");
    ASSERT_NE(newest, std::string::npos) << "CHANGELOG.md has no entry";
    EXPECT_EQ(kept.compare(newest + 4, version.size() + 2, version + " ("), 0)
        << "CHANGELOG.md's newest entry: "
        << kept.substr(newest + 1, kept.find('\n', newest + 1) - newest - 1);
}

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

// Each example is run in one bash, in the test's own folder, with the
// package's programs first on PATH.  The examples set their own caps; the
// one given here only stops a run that did not.
Result Package::run_example(const std::string &script) const
{
    Options options;
    options.argv = {"/bin/bash", "-c", "cd '" + dir_.string() + "'\n" + script};
    const char *path = std::getenv("PATH");
    options.extra_env = {"PATH=" + (prefix_ / "bin").string() + ":" +
                         (path != nullptr ? path : "")};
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
void Package::expect_examples_print_what_they_show(const std::vector<Example> &examples,
                                                   std::size_t at_least) const
{
    std::size_t ran = 0;
    for (const auto &example : examples) {
        SCOPED_TRACE(example.script);
        if (!example.needs.empty()) {
            std::cout << "not run here, needs " << example.needs << ":\n" << example.script;
            continue;
        }
        const Result r = run_example(example.script);
        std::cout << "ran:\n" << example.script << r.out;
        EXPECT_EQ(r.out, example.shown);
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.err, "");
        ++ran;
    }
    EXPECT_GE(ran, at_least) << "examples found: " << examples.size();
}

TEST_F(Package, ManualExamplesPrintWhatTheyShow)
{
    if (!emulator().empty()) {
        GTEST_SKIP() << "the examples start the programs by name, and a program for another "
                        "machine runs here only under its emulator";
    }
    for (const auto &[page, at_least] :
         {std::pair{"heapfill.1.gz", 4}, {"heapfill-limits.1.gz", 1}}) {
        SCOPED_TRACE(page);
        const std::string text =
            output_of("gzip -dc '" + (prefix_ / "share/man/man1" / page).string() + "'");
        expect_examples_print_what_they_show(examples_of(text), at_least);
    }
}

TEST_F(Package, ReadmeExamplesPrintWhatTheyShow)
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
TEST_F(Package, ReadmeFirstCommandEndsAsShown)
{
    if (!emulator().empty()) {
        GTEST_SKIP() << "the command starts the program by its path, and a program for another "
                        "machine runs here only under its emulator";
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

// What README and the manual say of the block and the pause is what the
// programs are held to: every block they size is the contract's, and the
// pause they give is its pause.
TEST(Documents, GiveTheBlockAndThePauseTheProgramsAreHeldTo)
{
    const std::string pause_said = child_runner::pause == std::chrono::milliseconds(500)
                                       ? "half a second"
                                       : std::to_string(child_runner::pause.count()) + " ms";
    const std::regex block_size(R"((\d+) MiB blocks|blocks of (\d+) MiB|grows by (\d+) MiB)");
    for (const auto &[name, text] :
         {std::pair{"README.md", readme()},
          std::pair{"the manual", read_file(tree_file("man/heapfill.1.in"))}}) {
        SCOPED_TRACE(name);
        // Its prose as one line, however it is wrapped.
        const std::string prose = std::regex_replace(text, std::regex(R"(\s+)"), " ");
        std::size_t sized = 0;
        for (std::sregex_iterator it(prose.begin(), prose.end(), block_size), end; it != end;
             ++it) {
            const std::string figure = (*it)[1].matched   ? (*it)[1].str()
                                       : (*it)[2].matched ? (*it)[2].str()
                                                          : (*it)[3].str();
            EXPECT_EQ(figure, std::to_string(block_mib)) << it->str();
            ++sized;
        }
        EXPECT_GE(sized, 1U) << "it sizes no block";
        EXPECT_NE(prose.find(pause_said), std::string::npos) << "it does not say " << pause_said;
    }
}

// Wherever else the tree states the block or the pause, the guide's pages
// and the tests' own names, it states the contract's: a change of the
// contract that leaves one behind fails here, naming it.
TEST(Documents, StateNoOtherBlockOrPause)
{
    const bool half_a_second = child_runner::pause == std::chrono::milliseconds(500);
    const std::regex block_size(R"((\d+) MiB blocks|blocks of (\d+) MiB)");
    const std::regex pause(R"((\d+) ms pauses?|pauses? (?:of |overshoots )?(\d+) ms|)"
                           R"(pause after each line \(at least (\d+) ms)");
    std::vector<fs::path> pages;
    for (const auto &e : fs::directory_iterator(tree_file("docs"))) {
        if (e.path().extension() == ".md") {
            pages.push_back(e.path());
        }
    }
    pages.push_back(tree_file("tests/heapfill_test.cpp"));
    pages.push_back(tree_file("tests/windows_test.cpp"));
    for (const auto &page : pages) {
        SCOPED_TRACE(page.string());
        const std::string prose =
            std::regex_replace(read_file(page.string()), std::regex(R"(\s+)"), " ");
        for (std::sregex_iterator it(prose.begin(), prose.end(), block_size), end; it != end;
             ++it) {
            const auto &m = *it;
            EXPECT_EQ(m[1].matched ? m[1].str() : m[2].str(), std::to_string(block_mib)) << m.str();
        }
        for (std::sregex_iterator it(prose.begin(), prose.end(), pause), end; it != end; ++it) {
            const auto &m = *it;
            const std::string figure = m[1].matched   ? m[1].str()
                                       : m[2].matched ? m[2].str()
                                                      : m[3].str();
            EXPECT_EQ(figure, std::to_string(child_runner::pause.count())) << m.str();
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
    // Its prose as one line, however it is wrapped.
    const std::string text = std::regex_replace(readme(), std::regex(R"(\s+)"), " ");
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
    const std::string text = std::regex_replace(readme(), std::regex(R"(\s+)"), " ");
    EXPECT_NE(text.find("CMake " + needed[1].str() + " or later"), std::string::npos)
        << "README.md does not say: CMake " << needed[1] << " or later";
}

// The .deb, which only a build linked as Debian links its programs makes.
class Deb : public Package
{
};

TEST_F(Deb, CarriesItsDebianFields)
{
    for (const char *field : {"Architecture", "Section", "Maintainer", "Depends", "Description"}) {
        int status = 0;
        const std::string value =
            output_of("dpkg-deb -f '" + file_.string() + "' " + field, &status);
        EXPECT_EQ(status, 0) << value;
        SCOPED_TRACE(std::string(field) + ": " + value);
        if (std::string(field) == "Architecture") {
            EXPECT_EQ(value, tested_setting("HEAPFILL_TESTED_DEBIAN") + "\n");
        } else if (std::string(field) == "Section") {
            EXPECT_EQ(value, "utils\n");
        } else if (std::string(field) == "Depends") {
            EXPECT_TRUE(std::regex_match(value, std::regex(R"(libc6 \(>= 2\.[0-9]+\)\n)")));
        } else {
            EXPECT_GT(value.size(), 10U);
        }
    }
}

TEST_F(Deb, PassesLintian)
{
    const std::string lintian = tool("HEAPFILL_LINTIAN");
    if (lintian.empty()) {
        GTEST_SKIP() << not_found("lintian");
    }
    expect_passes("lintian", "'" + lintian + "' --fail-on error,warning '" + file_.string() + "'");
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

// The static build's .rpm, installed as an RPM-based system installs it,
// into an empty root of the test's own with a database of its own: it
// needs nothing there, and nothing of this machine's is touched.
class Rpm : public Scratch
{
  protected:
    void SetUp() override
    {
        if (tool("HEAPFILL_RPM").empty()) {
            GTEST_SKIP()
                << "rpm was not found: install it (apt-get install rpm) and configure again";
        }
        for (const auto &e : fs::directory_iterator(package_dir())) {
            if (e.path().extension() == ".rpm") {
                file_ = e.path();
            }
        }
        ASSERT_FALSE(file_.empty()) << "no .rpm was made in " << package_dir();
    }

    // rpm with `args`, in the test's root; its output and status.
    std::string rpm(const std::string &args, int *status = nullptr) const
    {
        return output_of("'" + tool("HEAPFILL_RPM") + "' --root '" + dir_.string() +
                             "' --dbpath /var/lib/rpm " + args + " 2>&1",
                         status);
    }

    fs::path file_;
};

TEST_F(Rpm, IsNamedAndDescribedAsRpmSystemsExpect)
{
    const std::string version = tested_version();
    const std::string processor = tested_setting("HEAPFILL_TESTED_PROCESSOR");
    EXPECT_EQ(file_.filename().string(), "heapfill-" + version + "-1." + processor + ".rpm");
    int status = 0;
    const std::string info = rpm("-qip '" + file_.string() + "'", &status);
    ASSERT_EQ(status, 0) << info;
    const std::vector<std::string> fields = {
        "Name        : heapfill\n",
        "Version     : " + version + "\n",
        "Release     : 1\n",
        "Architecture: " + processor + "\n",
        "License     : MIT\n",
        "Summary     : Probe how much memory one process can obtain and fill\n"};
    for (const auto &field : fields) {
        EXPECT_NE(info.find(field), std::string::npos) << "no " << field << " in\n" << info;
    }
    EXPECT_NE(
        info.find("Description :\nheapfill takes " + std::to_string(block_mib) + " MiB blocks"),
        std::string::npos)
        << info;

    // The files are the installed tree's, under /usr, the licence marked as
    // such.
    std::set<std::string> listed;
    std::istringstream lines(
        rpm("-qp --qf '[%{FILEMODES:perms} %{FILENAMES}\\n]' '" + file_.string() + "'"));
    for (std::string mode, path; lines >> mode >> path;) {
        if (mode.front() != 'd') {
            listed.insert(fs::path(path).lexically_relative("/usr").string());
        }
    }
    EXPECT_EQ(listed, installed());
    EXPECT_EQ(rpm("-qp --licensefiles '" + file_.string() + "'"),
              "/usr/share/doc/heapfill/copyright\n");

    // It needs nothing of the system it is installed on, but rpm itself.
    std::istringstream required(rpm("-qp --requires '" + file_.string() + "'"));
    for (std::string requirement; std::getline(required, requirement);) {
        EXPECT_EQ(requirement.rfind("rpmlib(", 0), 0U) << "it requires " << requirement;
    }

    const std::string checked = rpm("-K --nosignature '" + file_.string() + "'", &status);
    EXPECT_EQ(status, 0) << checked;
    EXPECT_NE(checked.find("digests OK"), std::string::npos) << checked;
}

TEST_F(Rpm, InstallsRunsAndLeavesNothingWhenErased)
{
    int status = 0;
    std::string said = rpm("--initdb", &status);
    ASSERT_EQ(status, 0) << said;
    // Into an empty root, with nothing it could depend on; a package of
    // another machine's is taken for this machine's.
    const std::string foreign = emulator().empty() ? "" : " --ignorearch";
    said = rpm("-i" + foreign + " '" + file_.string() + "'", &status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_EQ(rpm("-q heapfill"), "heapfill-" + tested_version() + "-1." +
                                      tested_setting("HEAPFILL_TESTED_PROCESSOR") + "\n");
    expect_one_block_run({(dir_ / "usr/bin/heapfill").string()});
    expect_one_block_run({(dir_ / "usr/bin/heapfill_alt").string()});
    expect_one_block_prediction({(dir_ / "usr/bin/heapfill-limits").string()});
    EXPECT_TRUE(fs::exists(dir_ / "usr/share/man/man1/heapfill.1.gz"));

    said = rpm("-e heapfill", &status);
    ASSERT_EQ(status, 0) << said;
    std::set<std::string> left;
    for (const auto &entry : tree()) {
        if (entry.rfind("var/lib/rpm/", 0) != 0) {
            left.insert(entry);
        }
    }
    EXPECT_EQ(left, std::set<std::string>{}) << "left after rpm -e";
}

TEST_F(Rpm, PassesRpmlint)
{
    const std::string rpmlint = tool("HEAPFILL_RPMLINT");
    if (rpmlint.empty()) {
        GTEST_SKIP() << not_found("rpmlint");
    }
    const std::string said = expect_passes(
        "rpmlint", "'" + rpmlint + "' -c '" + tree_file("deploy/rpm/rpmlint.toml").string() +
                       "' '" + file_.string() + "'");
    EXPECT_NE(said.find(" 0 errors, "), std::string::npos) << said;
    // Each warning it leaves is one that the packagers' guide explains.
    const std::string guide = read_file(tree_file("docs/building.md"));
    const std::regex warning(R"( W: ([a-z0-9-]+))");
    for (std::sregex_iterator it(said.begin(), said.end(), warning), end; it != end; ++it) {
        EXPECT_NE(guide.find("`" + (*it)[1].str() + "`"), std::string::npos)
            << "docs/building.md does not explain rpmlint's " << (*it)[1];
    }
}

// What only a static program can do: run alone in an empty root.
class Static : public Scratch
{
  protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "chroot needs root; run the suite as root to try it";
        }
        if (!emulator().empty()) {
            GTEST_SKIP() << "a program for another machine runs only under its emulator, which "
                            "an empty root does not have: tried on native builds only";
        }
    }
};

TEST_F(Static, ProgramRunsAloneInAnEmptyRoot)
{
    for (const fs::path program : {tested_file("heapfill"), tested_file("heapfill_alt")}) {
        SCOPED_TRACE(program.string());
        const fs::path root = dir_ / program.filename();
        fs::create_directory(root);
        fs::copy_file(program, root / program.filename());
        expect_one_block_run(
            {tool("HEAPFILL_CHROOT"), root.string(), "/" + program.filename().string()});
    }
}

// There, with no /proc and no /sys, heapfill-limits says what it cannot
// know, and why, and that the probe's end cannot be told; it still ends
// with status 0 and takes nothing.
TEST_F(Static, LimitsSaysWhatAnEmptyRootHidesFromIt)
{
    fs::copy_file(tested_file("heapfill-limits"), dir_ / "heapfill-limits");
    Options options;
    options.argv = {tool("HEAPFILL_CHROOT"), dir_.string(), "/heapfill-limits"};
    options.address_space_cap = cap_for_blocks(1, room());
    const Result r = run(options);
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.err, "");
    EXPECT_LE(r.peak_rss_bytes(), limits_holds) << r.describe();
    for (const std::string said :
         {"; this process uses unknown (/proc/self/status: No such file or directory)\n",
          "cgroup memory limit: unknown (/proc/self/cgroup: No such file or directory)\n",
          "overcommit (vm.overcommit_memory): unknown (/proc/sys/vm/overcommit_memory: No such "
          "file or directory)\n",
          "memory available (MemAvailable): unknown (/proc/meminfo: No such file or directory)\n",
          "\nheapfill's end cannot be told: the room under the address space limit (ulimit -v) "
          "is not known (/proc/self/status: No such file or directory)\n"}) {
        EXPECT_NE(r.out.find(said), std::string::npos) << said << "\nnot in:\n" << r.out;
    }
}

} // namespace
