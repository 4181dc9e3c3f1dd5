// SPDX-License-Identifier: MIT
// heapfill-limits's readers of /proc and of the cgroup files, over tables
// of inputs, and its walk up made-up cgroup trees, each a folder of the
// test's own: the parts the program is made of, as it ships them.

#include "amount.hpp"
#include "commands.hpp"
#include "mounts.hpp"
#include "probe.hpp"
#include "process.hpp"
#include "report.hpp"
#include "rule.hpp"
#include "scratch_dir.hpp"
#include "text.hpp"
#include "walk.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace limits;
using harness::allocated_line;
using harness::block_mib;
using harness::failed_line;

namespace
{

constexpr uint64_t mib = 1048576;

// The whole report heapfill-limits writes of a view, as its user reads it.
template <typename View> std::string report_text(const View &view)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    report(out, view);
    fclose(out);
    std::string all(text, size);
    free(text);
    return all;
}

// How heapfill-limits's last line begins, up to what ends the run: the
// refusal after so many blocks, or a kill after as many, in the lines the
// probe prints.
std::string refused_after(size_t blocks)
{
    return "heapfill would end with \"" + failed_line(blocks * block_mib) + "\", status 0, by ";
}

std::string killed_after(size_t blocks)
{
    return "heapfill would be killed after \"" + allocated_line(blocks * block_mib) +
           "\", status 137, by ";
}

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
    Version version;
    const char *path; // nullptr: none found
};

TEST(LimitsParser, FindsItsOwnCgroup)
{
    const OwnCase cases[] = {
        {"0::/user.slice/user-1000.slice/session-2.scope\n", Version::v2,
         "/user.slice/user-1000.slice/session-2.scope"},
        {"0::/\n", Version::v2, "/"},
        {"0::/a b:c\n", Version::v2, "/a b:c"},
        {"0::/no-newline", Version::v2, "/no-newline"},
        // A hybrid system: memory on v1, the v2 hierarchy beside it.
        {"4:memory:/process_api/x\n0::/\n", Version::v1, "/process_api/x"},
        {"4:memory:/process_api/x\n0::/\n", Version::v2, "/"},
        {"7:cpu,memory,pids:/job_1\n", Version::v1, "/job_1"},
        {"7:memoryx:/job_1\n", Version::v1, nullptr},
        {"4:memory:\n", Version::v1, nullptr},
        {"", Version::v2, nullptr},
        {"0:", Version::v2, nullptr},
        {"0:x:/not-v2\n", Version::v2, nullptr},
        {"garbage\n", Version::v1, nullptr},
    };
    for (const OwnCase &c : cases) {
        char path[path_size] = "";
        const bool found = parse_own_cgroup(c.text, c.version, path, sizeof path);
        EXPECT_EQ(found, c.path != nullptr)
            << '"' << c.text << "\" v" << (c.version == Version::v2 ? 2 : 1);
        if (found && c.path != nullptr) {
            EXPECT_STREQ(path, c.path) << '"' << c.text << '"';
        }
    }
}

struct MountCase {
    const char *text;
    Version version;
    const char *root; // nullptr: none found
    const char *point;
};

TEST(LimitsParser, FindsTheMemoryHierarchysMount)
{
    const MountCase cases[] = {
        {"30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate,"
         "memory_recursiveprot\n",
         Version::v2, "/", "/sys/fs/cgroup"},
        {"40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n", Version::v1,
         "/", "/sys/fs/cgroup/memory"},
        // No optional fields, several of them, and the root a container sees.
        {"40 36 0:36 /docker/abc /sys/fs/cgroup/memory ro master:9 shared:2 - cgroup cgroup "
         "ro,memory\n",
         Version::v1, "/docker/abc", "/sys/fs/cgroup/memory"},
        // Blanks and backslashes in paths, as the kernel escapes them.
        {"1 2 0:3 /a\\040b /mnt/c\\134g\\040roup rw - cgroup2 none rw\n", Version::v2, "/a b",
         "/mnt/c\\g roup"},
        {"1 2 0:3 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"
         "1 2 0:4 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
         Version::v1, "/", "/sys/fs/cgroup/memory"},
        // An escape that ends a field.
        {"1 2 0:3 / /mnt/cg\\040 rw - cgroup2 none rw\n", Version::v2, "/", "/mnt/cg "},
        // v2's memory_recursiveprot is no v1 memory controller.
        {"1 2 0:3 / /x rw - cgroup cgroup rw,memory_recursiveprot\n", Version::v1, nullptr,
         nullptr},
        {"37 36 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n", Version::v1, nullptr,
         nullptr},
        {"30 23 0:26 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n", Version::v2, nullptr, nullptr},
        {"30 23 0:26 / /sys/fs/cgroup rw cgroup2 cgroup2 rw\n", Version::v2, nullptr, nullptr},
        {"30 23 0:26 / /sys/fs/cgroup rw -", Version::v2, nullptr, nullptr},
        {"30 23 0:26\n", Version::v2, nullptr, nullptr},
        {"", Version::v2, nullptr, nullptr},
    };
    for (const MountCase &c : cases) {
        Mount mount{};
        Piece rest = piece_of(c.text);
        const bool found = next_memory_mount(&rest, c.version, &mount);
        EXPECT_EQ(found, c.root != nullptr) << '"' << c.text << '"';
        if (found && c.root != nullptr) {
            EXPECT_STREQ(mount.root, c.root) << '"' << c.text << '"';
            EXPECT_STREQ(mount.point, c.point) << '"' << c.text << '"';
        }
    }
}

