// The probe as it reaches users: installed, packaged, documented, and (in
// a static build) dropped alone into an empty root.

#include "child_runner.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

using namespace child_runner;
namespace fs = std::filesystem;

namespace
{

// Runs a shell command and returns what it printed on stdout and stderr.
std::string output_of(const std::string &command, int *status = nullptr)
{
    std::string text;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return "cannot run " + command;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, n);
    }
    const int rc = pclose(pipe);
    if (status != nullptr) {
        *status = rc;
    }
    return text;
}

// A fresh directory for one test, removed again at its end.
class Scratch : public testing::Test
{
  protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "heapfill-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        fs::remove_all(dir_);
    }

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
        options.argv = argv;
        options.address_space_cap = cap_for_blocks(1);
        options.line_limit = 2;
        const Result r = run(options);
        EXPECT_EQ(r.out, expected_output(1));
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.err, "");
    }

    fs::path dir_;
};

const std::set<std::string> installed_files = {
    "bin/heapfill",
    "bin/heapfill_alt",
    "share/doc/heapfill/README.md",
    "share/man/man1/heapfill.1",
    "share/man/man1/heapfill_alt.1",
};

TEST_F(Scratch, InstallGivesProgramsManualAndReadme)
{
    int status = 0;
    const std::string log = output_of(std::string("'" CMAKE_COMMAND "' --install '") +
                                          BUILD_DIR "' --prefix '" + dir_.string() + "'",
                                      &status);
    ASSERT_EQ(status, 0) << log;
    EXPECT_EQ(tree(), installed_files);
    EXPECT_EQ(fs::read_symlink(dir_ / "share/man/man1/heapfill_alt.1"), "heapfill.1");
    expect_one_block_run({(dir_ / "bin/heapfill").string()});
}

TEST_F(Scratch, DebianPackageCarriesItsFieldsAndRunsUnpacked)
{
    fs::path deb;
    for (const auto &e : fs::directory_iterator(DEB_DIR)) {
        if (e.path().extension() == ".deb") {
            deb = e.path();
        }
    }
    ASSERT_FALSE(deb.empty()) << "no package was made in " DEB_DIR;
    int status = 0;
    const std::string log =
        output_of("dpkg-deb -x '" + deb.string() + "' '" + dir_.string() + "'", &status);
    ASSERT_EQ(status, 0) << log;

    std::set<std::string> expected;
    for (const auto &file : installed_files) {
        expected.insert("usr/" + file);
    }
    EXPECT_EQ(tree(), expected);
    for (const char *field : {"Section", "Maintainer", "Depends", "Description"}) {
        const std::string value = output_of("dpkg-deb -f '" + deb.string() + "' " + field, &status);
        EXPECT_EQ(status, 0) << value;
        SCOPED_TRACE(std::string(field) + ": " + value);
        if (std::string(field) == "Section") {
            EXPECT_EQ(value, "utils\n");
        } else if (std::string(field) == "Depends") {
#ifdef HEAPFILL_STATIC
            EXPECT_EQ(value.find_first_not_of(" \n"), std::string::npos) << "depends on nothing";
#else
            EXPECT_EQ(value.rfind("libc6", 0), 0U);
#endif
        } else {
            EXPECT_GT(value.size(), 10U);
        }
    }
    expect_one_block_run({(dir_ / "usr/bin/heapfill").string()});
    expect_one_block_run({(dir_ / "usr/bin/heapfill_alt").string()});
}

TEST(ManualPage, IsLintClean)
{
    for (const std::string check : {"groff -man -ww -z", "mandoc -Tlint"}) {
        int status = 0;
        const std::string said = output_of(check + " '" MAN_PAGE "'", &status);
        EXPECT_EQ(said, "") << check;
        EXPECT_EQ(status, 0) << check;
    }
}

#ifdef HEAPFILL_STATIC
TEST_F(Scratch, StaticProgramRunsAloneInAnEmptyRoot)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "chroot needs root; run the suite as root to try it";
    }
    for (const fs::path program : {HEAPFILL_PATH, HEAPFILL_ALT_PATH}) {
        SCOPED_TRACE(program.string());
        const fs::path root = dir_ / program.filename();
        fs::create_directory(root);
        fs::copy_file(program, root / program.filename());
        expect_one_block_run({CHROOT, root.string(), "/" + program.filename().string()});
    }
}
#endif

} // namespace
