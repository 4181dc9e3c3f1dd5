// SPDX-License-Identifier: MIT
// The probe as it reaches users: installed, uninstalled, and packaged as a
// .deb or, in a static build, a .tar.gz.

#include "shipped.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace harness;
using namespace started_programs;
namespace fs = std::filesystem;

namespace
{

// cmake --install and the uninstall, into a prefix of the test's own.
class Install : public Scratch
{
};

TEST_F(Install, GivesProgramsManualAndDocuments)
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
TEST_F(Install, IsUndoneByTheUninstallOfWhatItLaidDownAfterLaterInstalls)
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

} // namespace