// Every mount of the hierarchy in turn, whatever comes between them: a
// bind mount of a cgroup's folder, another hierarchy, a mount from outside
// a cgroup namespace.
TEST(LimitsParser, FindsEveryMountOfTheMemoryHierarchy)
{
    const std::tuple<const char *, Version, std::vector<std::string>> cases[] = {
        {"1 2 0:4 /job /mnt/job rw - cgroup cgroup rw,memory\n"
         "1 2 0:5 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
         "1 2 0:4 /../../.. /sys/fs/cgroup/memory rw master:3 - cgroup cgroup rw,memory\n"
         "1 2 0:4 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
         Version::v1,
         {"/job /mnt/job", "/../../.. /sys/fs/cgroup/memory", "/ /sys/fs/cgroup/memory"}},
        {"1 2 0:3 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
         "1 2 0:4 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
         "1 2 0:3 /a /x rw - cgroup2 cgroup2 rw",
         Version::v2,
         {"/ /sys/fs/cgroup", "/a /x"}},
        {"1 2 0:3 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", Version::v1, {}},
    };
    for (const auto &[text, version, want] : cases) {
        std::vector<std::string> seen;
        Mount mount{};
        for (Piece rest = piece_of(text); next_memory_mount(&rest, version, &mount);) {
            seen.push_back(std::string(mount.root) + " " + mount.point);
        }
        EXPECT_EQ(seen, want) << text;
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
        // A mount from outside this cgroup namespace, and a cgroup outside it.
        {"/../../..", "/", nullptr},
        {"/../../..", "/../../../job", nullptr},
        {"/", "/../job", nullptr},
        {"/", "/..job", "/m/..job"},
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

// A process's /proc/PID/stat: its name (which may hold blanks and
// parentheses), its state and whether it is a kernel thread (PF_KTHREAD in
// its flags).
TEST(ProcessFiles, ReadsAProcesssStat)
{
    const std::tuple<const char *, bool, const char *, char, bool> cases[] = {
        {"1234 (sleep) S 1 1234 1234 0 -1 4194560 97 0 0 0\n", true, "sleep", 'S', false},
        {"2 (kthreadd) S 0 0 0 0 -1 2129984 0 0\n", true, "kthreadd", 'S', true},
        {"77 (a) b (c)) R 1 77 77 0 -1 0 5\n", true, "a) b (c)", 'R', false},
        {"9 (gone) Z 1 9 9 0 -1 4227084 0\n", true, "gone", 'Z', false},
        {"9 (x) S 1 2 3 4 5", false, "", '?', false},        // no flags
        {"9 (x) SS 1 2 3 4 5 6 7\n", false, "", '?', false}, // no one-letter state
        {"9 (x) S 1 2 3 4 5 lots 7\n", false, "", '?', false},
        {"9 (x S 1 2 3 4 5 6 7\n", false, "", '?', false},
        {"9 x) S 1 2 3 4 5 6 7\n", false, "", '?', false},
        {"", false, "", '?', false},
    };
    for (const auto &[text, read, name, state, kernel_thread] : cases) {
        Stat stat;
        EXPECT_EQ(parse_stat(text, &stat), read) << text;
        if (read) {
            EXPECT_STREQ(stat.name, name) << text;
            EXPECT_EQ(stat.state, state) << text;
            EXPECT_EQ(stat.kernel_thread, kernel_thread) << text;
        }
    }
}

// A line of /proc/PID/limits, under its headings, as the kernel writes it.
TEST(ProcessFiles, ReadsAnRlimitOfAProcesssLimits)
{
    const char *limits = "Limit                     Soft Limit           Hard Limit           Units"
                         "     \n"
                         "Max cpu time              unlimited            unlimited            "
                         "seconds   \n"
                         "Max data size             unlimited            unlimited            bytes"
                         "     \n"
                         "Max address space         4194304000           5242880000           bytes"
                         "     \n"
                         "Max address spaceship     1                    2                    "
                         "bytes     \n"
                         "Max stack size            lots                 8388608              bytes"
                         "     \n";
    const std::tuple<const char *, std::string, std::string> cases[] = {
        {"Max address space", "4194304000", "5242880000"},
        {"Max data size", "unlimited", "unlimited"},
        {"Max stack size", "unknown: limits has no line \"Max stack size\" as the kernel writes it",
         "unknown: limits has no line \"Max stack size\" as the kernel writes it"},
        {"Max locked memory",
         "unknown: limits has no line \"Max locked memory\" as the kernel writes it",
         "unknown: limits has no line \"Max locked memory\" as the kernel writes it"},
    };
    for (const auto &[name, soft, hard] : cases) {
        const Rlimit r = parse_rlimit(limits, name, "limits");
        EXPECT_EQ(shown(r.soft), soft) << name;
        EXPECT_EQ(shown(r.hard), hard) << name;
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
        lay_in(root_, files);
    }

    // The same in another folder, a hierarchy of its own.
    static void lay_in(const std::filesystem::path &root,
                       const std::map<std::string, const char *> &files)
    {
        // Open to an ordinary user, but for the files made unreadable.
        chmod(root.c_str(), 0755);
        for (const auto &[file, text] : files) {
            const std::filesystem::path path = root / file.substr(1);
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path) << (text == nullptr ? "0\n" : text);
            if (text == nullptr) {
                chmod(path.c_str(), 0);
            }
        }
    }

    std::string mountinfo(const char *type, const char *options, const char *mount_root = "/") const
    {
        return mountinfo_at(root_, type, options, mount_root);
    }

    static std::string mountinfo_at(const std::filesystem::path &point, const char *type,
                                    const char *options, const char *mount_root = "/")
    {
        return std::string("40 36 0:36 ") + mount_root + " " + point.string() + " rw - " + type +
               " " + type + " " + options + "\n";
    }

    // The walk, as an ordinary user where one is asked for (and this test
    // runs as root), in a child: what it found.  The process is `pid`,
    // where its cgroup.procs must name it.
    static Cgroups walk(const std::string &own, const std::string &mounts, uint64_t swap_free,
                        bool as_nobody = false, uint64_t vm_swappiness = 60, long pid = 0)
    {
        WalkFrom from;
        from.swap_free = swap_free;
        from.vm_swappiness = bytes_of(vm_swappiness);
        from.own = own.c_str();
        from.mounts = mounts.c_str();
        from.pid = pid;
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            constexpr uid_t nobody = 65534;
            if (as_nobody && geteuid() == 0 && setresuid(nobody, nobody, nobody) != 0) {
                _exit(3);
            }
            auto *c = new Cgroups;
            walk_cgroups(c, from);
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
        waitpid(child, &status, 0);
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
    EXPECT_EQ(c.version, Version::v2);
    EXPECT_STREQ(c.set_by, "/job");
    EXPECT_EQ(shown(c.room), "1258291200");
    EXPECT_FALSE(c.hidden_above);
}

TEST_F(CgroupTree, ItsOwnLimitBelowItsParentsSetsTheLimit)
{
    lay({{"/job/memory.max", "4194304000\n"},
         {"/job/memory.current", "0\n"},
         {"/job/memory.swap.max", "0\n"},
         {"/job/memory.swap.current", "0\n"},
         {"/job/step/memory.max", "1258291200\n"},
         {"/job/step/memory.current", "0\n"},
         {"/job/step/memory.swap.max", "0\n"},
         {"/job/step/memory.swap.current", "0\n"}});
    const Cgroups c = walk(v2_own, mountinfo("cgroup2", "rw"), 0);
    EXPECT_STREQ(c.set_by, "/job/step");
    EXPECT_EQ(shown(c.room), "1258291200");
}

TEST_F(CgroupTree, UsageLessPageCacheIsTakenFromTheRoom)
{
    lay({{"/job/step/memory.max", "1258291200\n"},
         {"/job/step/memory.current", "734003200\n"},
         {"/job/step/memory.stat", "anon 1\nactive_file 52428800\ninactive_file 52428800\n"},
         {"/job/step/memory.swap.max", "0\n"},
         {"/job/step/memory.swap.current", "0\n"}});
    const Cgroups c = walk(v2_own, mountinfo("cgroup2", "rw"), 0);
    EXPECT_EQ(shown(c.room), std::to_string(1258291200 - 734003200 + 104857600));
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
         {"/job/step/memory.swap.max", "1363148800\n"},
         {"/job/step/memory.swap.current", "314572800\n"}}); // 1300M, of which 300M used
    for (const auto &[swap_free, swap] : cases) {
        const Cgroups c = walk(v2_own, mountinfo("cgroup2", "rw"), swap_free);
        EXPECT_EQ(shown(c.swap), std::to_string(swap));
        EXPECT_EQ(shown(c.room), std::to_string(1258291200 + swap));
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
    EXPECT_EQ(shown(c.swap), "0");
    EXPECT_EQ(shown(c.room), "1258291200");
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
             {"/memory.limit_in_bytes", "9223372036854771712\n"},
             {"/release_agent", ""}});
        const Cgroups c = walk(v1_own, mountinfo("cgroup", "rw,memory"), swap_free);
        EXPECT_EQ(c.version, Version::v1);
        EXPECT_STREQ(c.set_by, "/job/step");
        EXPECT_EQ(shown(c.room), std::to_string(1258291200 + swap)) << memsw << " " << swap_free;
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
    EXPECT_EQ(shown(c.room), "1258291200");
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
    EXPECT_EQ(shown(v1.room), "1258291200");
}

