// SPDX-License-Identifier: MIT
// The Windows programs, cross-built with MinGW-w64: what their PE headers
// promise, read from the files themselves, and how they run under Wine.

#include "child_runner.hpp"
#include "limits_json.hpp"
#include "pauses.hpp"
#include "proc.hpp"
#include "program.hpp"
#include "scratch_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace harness;

namespace
{

const Program programs[] = {
    {"heapfill", "heapfill.exe"},
    {"heapfill_alt", "heapfill_alt.exe"},
};

const Program limits_program{"heapfill_limits", "heapfill-limits.exe"};

// The probe's two programs and heapfill-limits: what every one of them is.
const Program every_program[] = {programs[0], programs[1], limits_program};

void skip_unless_built(const Program &program)
{
    if (!std::filesystem::exists(program.path())) {
        GTEST_SKIP() << program.path()
                     << " was not built: install the MinGW-w64 cross compiler "
                        "(apt-get install g++-mingw-w64-x86-64) and configure again";
    }
}

// Just enough of the PE format to read what the loader will be told.
class PeImage
{
  public:
    explicit PeImage(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), {});
        pe_ = u32(0x3c);
        if (bytes_.size() < pe_ + 24 || bytes_.compare(pe_, 4, std::string("PE\0\0", 4)) != 0) {
            throw std::runtime_error(path + ": no PE signature");
        }
        optional_ = pe_ + 24;
        sections_ = optional_ + u16(pe_ + 20);
    }

    std::uint16_t machine() const
    {
        return u16(pe_ + 4);
    }
    std::uint16_t characteristics() const
    {
        return u16(pe_ + 22);
    }
    std::uint16_t optional_magic() const
    {
        return u16(optional_);
    }
    std::uint16_t subsystem() const
    {
        return u16(optional_ + 68);
    }

    // Imported DLL names (lower case) with the functions taken from each.
    std::map<std::string, std::set<std::string>> imports() const
    {
        std::map<std::string, std::set<std::string>> result;
        const std::uint32_t directory = u32(optional_ + 112 + 8); // entry 1: imports
        for (std::size_t d = offset_of(directory);; d += 20) {
            const std::uint32_t lookup = u32(d);
            const std::uint32_t name = u32(d + 12);
            if (name == 0) {
                break;
            }
            std::string dll = text(offset_of(name));
            std::transform(dll.begin(), dll.end(), dll.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            auto &functions = result[dll];
            for (std::size_t t = offset_of(lookup != 0 ? lookup : u32(d + 16));; t += 8) {
                const std::uint64_t entry = u64(t);
                if (entry == 0) {
                    break;
                }
                if ((entry >> 63) == 0) { // by name: a hint, then the name
                    functions.insert(text(offset_of(static_cast<std::uint32_t>(entry)) + 2));
                }
            }
        }
        return result;
    }

  private:
    std::size_t offset_of(std::uint32_t rva) const
    {
        const std::uint16_t count = u16(pe_ + 6);
        for (std::size_t s = 0; s < count; ++s) {
            const std::size_t h = sections_ + s * 40;
            const std::uint32_t start = u32(h + 12);
            const std::uint32_t size = std::max(u32(h + 8), u32(h + 16));
            if (rva >= start && rva < start + size) {
                return rva - start + u32(h + 20);
            }
        }
        throw std::runtime_error("address outside every section");
    }

    std::uint64_t le(std::size_t at, int width) const
    {
        if (at + static_cast<std::size_t>(width) > bytes_.size()) {
            throw std::runtime_error("read past the end of the file");
        }
        std::uint64_t v = 0;
        for (int i = width - 1; i >= 0; --i) {
            v = (v << 8) | static_cast<unsigned char>(bytes_[at + static_cast<std::size_t>(i)]);
        }
        return v;
    }
    std::uint16_t u16(std::size_t at) const
    {
        return static_cast<std::uint16_t>(le(at, 2));
    }
    std::uint32_t u32(std::size_t at) const
    {
        return static_cast<std::uint32_t>(le(at, 4));
    }
    std::uint64_t u64(std::size_t at) const
    {
        return le(at, 8);
    }
    std::string text(std::size_t at) const
    {
        const std::size_t end = bytes_.find('\0', at);
        if (end == std::string::npos) {
            throw std::runtime_error("unterminated name");
        }
        return bytes_.substr(at, end - at);
    }

    std::string bytes_;
    std::size_t pe_ = 0;
    std::size_t optional_ = 0;
    std::size_t sections_ = 0;
};

