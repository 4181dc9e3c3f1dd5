// SPDX-License-Identifier: MIT
// heapfill: take 500 MiB blocks from the heap until it refuses one, write
// every byte of each, and report after every block how much is held.
//
// The figure printed is the point of the program: someone reads it to learn
// what a machine, a container or a job limit really grants one process.  So
// a block is counted only once every byte of it has been written, and it is
// never given back.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

// Windows backs a committed block's pages as they are first written; there
// is nothing to ask of it ahead of the fill.
static void populate(void * /*block*/, size_t /*size*/)
{
}
#else
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

// With 4 KiB pages nearly all of a fill's time is the kernel faulting in
// and zeroing each page as memset first touches it, one page at a time.
// Linux (5.14 and later) can do that work for the whole block in one call.
// It is only advice: whatever it leaves undone (an older kernel's EINVAL, an
// emulator that ignores it, ENOMEM, EINTR), memset's own faults still do,
// so its result is not looked at and the block is filled exactly as before.
static void populate(void *block, size_t size)
{
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t misalign = reinterpret_cast<uintptr_t>(block) % page;
    const size_t lead = misalign == 0 ? 0 : page - misalign;
    const size_t whole_pages = size > lead ? (size - lead) / page * page : 0;
    if (whole_pages > 0) {
        madvise(static_cast<char *>(block) + lead, whole_pages, MADV_POPULATE_WRITE);
    }
}

// Linux has no kernel32, so the loop's pause is spelled the Windows way and
// this gives it the same meaning: suspend the calling thread for at least
// the given number of milliseconds.  Sleeping to an absolute deadline on the
// monotonic clock lets a sleep cut short by a signal resume without ever
// coming up short or drifting.
static void Sleep(unsigned long milliseconds)
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}
#endif

namespace
{

constexpr size_t block_size = 524288000; // 500 MiB: request, fill and step
constexpr int fill_byte = 0xAA;
constexpr unsigned long pause_ms = 500;
constexpr size_t mebibyte = size_t{1024} * 1024;
// The name and version this program answers to, from the build.
constexpr const char *program = HEAPFILL_PROGRAM;
constexpr const char *version = HEAPFILL_VERSION;

} // namespace

// No block is ever read back, so an optimiser is free to treat its fill as a
// dead store and drop it, and then the malloc with it, and the loop would
// report memory it never touched (or never end under a cap).  Handing each
// block's address to a volatile object makes the address observable, so the
// block must really be obtained, and the bytes behind it may be looked at
// from outside, so they must really be written.
void *volatile last_block = nullptr;

int main(int argc, char **argv)
{
    // A plain run fills memory until something stops it, so a request for
    // help, the first thing someone types at a tool they do not know, is
    // answered and never starts one.  Every other argument is ignored.
    const char *first = argc > 1 ? argv[1] : "";
    if (strcmp(first, "--help") == 0 || strcmp(first, "-h") == 0 || strcmp(first, "/?") == 0) {
        printf("Usage: %s [--help | --version]\n"
               "Take 500 MiB blocks from the heap until it refuses one, write every byte\n"
               "of each, and print the total held after every block.  Any other argument\n"
               "is ignored.\n"
               "Run it only under a limit it will meet first (ulimit -v, prlimit --as, a\n"
               "container's memory limit): without one it fills this machine's memory.\n"
               "heapfill-limits, started the same way, names every limit there and says\n"
               "how a run would end.\n"
               "The manual: man heapfill (on Windows, README.md beside the program).\n",
               program);
        return 0;
    }
    if (strcmp(first, "--version") == 0) {
        printf("%s %s\n", program, version);
        return 0;
    }

    size_t total = 0;
    for (;;) {
        void *block = malloc(block_size);
        if (block == nullptr) {
            printf("Malloc failed at %zuMB\n", total / mebibyte);
            return 0;
        }
        last_block = block;
        populate(block, block_size);
        memset(block, fill_byte, block_size);
        total += block_size;
        printf("Allocated: %zuMB\n", total / mebibyte);
        // Each line goes out at once: a run usually ends by a kill (the OOM
        // killer, a console interrupt), and lines still sitting in a full
        // buffer when output is a file or a pipe would be lost with it.
        fflush(stdout);
        Sleep(pause_ms);
    }
}