TEST_F(CgroupTree, SaysWhyWhatItCannotFindIsUnknown)
{
    lay({{"/job/step/memory.max", nullptr}});
    const std::tuple<std::string, std::string, bool, std::string> cases[] = {
        {v2_own, mountinfo("cgroup2", "rw"), true,
         "unknown: " + root_.string() + "/job/step/memory.max: Permission denied"},
        {v1_own, mountinfo("cgroup", "rw,cpu"), false,
         "unknown: the process is in cgroup /job/step, but no cgroup v1 memory controller is "
         "mounted"},
        {"0::/job/step\n", "", false,
         "unknown: the process is in cgroup /job/step, but no cgroup2 file system is mounted"},
        {"4:memory:/job/step\n", mountinfo("cgroup", "rw,memory", "/other"), false,
         "unknown: the memory cgroups mounted at " + root_.string().substr(0, 64) +
             " show /other, which does not hold the process's cgroup /job/step"},
        {"1:cpu:/\n", "", false, "unknown: /proc/self/cgroup names no memory cgroup"},
        {"", "", false, "unknown: /proc/self/cgroup names no memory cgroup"},
    };
    for (const auto &[own, mounts, as_nobody, want] : cases) {
        if (as_nobody && geteuid() != 0 &&
            access((root_ / "job/step/memory.max").c_str(), R_OK) == 0) {
            continue; // a user who may read anything
        }
        const Cgroups c = walk(own, mounts, 0, as_nobody);
        EXPECT_EQ(shown(c.room), want) << own << mounts;
    }
}

// Of the mounts in mountinfo, the one that shows this process's cgroup:
// others listed before it (a bind mount of another cgroup's folder, the
// host's mount seen from a cgroup namespace) are passed over, and of two
// that show it, the one that shows the most of the hierarchy is read.
TEST_F(CgroupTree, TriesEveryMountForOneThatShowsItsCgroup)
{
    lay({{"/job/step/memory.max", "max\n"},
         {"/job/memory.max", "1258291200\n"},
         {"/job/memory.current", "0\n"},
         {"/job/memory.swap.max", "0\n"},
         {"/job/memory.swap.current", "0\n"}});
    const std::pair<std::string, const char *> cases[] = {
        {mountinfo("cgroup2", "rw", "/other") + mountinfo("cgroup2", "rw"), "/"},
        {mountinfo("cgroup2", "rw", "/../../..") + mountinfo("cgroup2", "rw"), "/"},
        {mountinfo("cgroup2", "rw", "/job") + mountinfo("cgroup2", "rw"), "/"},
        {mountinfo("cgroup2", "rw") + mountinfo("cgroup2", "rw", "/job"), "/"},
    };
    for (const auto &[mounts, top] : cases) {
        const Cgroups c = walk("0::/job/step\n", mounts, 0);
        EXPECT_STREQ(c.set_by, "/job") << mounts;
        EXPECT_EQ(shown(c.room), "1258291200") << mounts;
        EXPECT_STREQ(c.top, top) << mounts;
        EXPECT_FALSE(c.hidden_above) << mounts;
    }
    const Cgroups none =
        walk("0::/job/step\n",
             mountinfo("cgroup2", "rw", "/other") + mountinfo("cgroup2", "rw", "/../../.."), 0);
    EXPECT_EQ(shown(none.room),
              "unknown: none of the 2 mounts of the cgroup2 file system shows the process's "
              "cgroup /job/step (the first, at " +
                  root_.string().substr(0, 64) + ", shows /other)");
    for (const char *path : {"/../job", "/.."}) {
        const Cgroups outside =
            walk(std::string("0::") + path + "\n", mountinfo("cgroup2", "rw"), 0);
        EXPECT_EQ(shown(outside.room), std::string("unknown: the process's cgroup ") + path +
                                           " lies outside the cgroup namespace this reader sees");
    }
}

// A cgroup namespace of its own on cgroup v1, with a fresh mount in it:
// the container's cgroup is the top, which a hierarchy's real root is not
// (it has no release_agent), and memory.stat tells the least limit of the
// cgroups above, hidden or not.
TEST_F(CgroupTree, CgroupV1TellsTheLimitAboveATopThatIsNotTheRoot)
{
    const std::tuple<const char *, const char *, const char *, bool, bool, const char *> cases[] = {
        // hierarchical limit, memsw, what the top uses: hidden, set above, room
        {"1258291200", "1258291200", "104857600", true, true,
         "1153433600"}, // 1200M above, 100M used
        {"9223372036854771712", "9223372036854771712", "0", true, false, "unlimited"},
        {"2097152000", "2097152000", "0", true, false, "1258291200"}, // the top's own holds
        {"1258291200", "1258291200", "0", true, false, "1258291200"}, // as much is not less
    };
    for (const auto &[limit, memsw, used, hidden, above, room] : cases) {
        const std::string stat = std::string("cache 0\ntotal_active_file 0\n"
                                             "total_inactive_file 0\nhierarchical_memory_limit ") +
                                 limit + "\nhierarchical_memsw_limit " + memsw + "\n";
        const bool own_limit = std::string(room) == "1258291200";
        lay({{"/memory.limit_in_bytes", own_limit ? "1258291200\n" : "9223372036854771712\n"},
             {"/memory.usage_in_bytes", used},
             {"/memory.memsw.limit_in_bytes", "9223372036854771712\n"},
             {"/memory.memsw.usage_in_bytes", used},
             {"/memory.stat", stat.c_str()}});
        const Cgroups c = walk("4:memory:/\n", mountinfo("cgroup", "rw,memory"), 0);
        EXPECT_EQ(c.hidden_above, hidden) << limit;
        EXPECT_EQ(c.set_above, above) << limit;
        EXPECT_EQ(c.none_less_above, !above) << limit;
        EXPECT_EQ(shown(c.room), room) << limit;
        if (above) {
            EXPECT_STREQ(c.set_by, "a cgroup above /, hidden here");
            EXPECT_EQ(shown(c.tightest.used), used);
        }
    }
    // Where memory.stat does not say, the cgroups above may set less.
    lay({{"/memory.stat", "cache 0\n"}});
    const Cgroups c = walk("4:memory:/\n", mountinfo("cgroup", "rw,memory"), 0);
    EXPECT_TRUE(c.hidden_above);
    EXPECT_FALSE(c.none_less_above);
    EXPECT_FALSE(c.set_above);
}

