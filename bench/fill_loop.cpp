// SPDX-License-Identifier: MIT
//
// The plain loops the benchmark sets the probe against: COUNT blocks of
// 500 MiB, each filled with 0xAA and held, with the probe's pause between
// them, each fill timed on its own line (seconds).
//
//   fill_loop memset COUNT     malloc + memset: the fill as a plain C loop
//                              writes it, faulting its pages in one by one
//   fill_loop populate COUNT   mmap + madvise(MADV_POPULATE_WRITE), then
//                              memset: the kernel backs the whole block in
//                              one call before it is written, the bound for
//                              a fill with 4 KiB pages
//
// Status 0 when every block was filled, 1 when one was refused, 2 for a bad
// command line, 3 when this kernel cannot populate a range (Linux before
// 5.14), said on stderr.

#include "probe.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{

using harness::block_size;
using harness::fill_byte;
using harness::pause;
constexpr int cannot_populate = 3;

// Every block is kept, and its address escapes to a volatile object, so its
// fill cannot be dropped as a dead store.
void *volatile last_block = nullptr;

void *malloc_block()
{
    return std::malloc(block_size);
}

void *mapped_block()
{
    void *block =
        mmap(nullptr, block_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        return nullptr;
    }
    if (madvise(block, block_size, MADV_POPULATE_WRITE) != 0) {
        const int error = errno;
        std::fprintf(
            stderr, "fill_loop: madvise(MADV_POPULATE_WRITE): %s%s\n", std::strerror(error),
            error == EINVAL ? " (this kernel cannot populate a range; Linux 5.14 can)" : "");
        std::exit(error == EINVAL ? cannot_populate : 1);
    }
    return block;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string method = argc == 3 ? argv[1] : "";
    const bool known = method == "memset" || method == "populate";
    char *end = nullptr;
    const unsigned long count = known ? std::strtoul(argv[2], &end, 10) : 0;
    if (!known || end == argv[2] || *end != '\0') {
        std::fprintf(stderr, "usage: fill_loop memset|populate COUNT\n");
        return 2;
    }
    void *(*const obtain)() = method == "memset" ? malloc_block : mapped_block;
    for (unsigned long k = 1; k <= count; ++k) {
        if (k > 1) {
            std::this_thread::sleep_for(pause);
        }
        const auto start = std::chrono::steady_clock::now();
        void *block = obtain();
        if (block == nullptr) {
            std::fprintf(stderr, "fill_loop: block %lu refused\n", k);
            return 1;
        }
        last_block = block;
        std::memset(block, fill_byte, block_size);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%.9f\n", took.count());
        std::fflush(stdout);
    }
    return 0;
}
