// SPDX-License-Identifier: MIT
// A folder of one test's own: made fresh under the system's temporary
// folder (mkdtemp, so no other test, suite or checkout can have the same
// one), and removed with all it holds when the test is done.  Two suites
// run at once on one machine never write the same file.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

class ScratchDir
{
  public:
    ScratchDir()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "heapfill-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a folder like " + pattern + ": " +
                                     std::strerror(errno));
        }
        path_ = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    ScratchDir(ScratchDir &&) = delete;
    ScratchDir &operator=(ScratchDir &&) = delete;

    const std::filesystem::path &path() const
    {
        return path_;
    }

    // The path of a file `name` in it.
    std::string file(const std::string &name) const
    {
        return (path_ / name).string();
    }

  private:
    std::filesystem::path path_;
};