// At a swappiness of 0 a cgroup's reclaim swaps no anonymous memory: no
// swap is counted, whatever the cgroup's swap limit and the swap free.
TEST_F(CgroupTree, CountsNoSwapWhereReclaimWillNotSwap)
{
    lay({{"/job/memory.max", "1258291200\n"},
         {"/job/memory.current", "0\n"},
         {"/job/memory.swap.max", "max\n"},
         {"/job/memory.swap.current", "0\n"}});
    const Cgroups swapping = walk("0::/job\n", mountinfo("cgroup2", "rw"), 1000 * mib);
    EXPECT_EQ(shown(swapping.swap), std::to_string(1000 * mib));
    const Cgroups v2 = walk("0::/job\n", mountinfo("cgroup2", "rw"), 1000 * mib, false, 0);
    EXPECT_EQ(shown(v2.swap), "0");
    EXPECT_EQ(shown(v2.room), "1258291200");
    EXPECT_STREQ(v2.no_swap_because, "vm.swappiness is 0");

    for (const auto &[swappiness, swap] : {std::pair{"0\n", uint64_t{0}}, {"60\n", 1000 * mib}}) {
        lay({{"/job/memory.limit_in_bytes", "1258291200\n"},
             {"/job/memory.usage_in_bytes", "0\n"},
             {"/job/memory.memsw.limit_in_bytes", "9223372036854771712\n"},
             {"/job/memory.memsw.usage_in_bytes", "0\n"},
             {"/job/memory.swappiness", swappiness},
             {"/release_agent", ""}});
        // The cgroup's own swappiness, not the system's.
        const Cgroups v1 = walk("4:memory:/job\n", mountinfo("cgroup", "rw,memory"), 1000 * mib,
                                false, 60 - swappiness[0] + '0');
        EXPECT_EQ(shown(v1.swap), std::to_string(swap)) << swappiness;
        EXPECT_EQ(v1.no_swap_because[0] != '\0', swap == 0) << swappiness;
    }
}

// cgroup v1 can turn a cgroup's OOM killer off: at its limit the kernel
// then pauses the process.  It is the cgroup whose limit is met that
// says.
TEST_F(CgroupTree, SaysWhereTheOomKillerIsOff)
{
    const std::tuple<const char *, const char *, bool> cases[] = {
        {"oom_kill_disable 1\nunder_oom 0\noom_kill 0\n", "oom_kill_disable 0\n", true},
        {"oom_kill_disable 0\nunder_oom 0\n", "oom_kill_disable 1\n", false},
        {"oom_kill_disable 0\n", "oom_kill_disable 0\n", false},
    };
    for (const auto &[limiting, other, off] : cases) {
        lay({{"/job/memory.limit_in_bytes", "1258291200\n"},
             {"/job/memory.usage_in_bytes", "0\n"},
             {"/job/memory.oom_control", limiting},
             {"/job/step/memory.limit_in_bytes", "9223372036854771712\n"},
             {"/job/step/memory.oom_control", other},
             {"/release_agent", ""}});
        const Cgroups c = walk(v1_own, mountinfo("cgroup", "rw,memory"), 0);
        EXPECT_STREQ(c.set_by, "/job");
        EXPECT_EQ(c.tightest.oom_killer_off, off) << limiting;
    }
}

// Of two mounts that show as much of the hierarchy (its root, at two mount
// points), the first listed is read, whatever the other's files say.
TEST_F(CgroupTree, OfMountsThatShowAsMuchTheFirstListedIsRead)
{
    const std::map<std::string, const char *> job = {{"/job/step/memory.max", "max\n"},
                                                     {"/job/memory.current", "0\n"},
                                                     {"/job/memory.swap.max", "0\n"},
                                                     {"/job/memory.swap.current", "0\n"}};
    lay(job);
    lay({{"/job/memory.max", "1258291200\n"}});
    const ScratchDir other;
    lay_in(other.path(), job);
    lay_in(other.path(), {{"/job/memory.max", "4194304000\n"}});
    const std::string there = mountinfo_at(other.path(), "cgroup2", "rw");
    EXPECT_EQ(shown(walk(v2_own, mountinfo("cgroup2", "rw") + there, 0).room), "1258291200");
    EXPECT_EQ(shown(walk(v2_own, there + mountinfo("cgroup2", "rw"), 0).room), "4194304000");
}

// Where a cgroup and its parent leave as little room, the kernel meets the
// lower one's limit first, as it charges from the process's cgroup up.
TEST_F(CgroupTree, OfCgroupsThatLeaveAsLittleTheLowestSetsTheLimit)
{
    lay({{"/job/memory.max", "1258291200\n"},
         {"/job/memory.current", "0\n"},
         {"/job/step/memory.max", "1258291200\n"},
         {"/job/step/memory.current", "0\n"}});
    const Cgroups c = walk(v2_own, mountinfo("cgroup2", "rw"), 0);
    EXPECT_STREQ(c.set_by, "/job/step");
    EXPECT_EQ(shown(c.room), "1258291200");
}

// The kernel charges a process's swap to its cgroup and to every one above
// it, so the least swap cap on the whole path holds, whichever cgroup sets
// the memory limit: a pod's memory.max with the container's swap cap of
// none below it, and cgroup v1's memory and swap together, set below the
// memory limit.
TEST_F(CgroupTree, TheLeastSwapCapOnThePathHolds)
{
    lay({{"/job/memory.max", "1258291200\n"},
         {"/job/memory.current", "0\n"},
         {"/job/memory.swap.max", "max\n"},
         {"/job/memory.swap.current", "0\n"},
         {"/job/step/memory.max", "max\n"},
         {"/job/step/memory.swap.max", "0\n"},
         {"/job/step/memory.swap.current", "0\n"}});
    const Cgroups v2 = walk(v2_own, mountinfo("cgroup2", "rw"), 1000 * mib);
    EXPECT_STREQ(v2.set_by, "/job");
    EXPECT_EQ(shown(v2.swap), "0");
    EXPECT_EQ(shown(v2.room), "1258291200");

    lay({{"/job/memory.limit_in_bytes", "1258291200\n"},
         {"/job/memory.usage_in_bytes", "0\n"},
         {"/job/memory.memsw.limit_in_bytes", "9223372036854771712\n"},
         {"/job/memory.memsw.usage_in_bytes", "0\n"},
         {"/job/step/memory.limit_in_bytes", "9223372036854771712\n"},
         {"/job/step/memory.usage_in_bytes", "0\n"},
         {"/job/step/memory.memsw.limit_in_bytes", "1363148800\n"}, // 1300M of both
         {"/job/step/memory.memsw.usage_in_bytes", "0\n"},
         {"/release_agent", ""}});
    const Cgroups v1 = walk(v1_own, mountinfo("cgroup", "rw,memory"), 1000 * mib);
    EXPECT_STREQ(v1.set_by, "/job");
    EXPECT_EQ(shown(v1.swap), std::to_string(100 * mib));
    EXPECT_EQ(shown(v1.room), "1363148800");
}

