// SPDX-License-Identifier: MIT
// A memory cgroup of the tests' own: a child of the cgroup this process is
// in, with a hard memory limit and no swap, removed again when it goes out
// of scope.  cgroup v2 is used where the memory controller is delegated to
// us; otherwise the v1 memory hierarchy.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class MemoryCgroup
{
  public:
    // Makes the cgroup; where that cannot be done, made() is false and
    // why_not() says why.
    explicit MemoryCgroup(std::size_t limit_bytes);
    ~MemoryCgroup();
    MemoryCgroup(const MemoryCgroup &) = delete;
    MemoryCgroup &operator=(const MemoryCgroup &) = delete;
    MemoryCgroup(MemoryCgroup &&) = delete;
    MemoryCgroup &operator=(MemoryCgroup &&) = delete;

    bool made() const
    {
        return why_not_.empty();
    }
    const std::string &why_not() const
    {
        return why_not_;
    }
    const std::string &path() const
    {
        return path_;
    }
    int version() const
    {
        return version_;
    }
    // Where its hierarchy is mounted, and its path in the hierarchy.
    const std::string &mount_point() const
    {
        return mount_point_;
    }
    std::string in_hierarchy() const;
    // The file a process writes itself into to join.
    std::string procs_file() const;
    // How many processes the kernel's OOM killer has ended in it.
    std::size_t oom_kills() const;
    // A cgroup of its own below it, with no limit of its own: its folder,
    // removed with it.
    std::string child(const std::string &name);
    // Writes one of its files; false where that cannot be done.
    bool set(const std::string &file, const std::string &value) const;
    // One of its files, as it reads now.
    std::string read(const std::string &file) const;

  private:
    bool make_v2(const std::string &parent, std::size_t limit_bytes);
    bool make_v1(const std::string &parent, std::size_t limit_bytes);
    bool make_child(const std::string &parent);

    std::string path_;
    std::string mount_point_;
    std::string mount_root_;
    std::vector<std::string> children_;
    int version_ = 0;
    std::string why_not_;
};
