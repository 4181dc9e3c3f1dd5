// SPDX-License-Identifier: MIT
#include "memory_cgroup.hpp"

#include "mounts.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace
{

// Makes a limited memory cgroup below this process's own by writing to the kernel's cgroup files.
// The constructor finds its folder from the mount table, tries v2, then falls back to v1; both
// ways go through make_child() and then write the limits. Success is judged by an empty why_not_,
// so each failing step must set it, and path_ is non-empty only while there is a folder to remove.
// version_ later decides which files child() and oom_kills() use, and the destructor removes
// children before the cgroup itself.
std::string contents(const std::string &file)
{
    std::ifstream in(file);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The mount of the memory hierarchy of `version` that shows this process's
// cgroup, and that cgroup's folder under it, as heapfill-limits reads them
// (/proc/self/mountinfo, /proc/self/cgroup).
bool own_folder(limits::Version version, limits::Mount &mount, std::string &folder)
{
    const std::string own = contents("/proc/self/cgroup");
    const std::string mounts = contents("/proc/self/mountinfo");
    char path[limits::path_size];
    if (!limits::parse_own_cgroup(own.c_str(), version, path, sizeof path)) {
        return false;
    }
    // The first mount that shows the cgroup wins, and `mount` is left describing it for the
    // caller.
    char found[limits::path_size];
    for (limits::Piece rest = limits::piece_of(mounts.c_str());
         limits::next_memory_mount(&rest, version, &mount);) {
        if (limits::cgroup_folder(mount, path, found, sizeof found)) {
            folder = found;
            return true;
        }
    }
    return false;
}

bool write_value(const std::string &file, const std::string &value)
{
    std::ofstream out(file);
    out << value;
    // The kernel accepts or refuses a value when it is written, which for a buffered stream is at
    // the flush; testing the stream before that would miss a refusal.
    out.flush();
    return static_cast<bool>(out);
}

bool exists(const std::string &path)
{
    struct stat st {
    };
    return stat(path.c_str(), &st) == 0;
}

// The number after `key` in a flat keyed file ("key value" lines).
std::size_t keyed_value(const std::string &file, const std::string &key)
{
    std::istringstream lines(contents(file));
    std::string k;
    std::size_t v = 0;
    // Keys are compared whole: in "oom_kill_disable 0", "under_oom 0", "oom_kill 3", asking for
    // oom_kill skips the first two and gives 3. A missing key or file gives 0.
    while (lines >> k >> v) {
        if (k == key) {
            return v;
        }
    }
    return 0;
}

} // namespace

MemoryCgroup::MemoryCgroup(std::size_t limit_bytes)
{
    limits::Mount mount;
    std::string parent;
    if (own_folder(limits::Version::v2, mount, parent)) {
        // The leading space lets " memory" match the first name in the list too. An unreadable
        // file leaves only spaces, so v2 is passed over with why_not_ still empty.
        const std::string controllers = " " + contents(parent + "/cgroup.controllers") + " ";
        if (controllers.find(" memory") != std::string::npos) {
            if (make_v2(parent, limit_bytes)) {
                mount_point_ = mount.point;
                mount_root_ = mount.root;
                return;
            }
        }
    }
    // made() reads why_not_, so v2's reason must be set aside here or a good v1 cgroup would count
    // as failed. It is put back only if no v1 hierarchy is found.
    const std::string v2_reason = why_not_;
    why_not_.clear();
    if (own_folder(limits::Version::v1, mount, parent)) {
        make_v1(parent, limit_bytes);
        mount_point_ = mount.point;
        mount_root_ = mount.root;
        return;
    }
    why_not_ = v2_reason.empty() ? "no memory controller: neither a cgroup v2 hierarchy with it "
                                   "nor a cgroup v1 memory hierarchy is mounted"
                                 : v2_reason;
}

bool MemoryCgroup::make_child(const std::string &parent)
{
    path_ = parent + "/heapfill-test-" + std::to_string(getpid());
    if (mkdir(path_.c_str(), 0755) != 0) {
        why_not_ = "cannot make " + path_ + ": " + std::strerror(errno);
        // With path_ empty the destructor leaves alone a folder that was not made here, such as
        // one that already existed.
        path_.clear();
        return false;
    }
    return true;
}

bool MemoryCgroup::make_v2(const std::string &parent, std::size_t limit_bytes)
{
    if (!make_child(parent)) {
        return false;
    }
    // The controller reaches a child only where the parent hands it down.
    if (!exists(path_ + "/memory.max")) {
        write_value(parent + "/cgroup.subtree_control", "+memory");
    }
    // Looked for again, since the file appears only if the write above took effect.
    if (!exists(path_ + "/memory.max")) {
        why_not_ = "the memory controller is not delegated to " + parent;
    } else if (!write_value(path_ + "/memory.max", std::to_string(limit_bytes))) {
        why_not_ = "cannot set " + path_ + "/memory.max";
    } else if (exists(path_ + "/memory.swap.max") &&
               !write_value(path_ + "/memory.swap.max", "0")) {
        why_not_ = "cannot set " + path_ + "/memory.swap.max";
    }
    version_ = 2;
    if (!made()) {
        rmdir(path_.c_str());
        path_.clear();
    }
    return made();
}

bool MemoryCgroup::make_v1(const std::string &parent, std::size_t limit_bytes)
{
    if (!make_child(parent)) {
        return false;
    }
    // The memory limit has to be written first: a new cgroup starts unlimited, and the kernel
    // refuses a memory-plus-swap limit below the memory limit.
    const std::string limit = std::to_string(limit_bytes);
    // Memory plus swap gets the same limit, so none of the run can be
    // swapped out to get past it.
    if (!write_value(path_ + "/memory.limit_in_bytes", limit)) {
        why_not_ = "cannot set " + path_ + "/memory.limit_in_bytes";
    } else if (exists(path_ + "/memory.memsw.limit_in_bytes") &&
               !write_value(path_ + "/memory.memsw.limit_in_bytes", limit)) {
        why_not_ = "cannot set " + path_ + "/memory.memsw.limit_in_bytes";
    }
    version_ = 1;
    if (!made()) {
        rmdir(path_.c_str());
        path_.clear();
    }
    return made();
}

namespace
{

// Removes a cgroup's folder: whatever is still in it (a run that did not
// end as it should) is ended by its pid, and a killed member may take a
// moment to leave.
void remove_cgroup(const std::string &folder)
{
    // Only EBUSY is worth another try. The members are read anew each round, and 100 rounds of 20
    // ms give up after about two seconds.
    for (int tries = 0; tries < 100 && rmdir(folder.c_str()) != 0 && errno == EBUSY; ++tries) {
        std::istringstream members(contents(folder + "/cgroup.procs"));
        for (pid_t pid = 0; members >> pid;) {
            kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

MemoryCgroup::~MemoryCgroup()
{
    if (path_.empty()) {
        return;
    }
    // A cgroup that still has cgroups below it cannot be removed, so the newest go first, which
    // also suits a child made inside an earlier one.
    for (auto child = children_.rbegin(); child != children_.rend(); ++child) {
        remove_cgroup(*child);
    }
    remove_cgroup(path_);
}

std::string MemoryCgroup::child(const std::string &name)
{
    std::string folder = path_ + "/" + name;
    if (version_ == 2) {
        // In v2 a child gets memory files only once its parent enables the controller, which the
        // kernel refuses while the parent holds processes; call this before any process joins
        // path_.
        write_value(path_ + "/cgroup.subtree_control", "+memory");
    }
    if (mkdir(folder.c_str(), 0755) != 0) {
        return "";
    }
    children_.push_back(folder);
    return folder;
}

bool MemoryCgroup::set(const std::string &file, const std::string &value) const
{
    return write_value(path_ + "/" + file, value);
}

std::string MemoryCgroup::read(const std::string &file) const
{
    return contents(path_ + "/" + file);
}

std::string MemoryCgroup::in_hierarchy() const
{
    // Needs a made cgroup, whose path_ begins with mount_point_. With "/sys/fs/cgroup" cut from
    // "/sys/fs/cgroup/a", "/a" remains; a mount root of "/box" makes it "/box/a", while a root of
    // "/" adds nothing, avoiding "//a".
    const std::string relative = path_.substr(mount_point_.size());
    return mount_root_ == "/" ? relative : mount_root_ + relative;
}

std::string MemoryCgroup::procs_file() const
{
    return path_ + "/cgroup.procs";
}

std::size_t MemoryCgroup::oom_kills() const
{
    return version_ == 2 ? keyed_value(path_ + "/memory.events", "oom_kill")
                         : keyed_value(path_ + "/memory.oom_control", "oom_kill");
}
