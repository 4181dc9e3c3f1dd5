// SPDX-License-Identifier: MIT
// heapfill-limits's readers of /proc and of the cgroup files, over tables
// of inputs, and its walk up made-up cgroup trees, each a folder of the
// test's own: the parts the program is made of, as it ships them.

#include "amount.hpp"
#include "cgroups.hpp"
#include "rule.hpp"
#include "scratch_dir.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace limits;

namespace
{

constexpr uint64_t mib = 1048576;

std::string shown(const Amount &a)
{
    if (a.kind == Kind::bytes) {
        return std::to_string(a.bytes);
    }
    return a.kind == Kind::unlimited ? "unlimited" : std::string("unknown: ") + a.why;
}

struct CountCase {
    const char *text;
    bool parsed;
    uint64_t value;
};

TEST(LimitsParser, ReadsACountAloneOnItsText)
{
    const CountCase cases[] = {
        {"0", true, 0},
        {"1258291200\n", true, 1258291200},
        {"  42 \n", true, 42},
        {"18446744073709551615\n", true, UINT64_MAX},
        {"99999999999999999999999999\n", true, UINT64_MAX}, // past 2^64: no limit
        {"", false, 0},
        {"\n", false, 0},
        {"12 34\n", false, 0},
        {"-1\n", false, 0},
        {"12kB", false, 0},
        {"max\n", false, 0},
    };
    for (const CountCase &c : cases) {
        uint64_t value = 0;
        EXPECT_EQ(parse_count(piece_of(c.text), &value), c.parsed) << '"' << c.text << '"';
        if (c.parsed) {
            EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(LimitsParser, ReadsACgroupLimit)
{
    const std::pair<const char *, const char *> cases[] = {
        {"max\n", "unlimited"},
        {"max", "unlimited"},
        {"1258291200\n", "1258291200"},
        // cgroup v1's "no limit", a page below 2^63, and anything past it.
        {"9223372036854771712\n", "unlimited"},
        {"9223372036854775808\n", "unlimited"},
        {"184467440737095516150\n", "unlimited"},
        {"", "unknown: memory.max holds no limit: \"\""},
        {"maximum\n", "unknown: memory.max holds no limit: \"maximum\n\""},
        {"max 1\n", "unknown: memory.max holds no limit: \"max 1\n\""},
        {"1200M\n", "unknown: memory.max holds no limit: \"1200M\n\""},
    };
    for (const auto &[text, want] : cases) {
        EXPECT_EQ(shown(parse_limit(text, "memory.max")), want) << '"' << text << '"';
    }
}

TEST(LimitsParser, ReadsAFieldOfMeminfoOrMemoryStat)
{
    const char *meminfo = "MemTotal:       24576000 kB\n"
                          "MemFree:         1000 kB\n"
                          "MemAvailableX:   7 kB\n"
                          "MemAvailable:   20000000 kB\n"
                          "SwapFree:              0 kB\n"
                          "Huge:   99999999999999999999 kB\n"
                          "Cut:\n"
                          "Last:  5 kB";
    const std::tuple<const char *, bool, uint64_t> cases[] = {
        {"MemTotal", true, uint64_t{24576000} * 1024},
        {"MemAvailable", true, uint64_t{20000000} * 1024},
        {"SwapFree", true, 0},
        {"Huge", true, UINT64_MAX},
        {"Last", true, 5 * 1024},
        {"Cut", false, 0},
        {"Mem", false, 0},
        {"Committed_AS", false, 0},
    };
    for (const auto &[name, found, value] : cases) {
        uint64_t got = 0;
        EXPECT_EQ(parse_field(meminfo, name, 1024, &got), found) << name;
        if (found) {
            EXPECT_EQ(got, value) << name;
        }
    }
    uint64_t file = 0;
    EXPECT_TRUE(
        parse_field("anon 5\nactive_file 4096\ninactive_file 8192\n", "active_file", 1, &file));
    EXPECT_EQ(file, 4096U);
    EXPECT_FALSE(parse_field("", "active_file", 1, &file));
}

struct OwnCase {
    const char *text;
    bool v2;
    const char *path; // nullptr: none found
};

TEST(LimitsParser, FindsItsOwnCgroup)
{
    const OwnCase cases[] = {
        {"0::/user.slice/user-1000.slice/session-2.scope\n", true,
         "/user.slice/user-1000.slice/session-2.scope"},
        {"0::/\n", true, "/"},
        {"0::/a b:c\n", true, "/a b:c"},
        {"0::/no-newline", true, "/no-newline"},
        // A hybrid system: memory on v1, the v2 hierarchy beside it.
        {"4:memory:/process_api/x\n0::/\n", false, "/process_api/x"},
        {"4:memory:/process_api/x\n0::/\n", true, "/"},
        {"7:cpu,memory,pids:/job_1\n", false, "/job_1"},
        {"7:memoryx:/job_1\n", false, nullptr},
        {"4:memory:\n", false, nullptr},
        {"", true, nullptr},
        {"0:", true, nullptr},
        {"0:x:/not-v2\n", true, nullptr},
        {"garbage\n", false, nullptr},
    };
    for (const OwnCase &c : cases) {
        char path[path_size] = "";
        const bool found = parse_own_cgroup(c.text, c.v2, path, sizeof path);
        EXPECT_EQ(found, c.path != nullptr) << '"' << c.text << "\" v2 " << c.v2;
        if (found && c.path != nullptr) {
            EXPECT_STREQ(path, c.path) << '"' << c.text << '"';
        }
    }
}

struct MountCase {
    const char *text;
    bool v2;
    const char *root; // nullptr: none found
    const char *point;
};

TEST(LimitsParser, FindsTheMemoryHierarchysMount)
{
    const MountCase cases[] = {
        {"30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate,"
         "memory_recursiveprot\n",
         true, "/", "/sys/fs/cgroup"},
        {"40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n", false, "/",
         "/sys/fs/cgroup/memory"},
        // No optional fields, several of them, and the root a container sees.
        {"40 36 0:36 /docker/abc /sys/fs/cgroup/memory ro master:9 shared:2 - cgroup cgroup "
         "ro,memory\n",
         false, "/docker/abc", "/sys/fs/cgroup/memory"},
        // Blanks and backslashes in paths, as the kernel escapes them.
        {"1 2 0:3 /a\\040b /mnt/c\\134g\\040roup rw - cgroup2 none rw\n", true, "/a b",
         "/mnt/c\\g roup"},
        {"1 2 0:3 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"
         "1 2 0:4 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
         false, "/", "/sys/fs/cgroup/memory"},
        // v2's memory_recursiveprot is no v1 memory controller.
        {"1 2 0:3 / /x rw - cgroup cgroup rw,memory_recursiveprot\n", false, nullptr, nullptr},
        {"37 36 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n", false, nullptr, nullptr},
        {"30 23 0:26 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n", true, nullptr, nullptr},
        {"30 23 0:26 / /sys/fs/cgroup rw cgroup2 cgroup2 rw\n", true, nullptr, nullptr},
        {"30 23 0:26 / /sys/fs/cgroup rw -", true, nullptr, nullptr},
        {"30 23 0:26\n", true, nullptr, nullptr},
        {"", true, nullptr, nullptr},
    };
    for (const MountCase &c : cases) {
        Mount mount{};
        const bool found = parse_memory_mount(c.text, c.v2, &mount);
        EXPECT_EQ(found, c.root != nullptr) << '"' << c.text << '"';
        if (found && c.root != nullptr) {
            EXPECT_STREQ(mount.root, c.root) << '"' << c.text << '"';
            EXPECT_STREQ(mount.point, c.point) << '"' << c.text << '"';
        }
    }
}

TEST(LimitsParser, PlacesItsCgroupUnderTheMount)
{
    const std::tuple<const char *, const char *, const char *> cases[] = {
        {"/", "/a/b", "/m/a/b"},
        {"/", "/", "/m"},
        {"/docker/abc", "/docker/abc", "/m"},
        {"/docker/abc", "/docker/abc/inner", "/m/inner"},
        {"/docker/abc", "/docker/abcd", nullptr},
        {"/docker/abc", "/other", nullptr},
    };
    for (const auto &[root, path, want] : cases) {
        Mount mount{};
        snprintf(mount.root, sizeof mount.root, "%s", root);
        snprintf(mount.point, sizeof mount.point, "/m");
        char folder[path_size] = "";
        const bool found = cgroup_folder(mount, path, folder, sizeof folder);
        EXPECT_EQ(found, want != nullptr) << root << " " << path;
        if (found && want != nullptr) {
            EXPECT_STREQ(folder, want) << root << " " << path;
        }
    }
}

TEST(LimitsRule, FitsWholeBlocksAndSaysWhereItIsNearTheEdge)
{
    const End two = end_within(1100 * mib, heap_block_cost, Ending::refused);
    EXPECT_EQ(two.blocks, 2U);
    EXPECT_FALSE(two.near_edge);
    // The probe's own pages decide within the margin, either side.
    EXPECT_TRUE(end_within(1000 * mib + 4 * mib, heap_block_cost, Ending::refused).near_edge);
    EXPECT_TRUE(end_within(1000 * mib - 4 * mib, heap_block_cost, Ending::refused).near_edge);
    EXPECT_EQ(end_within(1000 * mib - 4 * mib, heap_block_cost, Ending::refused).blocks, 1U);
    // A block charged to a cgroup costs its page tables too.
    EXPECT_EQ(end_within(2 * block_size + 4096, charged_block_cost, Ending::killed).blocks, 1U);
    // Of a refusal and a kill after as many blocks, the refusal comes first.
    const End kill = end_within(1100 * mib, charged_block_cost, Ending::killed);
    EXPECT_TRUE(sooner(two, kill));
    EXPECT_FALSE(sooner(kill, two));
    EXPECT_TRUE(sooner(end_within(600 * mib, charged_block_cost, Ending::killed), two));
    EXPECT_TRUE(sooner(two, End{}));
    EXPECT_FALSE(sooner(End{}, two));
}

// A made-up cgroup tree in a folder of the test's own, mounted (as the
// texts of /proc/self/cgroup and /proc/self/mountinfo say) at that folder.
class CgroupTree : public testing::Test
{
  protected:
    // FILE (under the mount) holds TEXT; a NUL TEXT makes it unreadable.
    void lay(const std::map<std::string, const char *> &files)
    {
        // Open to an ordinary user, but for the files made unreadable.
        chmod(root_.c_str(), 0755);
        for (const auto &[file, text] : files) {
            const std::filesystem::path path = root_ / file.substr(1);
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path) << (text == nullptr ? "0\n" : text);
            if (text == nullptr) {
                chmod(path.c_str(), 0);
            }
        }
    }

    std::string mountinfo(const char *type, const char *options, const char *mount_root = "/") const
    {
        return std::string("40 36 0:36 ") + mount_root + " " + root_.string() + " rw - " + type +
               " " + type + " " + options + "\n";
    }

    // The walk, as an ordinary user where one is asked for (and this test
    // runs as root), in a child: what it found.
    static Cgroups walk(const std::string &own, const std::string &mounts, uint64_t swap_free,
                        bool as_nobody = false)
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            constexpr uid_t nobody = 65534;
            if (as_nobody && geteuid() == 0 && setresuid(nobody, nobody, nobody) != 0) {
                _exit(3);
            }
            auto *c = new Cgroups;
            walk_cgroups(c, swap_free, own.c_str(), mounts.c_str());
            const ssize_t wrote = write(fds[1], c, sizeof *c);
            _exit(wrote == static_cast<ssize_t>(sizeof *c) ? 0 : 4);
        }
        close(fds[1]);
        auto *c = new Cgroups;
        size_t got = 0;
        for (ssize_t n = 1; n > 0 && got < sizeof *c; got += static_cast<size_t>(n)) {
            n = read(fds[0], reinterpret_cast<char *>(c) + got, sizeof *c - got);
            if (n <= 0) {
                break;
            }
        }
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(got, sizeof *c);
        Cgroups result = *c;
        delete c;
        return result;
    }

    ScratchDir scratch_;
    std::filesystem::path root_ = scratch_.path();
};

constexpr const char *v2_own = "0::/job/step\n";
constexpr const char *v1_own = "4:memory:/job/step\n0::/\n";

TEST_F(CgroupTree, TheParentWithTheLeastRoomSetsTheLimit)
{
    lay({{"/job/memory.max", "1258291200\n"},
         {"/job/memory.current", "0\n"},
         {"/job/memory.swap.max", "0\n"},
         {"/job/memory.swap.current", "0\n"},
         {"/job/step/memory.max", "4194304000\n"},
         {"/job/step/memory.current", "0\n"},
         {"/job/step/memory.swap.max", "0\n"},
         {"/job/step/memory.swap.current", "0\n"}});
    const Cgroups c = walk(v2_own, mountinfo("cgroup2", "rw"), 0);
    EXPECT_TRUE(c.v2);
    EXPECT_STREQ(c.set_by, "/job");
    EXPECT_EQ(shown(c.tightest.room), "1258291200");
    EXPECT_FALSE(c.hidden_above);
}

TEST_F(CgroupTree, UsageLessPageCacheIsTakenFromTheRoom)
{
    lay({{"/job/step/memory.max", "1258291200\n"},
         {"/job/step/memory.current", "734003200\n"},
         {"/job/step/memory.stat", "anon 1\nactive_file 52428800\ninactive_file 52428800\n"},
         {"/job/step/memory.swap.max", "0\n"},
         {"/job/step/memory.swap.current", "0\n"}});
    const Cgroups c = walk(v2_own, mountinfo("cgroup2", "rw"), 0);
    EXPECT_EQ(shown(c.tightest.room), std::to_string(1258291200 - 734003200 + 104857600));
    EXPECT_EQ(c.tightest.cache, 104857600U);
}

TEST_F(CgroupTree, SwapRaisesTheRoomAsFarAsTheSwapThatIsFree)
{
    const std::pair<uint64_t, uint64_t> cases[] = {
        {5000 * mib, 1000 * mib}, // the cgroup's swap.max holds
        {300 * mib, 300 * mib},   // the swap free holds
    };
    lay({{"/job/step/memory.max", "1258291200\n"},
         {"/job/step/memory.current", "0\n"},
         {"/job/step/memory.swap.max", "1048576000\n"},
         {"/job/step/memory.swap.current", "0\n"}});
    for (const auto &[swap_free, swap] : cases) {
        const Cgroups c = walk(v2_own, mountinfo("cgroup2", "rw"), swap_free);
        EXPECT_EQ(shown(c.tightest.swap), std::to_string(swap));
        EXPECT_EQ(shown(c.tightest.room), std::to_string(1258291200 + swap));
    }
}

// As Slurm's node scope holds every job to no swap, with no memory limit
// of its own.
TEST_F(CgroupTree, AParentsSwapLimitHoldsEveryCgroupUnderIt)
{
    lay({{"/job/step/memory.max", "1258291200\n"},
         {"/job/step/memory.current", "0\n"},
         {"/job/step/memory.swap.max", "1258291200\n"},
         {"/job/step/memory.swap.current", "0\n"},
         {"/job/memory.max", "max\n"},
         {"/job/memory.swap.max", "0\n"},
         {"/job/memory.swap.current", "0\n"}});
    const Cgroups c = walk(v2_own, mountinfo("cgroup2", "rw"), 5000 * mib);
    EXPECT_STREQ(c.set_by, "/job/step");
    EXPECT_EQ(shown(c.tightest.swap), "0");
    EXPECT_EQ(shown(c.tightest.room), "1258291200");
}

TEST_F(CgroupTree, CgroupV1LimitsMemoryAndSwapTogether)
{
    const std::tuple<const char *, uint64_t, uint64_t> cases[] = {
        {"1258291200\n", 5000 * mib, 0}, // memsw equal to the limit: no swap
        {"2097152000\n", 5000 * mib, 2097152000 - 1258291200},
        {"2097152000\n", 300 * mib, 300 * mib},          // the swap free holds
        {"9223372036854771712\n", 300 * mib, 300 * mib}, // no memsw limit
    };
    for (const auto &[memsw, swap_free, swap] : cases) {
        lay({{"/job/step/memory.limit_in_bytes", "1258291200\n"},
             {"/job/step/memory.usage_in_bytes", "0\n"},
             {"/job/step/memory.memsw.limit_in_bytes", memsw},
             {"/job/step/memory.memsw.usage_in_bytes", "0\n"},
             {"/job/memory.limit_in_bytes", "9223372036854771712\n"},
             {"/memory.limit_in_bytes", "9223372036854771712\n"}});
        const Cgroups c = walk(v1_own, mountinfo("cgroup", "rw,memory"), swap_free);
        EXPECT_FALSE(c.v2);
        EXPECT_STREQ(c.set_by, "/job/step");
        EXPECT_EQ(shown(c.tightest.room), std::to_string(1258291200 + swap))
            << memsw << " " << swap_free;
    }
}

TEST_F(CgroupTree, MemoryHighIsNamedButIsNoLimit)
{
    lay({{"/job/step/memory.max", "1258291200\n"},
         {"/job/step/memory.current", "0\n"},
         {"/job/step/memory.swap.max", "0\n"},
         {"/job/step/memory.swap.current", "0\n"},
         {"/job/memory.high", "838860800\n"}});
    const Cgroups c = walk(v2_own, mountinfo("cgroup2", "rw"), 0);
    EXPECT_EQ(shown(c.high), "838860800");
    EXPECT_STREQ(c.high_by, "/job");
    EXPECT_EQ(shown(c.tightest.room), "1258291200");
}

TEST_F(CgroupTree, SaysWhatAContainersViewHidesAbove)
{
    // A namespace's top has a memory.max, which the real root has not; a
    // mount of part of a v1 hierarchy shows its root.
    lay({{"/memory.max", "1258291200\n"},
         {"/memory.current", "0\n"},
         {"/memory.swap.max", "0\n"},
         {"/memory.swap.current", "0\n"},
         {"/memory.limit_in_bytes", "1258291200\n"},
         {"/memory.usage_in_bytes", "0\n"}});
    const Cgroups ns = walk("0::/\n", mountinfo("cgroup2", "rw"), 0);
    EXPECT_TRUE(ns.hidden_above);
    EXPECT_STREQ(ns.set_by, "/");
    const Cgroups v1 =
        walk("4:memory:/docker/abc\n", mountinfo("cgroup", "rw,memory", "/docker/abc"), 0);
    EXPECT_TRUE(v1.hidden_above);
    EXPECT_STREQ(v1.top, "/docker/abc");
    EXPECT_EQ(shown(v1.tightest.room), "1258291200");
}

TEST_F(CgroupTree, SaysWhyWhatItCannotFindIsUnknown)
{
    lay({{"/job/step/memory.max", nullptr}});
    const std::tuple<std::string, std::string, bool, std::string> cases[] = {
        {v2_own, mountinfo("cgroup2", "rw"), true,
         "unknown: " + root_.string() + "/job/step/memory.max: Permission denied"},
        {v1_own, mountinfo("cgroup", "rw,cpu"), false,
         "unknown: this process is in cgroup /job/step, but no cgroup v1 memory controller is "
         "mounted"},
        {"0::/job/step\n", "", false,
         "unknown: this process is in cgroup /job/step, but no cgroup2 file system is mounted"},
        {"4:memory:/job/step\n", mountinfo("cgroup", "rw,memory", "/other"), false,
         "unknown: the memory cgroups mounted at " + root_.string().substr(0, 64) +
             " show /other, which does not hold this process's cgroup /job/step"},
        {"1:cpu:/\n", "", false, "unknown: /proc/self/cgroup names no memory cgroup"},
        {"", "", false, "unknown: /proc/self/cgroup names no memory cgroup"},
    };
    for (const auto &[own, mounts, as_nobody, want] : cases) {
        if (as_nobody && geteuid() != 0 &&
            access((root_ / "job/step/memory.max").c_str(), R_OK) == 0) {
            continue; // a user who may read anything
        }
        const Cgroups c = walk(own, mounts, 0, as_nobody);
        EXPECT_EQ(shown(c.tightest.room), want) << own << mounts;
    }
}

} // namespace