// cgroup v1's file pages are the whole tree's (memory.stat's total_*
// lines), which a cgroup gives back before its own processes are killed.
TEST_F(CgroupTree, CgroupV1GivesBackTheFilePagesOfItsWholeTree)
{
    lay({{"/job/memory.limit_in_bytes", "1258291200\n"},
         {"/job/memory.usage_in_bytes", "734003200\n"},
         {"/job/memory.stat", "active_file 0\ninactive_file 0\ntotal_active_file 52428800\n"
                              "total_inactive_file 52428800\n"},
         {"/job/memory.memsw.limit_in_bytes", "1258291200\n"},
         {"/job/memory.memsw.usage_in_bytes", "734003200\n"},
         {"/release_agent", ""}});
    const Cgroups c = walk("4:memory:/job\n", mountinfo("cgroup", "rw,memory"), 0);
    EXPECT_EQ(c.tightest.cache, 100 * mib);
    EXPECT_EQ(shown(c.room), std::to_string(1258291200 - 734003200 + 100 * mib));
}

// A cgroup file longer than any limit is not read as one.
TEST_F(CgroupTree, AFileLongerThanAnyLimitIsNotKnown)
{
    const std::string padded = "1258291200" + std::string(200, ' ') + "\n";
    lay({{"/job/memory.max", padded.c_str()}, {"/job/memory.current", "0\n"}});
    EXPECT_EQ(shown(walk("0::/job\n", mountinfo("cgroup2", "rw"), 0).room),
              "unknown: " + root_.string() +
                  "/job/memory.max: longer than the 127 bytes read of it");
}

// A cgroup namespace made on a host's mount (unshare -C alone): the mount
// shows the hierarchy from above the namespace's root, as many levels up as
// its root climbs, and the folder that many levels down that lists the
// process is its cgroup's, on v1 and on v2.  The cgroups are named from the
// mount's root, and the walk says so.
TEST_F(CgroupTree, FindsItsCgroupWhereTheMountShowsMoreThanItsNamespace)
{
    constexpr long pid = 4242;
    lay({{"/pod/memory.max", "1258291200\n"},
         {"/pod/memory.current", "0\n"},
         {"/pod/memory.limit_in_bytes", "1258291200\n"},
         {"/pod/memory.usage_in_bytes", "0\n"},
         {"/pod/other/cgroup.procs", "1\n"},
         {"/pod/job/cgroup.procs", "1\n7\n"},
         {"/pod/job/inner/cgroup.procs", "4242\n"},
         {"/pod/ns/cgroup.procs", "4242\n"},
         {"/release_agent", ""}});
    const std::tuple<const char *, const char *, const char *, const char *> cases[] = {
        {"0::/\n", "cgroup2", "rw", "/pod/ns"},
        {"4:memory:/\n", "cgroup", "rw,memory", "/pod/ns"},
        // Moved below its namespace's root after the namespace was made.
        {"0::/inner\n", "cgroup2", "rw", "/pod/job/inner"},
    };
    for (const auto &[own, type, options, own_cgroup] : cases) {
        const Cgroups c = walk(own, mountinfo(type, options, "/../.."), 0, false, 60, pid);
        EXPECT_STREQ(c.set_by, "/pod") << own;
        EXPECT_EQ(shown(c.room), "1258291200") << own;
        EXPECT_FALSE(c.hidden_above) << own;
        EXPECT_EQ(std::string(c.named_from),
                  "named from the root of the mount at " + root_.string() +
                      ", which shows the hierarchy from 2 levels above this reader's cgroup "
                      "namespace (/../.. in it)")
            << own << " " << own_cgroup;
    }
    const Cgroups none = walk("0::/\n", mountinfo("cgroup2", "rw", "/../.."), 0, false, 60, 99);
    EXPECT_EQ(shown(none.room), "unknown: the memory cgroups mounted at " +
                                    root_.string().substr(0, 64) +
                                    " show /../.., which does not hold the process's cgroup /");
}

// What a hidden cgroup above the top has of its own is hidden too: its
// OOM killer is not the top's.
TEST_F(CgroupTree, AHiddenCgroupsOomKillerIsNotTheTops)
{
    lay({{"/memory.limit_in_bytes", "9223372036854771712\n"},
         {"/memory.usage_in_bytes", "0\n"},
         {"/memory.oom_control", "oom_kill_disable 1\nunder_oom 0\n"},
         {"/memory.stat", "total_active_file 0\ntotal_inactive_file 0\n"
                          "hierarchical_memory_limit 1258291200\n"
                          "hierarchical_memsw_limit 1258291200\n"}});
    const Cgroups c = walk("4:memory:/\n", mountinfo("cgroup", "rw,memory"), 0);
    EXPECT_TRUE(c.set_above);
    EXPECT_FALSE(c.tightest.oom_killer_off);
}

// Views no runtime means to make, each a clear line and never a wrong
// figure: a cgroup's name with blanks and a backslash (raw in
// /proc/PID/cgroup, escaped in mountinfo), one with a newline, which cuts
// its line in two, a cgroup gone while it is read, memory.stat without the
// lines read, and a mountinfo of ten thousand mounts.
TEST_F(CgroupTree, SaysWhatAHostileViewHides)
{
    lay({{"/a b\tc\\d/memory.max", "1258291200\n"}, {"/a b\tc\\d/memory.current", "0\n"}});
    EXPECT_EQ(shown(walk("0::/a b\tc\\d\n", mountinfo("cgroup2", "rw"), 0).room), "1258291200");
    EXPECT_EQ(shown(walk("0::/a\nb\n", mountinfo("cgroup2", "rw"), 0).room),
              "unknown: /proc/self/cgroup has a line \"b\" that is not ID:CONTROLLERS:PATH, as a "
              "cgroup whose name holds a newline would give");
    lay({{"/job/memory.max", "1258291200\n"}, {"/job/memory.current", "0\n"}});
    EXPECT_EQ(shown(walk("0::/job/gone\n", mountinfo("cgroup2", "rw"), 0).room),
              "unknown: " + root_.string() + "/job/gone: the cgroup is gone");
    lay({{"/job/memory.stat", "anon 0\n"}});
    const Cgroups no_stat = walk("0::/job\n", mountinfo("cgroup2", "rw"), 0);
    EXPECT_EQ(shown(no_stat.room), "1258291200");
    EXPECT_EQ(no_stat.tightest.cache, 0U);
    std::string many;
    for (int i = 0; i < 10000; ++i) {
        many += "1 2 0:3 /x" + std::to_string(i) + " /mnt/x" + std::to_string(i) +
                " rw - cgroup2 cgroup2 rw\n";
    }
    EXPECT_EQ(shown(walk("0::/job\n", many + mountinfo("cgroup2", "rw"), 0).room), "1258291200");
}

