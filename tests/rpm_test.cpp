// SPDX-License-Identifier: MIT
// The static build's .rpm: named, described and listed as RPM-based
// systems expect, installed into an empty root and erased, and clean under
// rpmlint.

#include "shipped.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace harness;
using namespace started_programs;
namespace fs = std::filesystem;

namespace
{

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

} // namespace
