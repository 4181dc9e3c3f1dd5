// SPDX-License-Identifier: MIT
// The suites' main: GoogleTest's own, and where the runner asks for it
// (HEAPFILL_SKIP_DIR), a note of why each skipped test was skipped, one
// file a test, which ctest lists for the whole run as it ends.
//
// What the suite is pointed at (HEAPFILL_TESTED_DIR and the rest, see
// program.hpp) comes from the environment, or from arguments of the same
// form after GoogleTest's own, HEAPFILL_NAME=VALUE, which ctest gives each
// test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>

namespace
{

class SkipLog : public testing::EmptyTestEventListener
{
  public:
    explicit SkipLog(std::string dir) : dir_(std::move(dir))
    {
    }

  private:
    void OnTestPartResult(const testing::TestPartResult &result) override
    {
        if (result.skipped()) {
            reason_ = result.message();
        }
    }

    // A test that passed with a part of itself left out says why in its
    // property skipped_part (note_skipped_part).
    void OnTestEnd(const testing::TestInfo &test) override
    {
        const std::string name = std::string(test.test_suite_name()) + "." + test.name();
        const testing::TestResult &result = *test.result();
        std::string in_part;
        for (int i = 0; i < result.test_property_count(); ++i) {
            if (std::string(result.GetTestProperty(i).key()) == "skipped_part") {
                in_part = result.GetTestProperty(i).value();
            }
        }
        if (result.Skipped() || !in_part.empty()) {
            std::filesystem::create_directories(dir_);
            std::ofstream(dir_ + "/" + file_name(name))
                << name << (result.Skipped() ? ": " + reason_ : " (in part): " + in_part) << "\n";
        }
        reason_.clear();
    }

    static std::string file_name(std::string name)
    {
        for (auto &c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        return name;
    }

    std::string dir_;
    std::string reason_;
};

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string setting = argv[i];
        const auto equals = setting.find('=');
        const std::string name = setting.substr(0, equals);
        if (equals == std::string::npos || name.rfind("HEAPFILL_", 0) != 0) {
            std::cerr << argv[0] << ": " << argv[i] << ": not a setting; give HEAPFILL_...=VALUE\n";
            return 2;
        }
        setenv(name.c_str(), setting.c_str() + equals + 1, 1);
    }
    if (const char *dir = std::getenv("HEAPFILL_SKIP_DIR")) {
        testing::UnitTest::GetInstance()->listeners().Append(new SkipLog(dir));
    }
    return RUN_ALL_TESTS();
}