// What the report says, from a view of the test's own: the lines a user
// reads.  Each figure is far enough from a block's edge for the rule to
// be exact, unless the case is about the edge; and where the block's
// costs matter, each is tried where another cost would give another line.
class LimitsReport : public CgroupTree
{
  protected:
    // The texts of /proc a view is made of, each a small file's.
    std::string status = "VmSize:\t    4096 kB\nVmData:\t    2048 kB\n";
    // Memory enough for every other limit to come first.
    std::string meminfo = "MemTotal: 104857600 kB\nMemAvailable: 104857600 kB\n"
                          "SwapTotal: 0 kB\nSwapFree: 0 kB\nCommitLimit: 52428800 kB\n"
                          "Committed_AS: 1000000 kB\n";
    std::string overcommit = "0\n";
    std::string swappiness = "60\n";
    std::string own = "0::/job\n";
    std::string mounts;
    Rlimit address_space{unlimited(), unlimited()};
    Rlimit data{unlimited(), unlimited()};

    void SetUp() override
    {
        mounts = mountinfo("cgroup2", "rw");
    }

    std::string report_of() const
    {
        LinuxView view;
        view.address_space = address_space;
        view.data = data;
        view.status = text_of(status.c_str());
        view.meminfo = text_of(meminfo.c_str());
        view.own_cgroup = text_of(own.c_str());
        view.mountinfo = text_of(mounts.c_str());
        view.overcommit = text_of(overcommit.c_str());
        view.swappiness = text_of(swappiness.c_str());
        return report_text(view);
    }

    std::string last_line() const
    {
        const std::string all = report_of();
        const std::string line = all.substr(all.rfind('\n', all.size() - 2) + 1);
        return line.substr(0, line.size() - 1);
    }

    // A limit of `bytes` of RLIMIT_AS or RLIMIT_DATA, soft, with no hard limit.
    static Rlimit soft(uint64_t bytes)
    {
        return Rlimit{bytes_of(bytes), unlimited()};
    }

    // The files of a v2 cgroup /job with this limit and usage, and no swap.
    void job(uint64_t max, uint64_t current = 0, const char *swap_max = "0\n")
    {
        job_max = std::to_string(max) + "\n";
        job_current = std::to_string(current) + "\n";
        lay({{"/job/memory.max", job_max.c_str()},
             {"/job/memory.current", job_current.c_str()},
             {"/job/memory.swap.max", swap_max},
             {"/job/memory.swap.current", "0\n"}});
    }
    std::string job_max;
    std::string job_current;
};

constexpr uint64_t kib = 1024;
constexpr uint64_t in_use = 4096 * kib; // VmSize above
// What a block costs, as the manual gives it, worked out here apart from
// the program's own figures: under an rlimit, itself and the heap's page
// in front of it; charged to a cgroup, itself and its page tables, 8 bytes
// for every 4 KiB page.
constexpr uint64_t mapped = block_size + 4 * kib;
constexpr uint64_t charged = block_size + block_size / 4096 * 8;

// An rlimit meets the heap, which refuses; a block costs itself and the
// heap's page beside it, and what this process uses is counted in kB.
TEST_F(LimitsReport, AnRlimitEndsTheRunWithTheRefusal)
{
    job(uint64_t{1} << 40);
    const std::tuple<const char *, Rlimit, Rlimit, std::string, std::string> cases[] = {
        {"two blocks under the address space", soft(in_use + 2 * block_size + 100 * mib),
         Rlimit{unlimited(), unlimited()}, "",
         refused_after(2) + "the address space "
                            "limit (ulimit -v)"},
        {"the hard limit is not the one that holds",
         Rlimit{bytes_of(in_use + block_size + 100 * mib), unlimited()},
         Rlimit{unlimited(), unlimited()}, "",
         refused_after(1) + "the address space "
                            "limit (ulimit -v)"},
        {"the data size below the address space", soft(in_use + 3 * block_size + 100 * mib),
         soft(2048 * kib + block_size + 100 * mib), "",
         refused_after(1) + "the data size limit "
                            "(ulimit -d)"},
        {"a gibibyte in use, counted in kB", soft(1024 * mib + block_size + 100 * mib),
         Rlimit{unlimited(), unlimited()}, "VmSize: 1048576 kB\nVmData: 2048 kB\n",
         refused_after(1) + "the address space "
                            "limit (ulimit -v)"},
        // 40 blocks and 20 MiB: as many blocks as fit at a page more each,
        // one fewer at their page tables more.
        {"each block a page more than itself", soft(in_use + 40 * mapped + 20 * mib),
         Rlimit{unlimited(), unlimited()}, "",
         refused_after(40) + "the address space "
                             "limit (ulimit -v)"},
        {"a block's page makes two blocks one", soft(in_use + 2 * block_size + 4 * kib),
         Rlimit{unlimited(), unlimited()}, "",
         refused_after(1) +
             "the address space "
             "limit (ulimit -v); the room is within 16MB of a whole block, so it may be one block "
             "more or less"},
        {"none left", soft(in_use), Rlimit{unlimited(), unlimited()}, "",
         refused_after(0) +
             "the address space "
             "limit (ulimit -v); the room is within 16MB of a whole block, so it may be one block "
             "more or less"},
    };
    const std::string in_use_status = status;
    for (const auto &[what, as, ds, use, want] : cases) {
        address_space = as;
        data = ds;
        status = use.empty() ? in_use_status : use;
        EXPECT_EQ(last_line(), want) << what;
    }
}

// A cgroup's limit is met by the kernel, which kills the probe after its
// last line; a block charged to a cgroup costs its page tables too; of a
// refusal and a kill after as many blocks, the refusal comes first.
TEST_F(LimitsReport, ACgroupsLimitEndsTheRunWithAKill)
{
    const std::tuple<const char *, uint64_t, uint64_t, Rlimit, std::string> cases[] = {
        {"two blocks", 1200 * mib, 0, Rlimit{unlimited(), unlimited()},
         killed_after(2) + "the cgroup memory "
                           "limit of /job"},
        {"what it uses is taken from the room", 1200 * mib, 300 * mib,
         Rlimit{unlimited(), unlimited()},
         killed_after(1) + "the cgroup memory "
                           "limit of /job"},
        {"less than a block", 400 * mib, 0, Rlimit{unlimited(), unlimited()},
         "heapfill would be killed before its first line, status 137, by the cgroup memory limit "
         "of /job"},
        // 40 blocks with their page tables, less 20 MiB: 39 of them fit.
        {"each block with its page tables", 40 * charged - 20 * mib, 0,
         Rlimit{unlimited(), unlimited()},
         killed_after(39) + "the cgroup "
                            "memory limit of /job"},
        {"a refusal at as many blocks comes first", 1200 * mib, 0,
         soft(in_use + 2 * mapped + 100 * mib),
         refused_after(2) + "the address space "
                            "limit (ulimit -v)"},
        {"a kill at fewer blocks comes first", 1200 * mib, 0, soft(in_use + 3 * mapped + 100 * mib),
         killed_after(2) + "the cgroup memory "
                           "limit of /job"},
    };
    for (const auto &[what, max, current, as, want] : cases) {
        job(max, current);
        address_space = as;
        EXPECT_EQ(last_line(), want) << what;
    }
}

