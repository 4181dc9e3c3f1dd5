// SPDX-License-Identifier: MIT
// A heap of one block, loaded into a dynamic program with LD_PRELOAD, so
// that a run can count far past what this machine could hold: every request
// of one block's size is granted the same block, cleared first, so that
// each fill must be written anew, until HEAPFILL_REUSED_HEAP_BLOCKS have
// been granted; the next is refused.  A request after the refusal ends the
// run with SIGABRT, saying so on stderr.  Every other request is the C
// library's own.

#include "probe.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

// The C library's own heap, under the names glibc exports it by.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void *__libc_malloc(std::size_t size);
extern "C" void __libc_free(void *block);
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace
{

void *block = nullptr;
std::size_t granted = 0;
bool refused = false;

std::size_t most_granted()
{
    const char *blocks = getenv("HEAPFILL_REUSED_HEAP_BLOCKS");
    return blocks == nullptr ? 0 : strtoul(blocks, nullptr, 10);
}

} // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" void *malloc(std::size_t size)
{
    if (size != harness::block_size) {
        return __libc_malloc(size);
    }
    if (refused) {
        constexpr char said[] = "reused heap: a block asked for after the refusal\n";
        write(STDERR_FILENO, said, sizeof said - 1);
        abort();
    }
    if (granted == most_granted()) {
        refused = true;
        return nullptr;
    }
    if (block == nullptr) {
        block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) {
            block = nullptr;
            return nullptr;
        }
    }
    memset(block, 0, size);
    ++granted;
    return block;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" void free(void *pointer)
{
    if (pointer != block) {
        __libc_free(pointer);
    }
}