bool is_c_runtime(const std::string &dll)
{
    return dll == "msvcrt.dll" || dll == "ucrtbase.dll" || dll.rfind("api-ms-win-crt-", 0) == 0;
}

class WindowsProgram : public testing::TestWithParam<Program>
{
};

INSTANTIATE_TEST_SUITE_P(Programs, WindowsProgram, testing::ValuesIn(every_program),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(WindowsProgram, IsA64BitLargeAddressAwareConsoleProgram)
{
    skip_unless_built(GetParam());
    const PeImage image(GetParam().path());
    EXPECT_EQ(image.machine(), 0x8664) << "not x86-64";
    EXPECT_EQ(image.optional_magic(), 0x20b) << "not PE32+";
    EXPECT_NE(image.characteristics() & 0x20, 0) << "not large-address-aware";
    EXPECT_EQ(image.subsystem(), 3) << "not a console (CUI) program";
}

TEST_P(WindowsProgram, ImportsOnlyKernel32AndTheCRuntime)
{
    skip_unless_built(GetParam());
    const auto imports = PeImage(GetParam().path()).imports();
    ASSERT_EQ(imports.count("kernel32.dll"), 1U);
    bool has_c_runtime = false;
    for (const auto &[dll, functions] : imports) {
        has_c_runtime = has_c_runtime || is_c_runtime(dll);
        EXPECT_TRUE(dll == "kernel32.dll" || is_c_runtime(dll)) << "also imports " << dll;
    }
    EXPECT_TRUE(has_c_runtime);
    if (GetParam().file == limits_program.file) {
        return; // it takes no block, and flushes nothing
    }
    for (const char *function : {"malloc", "fflush"}) {
        bool found = false;
        for (const auto &[dll, functions] : imports) {
            found = found || (is_c_runtime(dll) && functions.count(function) == 1);
        }
        EXPECT_TRUE(found) << function << " is not taken from the C runtime";
    }
}

// Wine itself takes about 1.8 GB of address space before the program
// starts.  Measured with Wine 8.0: below a cap of about 1750 MB Wine does
// not start, from 1800 to 2300 MB the heap grants exactly three blocks, and
// from 2400 MB four; this cap is in the middle of the three.
constexpr std::size_t wine_cap = std::size_t{2200} * 1000 * 1000;
constexpr std::size_t wine_blocks = 3;

// The same cap with room for six blocks more: nine in all, which take the
// running total past 4 GiB, where a count of 32 bits (a long on Windows)
// would wrap.
constexpr std::size_t wine_cap_past_4_gib = wine_cap + 6 * block_size;
constexpr std::size_t wine_blocks_past_4_gib = 9;

class UnderWine : public testing::TestWithParam<Program>
{
  protected:
    static std::vector<std::string> env()
    {
        return {"WINEPREFIX=" + prefix(), "WINEDEBUG=-all"};
    }

    // Wine and its server, where the suite found them (empty where not),
    // and the prefix of the suite's own.
    static std::string wine()
    {
        return tested_setting("HEAPFILL_WINE");
    }

    static std::string prefix()
    {
        return tested_setting("HEAPFILL_WINE_PREFIX");
    }

    // A run of `args` under Wine, in the suite's prefix and under its cap,
    // of a few lines at most: a program's help, its version, a report.
    static Options under_wine(const std::vector<std::string> &args)
    {
        Options options;
        options.argv = {wine()};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.extra_env = env();
        options.address_space_cap = wine_cap;
        options.line_limit = 24;
        return options;
    }

    // The first start of Wine in a fresh prefix sets the prefix up and talks
    // about it on stderr; do that once, apart from the runs that are judged.
    // wineboot returns before the set-up's own processes have ended and the
    // server has written the registry: wait for that (-w), because a server
    // killed before it would leave the set-up to be done again, noisily, in
    // the first judged run.  The tests run side by side, each in a process
    // of its own, and share the prefix and its server: each holds it shared
    // while it runs; one that finds it not yet set up takes it alone to set
    // it up (the others wait for that, and for nothing else); and the last to
    // end stops the server.
    static void SetUpTestSuite()
    {
        if (wine().empty()) {
            return;
        }
        std::filesystem::create_directories(prefix());
        prefix_lock =
            open((prefix() + "/.heapfill-tests").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        flock(prefix_lock, LOCK_SH);
        if (set_up()) {
            return;
        }
        flock(prefix_lock, LOCK_EX);
        if (!set_up()) {
            Options boot;
            boot.argv = {wine(), "wineboot.exe", "--init"};
            boot.extra_env = env();
            boot.address_space_cap = wine_cap;
            run(boot);
            wineserver("-w");
        }
        flock(prefix_lock, LOCK_SH);
    }

    static bool set_up()
    {
        return std::filesystem::exists(prefix() + "/system.reg");
    }

    static void TearDownTestSuite()
    {
        if (prefix_lock < 0) {
            return;
        }
        flock(prefix_lock, LOCK_UN);
        if (flock(prefix_lock, LOCK_EX | LOCK_NB) == 0) {
            wineserver("-k");
        }
        close(prefix_lock);
        prefix_lock = -1;
    }

    static inline int prefix_lock = -1;

    static void wineserver(const char *request)
    {
        const std::string server_path = tested_setting("HEAPFILL_WINESERVER");
        if (server_path.empty()) {
            return;
        }
        Options server;
        server.argv = {server_path, request};
        server.extra_env = env();
        server.address_space_cap = wine_cap;
        run(server);
    }

    void SetUp() override
    {
        skip_unless_built(GetParam());
        if (wine().empty()) {
            GTEST_SKIP() << "Wine was not found: install it (apt-get install wine64) "
                            "and configure again";
        }
        if (const std::string why = cap_not_allowed(wine_cap); !why.empty()) {
            GTEST_SKIP() << "every run under Wine has a cap of its own, and " << why;
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Programs, UnderWine, testing::ValuesIn(programs),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(UnderWine, ReportsHeldBlocksInCrLfLinesWithPausesThenTheRefusal)
{
    std::vector<std::size_t> resident;
    const ScratchDir scratch;
    const std::string log = scratch.file("calls");
    Options options;
    options.argv = {tested_setting("HEAPFILL_CALL_TRACE"), log, wine(), GetParam().path()};
    options.extra_env = env();
    options.address_space_cap = wine_cap;
    options.line_limit = 8; // far more blocks than fit under the cap
    options.on_line = [&](pid_t pid, const Line &line) {
        if (allocated_figure(line.text.substr(0, line.text.find('\r')))) {
            resident.push_back(resident_bytes(tracee_of(pid)));
        }
    };
    const Result r = run(options);

    const std::size_t blocks = wine_blocks;
    ASSERT_EQ(r.out, expected_output(blocks, "\r\n")) << r.describe();
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(resident.size(), blocks);
    for (std::size_t k = 1; k <= blocks; ++k) {
        EXPECT_GE(resident[k - 1], k * block_size) << "VmRSS at line " << k;
    }
    // Wine's Sleep is its own loop of sleeps, timed on the realtime clock,
    // which runs at the monotonic clock's rate: judged by the same bounds.
    expect_pauses_after_reports(read_calls(log), blocks + 1);
}

TEST_P(UnderWine, CountsPast4GiB)
{
    const std::string not_here = cap_not_allowed(wine_cap_past_4_gib);
    if (!not_here.empty()) {
        GTEST_SKIP() << not_here;
    }
    Options options;
    options.argv = {wine(), GetParam().path()};
    options.extra_env = env();
    options.address_space_cap = wine_cap_past_4_gib;
    options.line_limit = 2 * wine_blocks_past_4_gib;
    const Result r = run(options);
    EXPECT_EQ(r.out, expected_output(wine_blocks_past_4_gib, "\r\n")) << r.describe();
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.err, "");
    EXPECT_GE(r.peak_rss_bytes(), wine_blocks_past_4_gib * block_size) << r.describe();
}

// Help and the version are answered under Wine as on Linux, in CR LF lines,
// without a block taken: the process's peak is Wine's own.
TEST_P(UnderWine, AnswersHelpAndVersionWithoutTakingABlock)
{
    for (const std::string request : {"--help", "-h", "/?", "--version"}) {
        SCOPED_TRACE(request);
        const Result r = run(under_wine({GetParam().path(), request}));
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.err, "");
        const std::string name = GetParam().name;
        if (request == "--version") {
            EXPECT_EQ(r.out, name + " " + tested_version() + "\r\n");
        } else {
            EXPECT_EQ(r.out.rfind("Usage: " + name + " [--help | --version]\r\n", 0), 0U) << r.out;
            EXPECT_NE(r.out.find("README.md"), std::string::npos) << r.out;
        }
        std::cout << name << ".exe " << request << " under Wine: peak RSS "
                  << static_cast<double>(r.peak_rss_bytes()) / mebibyte << " MiB\n";
        EXPECT_LT(r.peak_rss_bytes(), block_size / 8) << r.describe();
    }
}

// heapfill-limits under Wine names the Windows limits, in CR LF lines, and
// what the probe would meet among them, unless the limits on Wine's own
// Linux process, which it cannot see and says so, end it first.  It is not
// held to the probe's run here: Wine's commit limit is the machine's
// memory, and what ends the probe under Wine is the address-space cap on
// Wine's own Linux process.
class LimitsUnderWine : public UnderWine
{
};

INSTANTIATE_TEST_SUITE_P(Limits, LimitsUnderWine, testing::Values(limits_program),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(LimitsUnderWine, NamesTheCommitLimitsAndWhatTheProbeWouldMeet)
{
    const Result r = run(under_wine({GetParam().path()}));
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.err, "");
    const std::regex report(
        "process commit limit \\(job object\\): unlimited; this process is in no job\r\n"
        "job commit limit \\(job object\\): unlimited\r\n"
        "committed by this process: [0-9]+ bytes \\([0-9]+MB\\)\r\n"
        "system commit left \\(commit limit less commit charge\\): [0-9]+ bytes \\([0-9]+MB\\), "
        "of [0-9]+ bytes \\([0-9]+MB\\)\r\n"
        "physical memory available: [0-9]+ bytes \\([0-9]+MB\\)\r\n"
        "Wine [0-9][^:]*: the limits on Wine's own Linux process \\(its address space cap, its "
        "cgroup\\) are not seen by a Windows program\r\n"
        "heapfill would end with \"Malloc failed at [0-9]+MB\", status 0, by the system "
        "commit limit(; the room is within [0-9]+MB of a whole block, so it may be one block "
        "more or less)?; unless the limits on Wine's own Linux process, which a Windows program "
        "cannot see, end it first\r\n");
    EXPECT_TRUE(std::regex_match(r.out, report)) << r.out;
    std::cout << "under Wine, where no job object is made and the cap is Wine's Linux one, it "
                 "says:\n"
              << r.out;

    // Its JSON is the same report, as its schema says; --pid, for a Linux
    // process, it refuses.
    Options as_json = under_wine({GetParam().path(), "--json"});
    as_json.line_limit = 200;
    const Result json = run(as_json);
    EXPECT_TRUE(json.exited_with(0)) << json.describe();
    std::string skip;
    EXPECT_EQ(json_misses(json.out, r.out, &skip), "") << json.out;
    if (!skip.empty()) {
        testing::Test::RecordProperty("skipped_part", skip);
    }
    const Result pid = run(under_wine({GetParam().path(), "--pid", "1"}));
    EXPECT_TRUE(pid.exited_with(2)) << pid.describe();
    EXPECT_EQ(pid.out, "");
    EXPECT_NE(pid.err.find("heapfill-limits: --pid asks about a Linux process; on Windows this "
                           "program asks about itself only"),
              std::string::npos)
        << pid.err;

    for (const std::string request : {"--help", "--version"}) {
        const Result answer = run(under_wine({GetParam().path(), request}));
        EXPECT_TRUE(answer.exited_with(0)) << answer.describe();
        EXPECT_EQ(answer.out.rfind(request == "--help"
                                       ? "Usage: heapfill-limits [--pid PID] [--json]\r\n"
                                       : "heapfill-limits " + tested_version() + "\r\n",
                                   0),
                  0U)
            << answer.out;
    }
}

// In a job object with a memory limit, it says it is in a job and reports
// what Windows keeps of the limit.  Wine keeps none (it stores no memory
// limit of a job, and enforces none), which it reports as unlimited; a
// limit kept is the one the probe would meet.
TEST_P(LimitsUnderWine, NamesTheJobItRunsIn)
{
    const std::string compiler = tested_setting("HEAPFILL_MINGW_CXX");
    if (compiler.empty()) {
        GTEST_SKIP() << "the job's helper needs the MinGW-w64 cross compiler: install it "
                        "(apt-get install g++-mingw-w64-x86-64) and configure again";
    }
    const ScratchDir scratch;
    const std::string helper = scratch.file("in_job.exe");
    Options build;
    build.argv = {compiler, "-O2",  "-static",
                  "-o",     helper, tested_setting("HEAPFILL_IN_JOB_SOURCE")};
    // What the compiler needs, or all this process may give it.
    build.address_space_cap = cap_within(std::size_t{4096} * mebibyte);
    build.holds = 512 * mebibyte;
    const Result built = run(build);
    ASSERT_TRUE(built.exited_with(0)) << built.describe();

    // Wine's drive Z: is the root of the file system.
    std::string program = "Z:" + GetParam().path();
    std::replace(program.begin(), program.end(), '/', '\\');
    const Result r = run(under_wine({helper, std::to_string(1200 * mebibyte), program}));
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.err, "");
    std::cout << "in a job of 1200 MiB, under Wine:\n" << r.out;
    const std::string kept = "process commit limit (job object): 1258291200 bytes (1200MB)\r\n";
    if (r.out.rfind(kept, 0) == 0) {
        EXPECT_NE(r.out.find("\nheapfill would end with \"Malloc failed at 1000MB\", status 0, "
                             "by the process commit limit"),
                  std::string::npos)
            << r.out;
    } else {
        EXPECT_EQ(r.out.rfind("process commit limit (job object): unlimited\r\n", 0), 0U)
            << "neither the job's limit nor no limit, or not in a job:\n"
            << r.out;
        std::cout << "Wine keeps no memory limit of a job: heapfill-limits reports none\n";
    }
}

// What only Windows compiles of heapfill-limits, its reading of a job
// object's limits, over a table of Windows's answers: Wine keeps no
// memory limit of a job, so no run under it can show that reading.
TEST_P(LimitsUnderWine, ReadsAJobsLimitsAsWindowsGivesThem)
{
    const std::string check = tested_dir() + "/windows_view_check.exe";
    if (!std::filesystem::exists(check)) {
        GTEST_SKIP() << check << " was not built: it is built beside the Windows programs";
    }
    const Result r = run(under_wine({check}));
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "every answer read as Windows means it\r\n");
    EXPECT_EQ(r.err, "");
}

} // namespace