// The lines a user reads of a parent's limit, of swap and of a cgroup
// whose reclaim will not swap.
TEST_F(LimitsReport, NamesTheCgroupThatSetsTheLimitAndTheSwapItMayUse)
{
    own = "0::/job/step\n";
    lay({{"/job/memory.max", "1258291200\n"},
         {"/job/memory.current", "104857600\n"},
         {"/job/memory.stat", "active_file 52428800\ninactive_file 0\n"},
         {"/job/memory.swap.max", "max\n"},
         {"/job/memory.swap.current", "0\n"},
         {"/job/step/memory.max", "max\n"},
         {"/job/step/memory.swap.max", "max\n"},
         {"/job/step/memory.swap.current", "0\n"}});
    meminfo = "MemTotal: 24000000 kB\nMemAvailable: 3072000 kB\nSwapTotal: 2048000 kB\n"
              "SwapFree: 1024000 kB\n";
    std::string all = report_of();
    EXPECT_NE(all.find("\ncgroup memory limit (memory.max): 1258291200 bytes (1200MB), set by "
                       "/job; it uses 104857600 bytes (100MB) now, of which 50MB file pages it "
                       "can give back; swap it may use: 1048576000 bytes (1000MB)\n"),
              std::string::npos)
        << all;
    EXPECT_EQ(last_line(), killed_after(4) + "the cgroup "
                                             "memory limit of /job");
    swappiness = "0\n";
    all = report_of();
    EXPECT_NE(all.find("; swap it may use: 0 bytes (0MB), none as vm.swappiness is 0: the "
                       "cgroup's reclaim swaps nothing then\n"),
              std::string::npos)
        << all;
    EXPECT_EQ(last_line(), killed_after(2) + "the cgroup "
                                             "memory limit of /job");
}

// cgroup v1 views: a limit set above a namespace's top, which memory.stat
// tells of; and a cgroup whose OOM killer is off, where the kernel pauses
// the probe at the limit and nothing ends it.
TEST_F(LimitsReport, SaysWhatCgroupV1TellsOfItsViewAndItsOomKiller)
{
    own = "4:memory:/\n0::/\n";
    mounts = mountinfo("cgroup", "rw,memory");
    lay({{"/memory.limit_in_bytes", "9223372036854771712\n"},
         {"/memory.usage_in_bytes", "0\n"},
         {"/memory.stat", "total_active_file 0\ntotal_inactive_file 0\nhierarchical_memory_limit "
                          "1258291200\nhierarchical_memsw_limit 1258291200\n"},
         {"/memory.memsw.usage_in_bytes", "0\n"}});
    std::string all = report_of();
    EXPECT_NE(all.find("\ncgroup memory limit (memory.limit_in_bytes): 1258291200 bytes "
                       "(1200MB), set by a cgroup above /, hidden here (memory.stat's "
                       "hierarchical_memory_limit); it uses 0 bytes (0MB) now as far as this "
                       "view shows, of which 0MB file pages it can give back; swap it may use: "
                       "0 bytes (0MB)\n"),
              std::string::npos)
        << all;
    EXPECT_EQ(last_line(), killed_after(2) +
                               ""
                               "the cgroup memory limit of a cgroup above /, hidden here");

    own = "4:memory:/job\n0::/\n";
    lay({{"/job/memory.limit_in_bytes", "1258291200\n"},
         {"/job/memory.usage_in_bytes", "0\n"},
         {"/job/memory.oom_control", "oom_kill_disable 1\nunder_oom 0\n"},
         {"/release_agent", ""}});
    all = report_of();
    EXPECT_NE(all.find("; its OOM killer is off (memory.oom_control): at the limit the kernel "
                       "pauses the process\n"),
              std::string::npos)
        << all;
    EXPECT_EQ(last_line(), "heapfill would be paused after \"" + allocated_line(2 * block_mib) +
                               "\", not killed, with no status, by the cgroup memory limit of "
                               "/job, whose OOM killer is off (memory.oom_control)");
    lay({{"/job/memory.limit_in_bytes", "400000000\n"}});
    EXPECT_EQ(last_line(), "heapfill would be paused before its first line, not killed, with no "
                           "status, by the cgroup memory limit of /job, whose OOM killer is off "
                           "(memory.oom_control)");
}

// A container's view of cgroup v2 hides the cgroups above its top, which
// may set less than the limit it sees, and nothing in it tells: the last
// line holds only unless they do.
TEST_F(LimitsReport, AViewThatHidesTheCgroupsAboveHoldsUnlessTheySetLess)
{
    own = "0::/\n";
    lay({{"/memory.max", "2726297600\n"}, // 2600M
         {"/memory.current", "0\n"},
         {"/memory.swap.max", "0\n"},
         {"/memory.swap.current", "0\n"}});
    EXPECT_EQ(last_line(), killed_after(5) + "the cgroup memory limit of /; unless a cgroup above "
                                             "/, hidden here, sets less");
}

// Strict overcommit: the heap refuses past the commit limit, less what is
// committed; the heuristic refuses only a block larger than memory and
// swap together; with no other limit, memory runs out where memory
// available and swap free are gone.
TEST_F(LimitsReport, OvercommitAndMemoryRunningOut)
{
    job(uint64_t{1} << 40);
    const std::tuple<const char *, const char *, const char *, std::string> cases[] = {
        {"strict", "2\n",
         "MemTotal: 4096000 kB\nMemAvailable: 3072000 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n"
         "CommitLimit: 2048000 kB\nCommitted_AS: 921600 kB\n",
         refused_after(2) + "strict overcommit "
                            "(vm.overcommit_memory=2)"},
        {"strict, all committed", "2\n",
         "MemTotal: 4096000 kB\nMemAvailable: 3072000 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n"
         "CommitLimit: 921600 kB\nCommitted_AS: 2048000 kB\n",
         refused_after(0) +
             "strict overcommit "
             "(vm.overcommit_memory=2); the room is within 16MB of a whole block, so it may be one "
             "block more or less"},
        {"heuristic, a block larger than memory and swap", "0\n",
         "MemTotal: 307200 kB\nMemAvailable: 204800 kB\nSwapTotal: 102400 kB\nSwapFree: 102400 "
         "kB\n",
         refused_after(0) + "the heuristic "
                            "overcommit: a block is larger than memory and swap; the room is "
                            "within 16MB of a whole "
                            "block, so it may be one block more or less"},
        {"memory and swap running out", "1\n",
         "MemTotal: 24000000 kB\nMemFree: 1024000 kB\nMemAvailable: 3072000 kB\nSwapTotal: "
         "2048000 kB\nSwapFree: 1126400 kB\n",
         killed_after(8) + "the kernel running out of memory, which other processes move"},
        // Memory running out is told as near the edge only where it is.
        {"memory and swap running out near a block's edge", "1\n",
         "MemTotal: 24000000 kB\nMemAvailable: 3072000 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n",
         killed_after(5) + "the kernel running out of memory, which other processes move; the "
                           "room is within 16MB of a whole block, so it may be one block more "
                           "or less"},
    };
    for (const auto &[what, mode, info, want] : cases) {
        overcommit = mode;
        meminfo = info;
        EXPECT_EQ(last_line(), want) << what;
    }
}

// A limit that is there but not known: an end by another limit holds
// unless that one comes first, and memory running out tells nothing.
TEST_F(LimitsReport, WhatItCannotKnowItSays)
{
    own = "0::/job\n";
    mounts = mountinfo("cgroup2", "rw", "/other");
    const std::string why = "the cgroup memory limit is not known (the memory cgroups mounted at " +
                            root_.string().substr(0, 64) +
                            " show /other, which does not hold the process's cgroup /job)";
    EXPECT_EQ(last_line(), "heapfill's end cannot be told: " + why);
    address_space = soft(in_use + 2 * block_size + 100 * mib);
    EXPECT_EQ(last_line(), refused_after(2) +
                               "the "
                               "address space limit (ulimit -v); unless " +
                               why);
    // A container's view of cgroup v2 with no limit of its own: the cgroups
    // above, hidden, may set one, which nothing in the view tells.
    address_space = Rlimit{unlimited(), unlimited()};
    own = "0::/\n";
    mounts = mountinfo("cgroup2", "rw");
    meminfo = "MemTotal: 24000000 kB\nMemAvailable: 3072000 kB\nSwapTotal: 0 kB\n"
              "SwapFree: 0 kB\n";
    lay({{"/memory.max", "max\n"},
         {"/memory.current", "0\n"},
         {"/memory.swap.max", "max\n"},
         {"/memory.swap.current", "0\n"}});
    EXPECT_EQ(last_line(),
              killed_after(5) +
                  ""
                  "the kernel running out of memory, which other processes move; the "
                  "room is within 16MB of a whole block, so it may be one block more or "
                  "less; unless a cgroup above /, hidden here, sets a limit");
}

// What Windows shows, from a view of the test's own: every limit there is
// one the heap meets, and this process's own commit counts against the
// job's limits.
TEST(WindowsReport, EveryLimitEndsTheRunWithTheRefusal)
{
    struct Case {
        const char *what;
        Amount process_limit;
        Amount job_limit;
        Amount commit_left;
        std::string want;
    };
    const Case cases[] = {
        {"no job", unlimited(), unlimited(), bytes_of(10240 * mib),
         refused_after(20) + "the system commit "
                             "limit"},
        {"a process limit less what this process committed", bytes_of(1200 * mib), unlimited(),
         bytes_of(10240 * mib),
         refused_after(1) + "the process commit "
                            "limit"},
        {"the job's limit below the process's", bytes_of(3000 * mib), bytes_of(2200 * mib),
         bytes_of(10240 * mib), refused_after(3) + "the job commit limit"},
        {"the commit left below both", bytes_of(3000 * mib), bytes_of(2200 * mib),
         bytes_of(700 * mib),
         refused_after(1) + "the system commit "
                            "limit"},
        {"not known", unknown("IsProcessInJob failed, error 5"),
         unknown("IsProcessInJob failed, error 5"), bytes_of(10240 * mib),
         refused_after(20) + "the system commit "
                             "limit; unless the process commit limit is not known (IsProcessInJob "
                             "failed, error 5)"},
    };
    for (const Case &c : cases) {
        WindowsView view;
        view.in_job = true;
        view.process_limit = c.process_limit;
        view.job_limit = c.job_limit;
        view.committed = bytes_of(300 * mib);
        view.commit_left = c.commit_left;
        view.commit_limit = 20480 * mib;
        std::string all = report_text(view);
        all.pop_back();
        EXPECT_EQ(all.substr(all.rfind('\n') + 1), c.want) << c.what;
    }
}

// What this process's system shows it, read in a child that sets its own
// rlimits first: each limit as getrlimit gives it, and the files of /proc.
// Limits for a child to set, below what this process may (its hard limit,
// a capped shell's) and above what it uses (a sanitizer's shadow memory
// among it): soft a few blocks above its use, hard above that, or the
// inherited hard limit itself; false where there is no room for them.
bool limits_to_set(int resource, const char *use, rlimit *chosen)
{
    rlimit now{};
    getrlimit(resource, &now);
    uint64_t used = 0;
    const std::string status = harness::read_file("/proc/self/status");
    if (!parse_field(status.c_str(), use, 1024, &used)) {
        return false;
    }
    if (now.rlim_max == RLIM_INFINITY) {
        *chosen =
            rlimit{used + 4000 * mib, resource == RLIMIT_AS ? used + 5000 * mib : RLIM_INFINITY};
        return true;
    }
    if (now.rlim_max < used + 128 * mib) {
        return false;
    }
    *chosen = rlimit{used + (now.rlim_max - used) / 2, now.rlim_max};
    return true;
}

std::string shown_limit(rlim_t limit)
{
    return limit == RLIM_INFINITY ? "unlimited" : std::to_string(limit);
}

TEST(LinuxView, ReadsTheRlimitsAndTheFilesOfProc)
{
    const auto was_read = [](const Text &t) { return std::string(t.read ? "1" : "0"); };
    rlimit as{};
    rlimit data{};
    if (!limits_to_set(RLIMIT_AS, "VmSize", &as) || !limits_to_set(RLIMIT_DATA, "VmData", &data)) {
        GTEST_SKIP() << "this process's hard limits (ulimit -Hv, -Hd) leave no room above what it "
                        "uses for a child to set limits of its own below them";
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (setrlimit(RLIMIT_AS, &as) != 0 || setrlimit(RLIMIT_DATA, &data) != 0) {
            _exit(3);
        }
        Process self;
        char why[256];
        if (open_process(0, &self, why, sizeof why) != Asked::yes) {
            _exit(5);
        }
        auto *view = new LinuxView;
        read_view(self, view, new ViewTexts);
        const std::string said =
            shown(view->address_space.soft) + " " + shown(view->address_space.hard) + " " +
            shown(view->data.soft) + " " + shown(view->data.hard) + " " + was_read(view->status) +
            was_read(view->meminfo) + was_read(view->own_cgroup) + was_read(view->mountinfo) +
            was_read(view->overcommit) + was_read(view->swappiness) + " " +
            (strstr(view->status.text, "\nVmSize:") != nullptr ? "VmSize" : "-") + " " +
            (strstr(view->meminfo.text, "MemAvailable:") != nullptr ? "MemAvailable" : "-");
        _exit(write(fds[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 4);
    }
    close(fds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(said, shown_limit(as.rlim_cur) + " " + shown_limit(as.rlim_max) + " " +
                        shown_limit(data.rlim_cur) + " " + shown_limit(data.rlim_max) +
                        " 111111 VmSize MemAvailable");
}

} // namespace
