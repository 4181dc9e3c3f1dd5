// SPDX-License-Identifier: MIT
#include "progress.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace bench
{

Progress::Progress(std::size_t runs) : runs_(runs), terminal_(isatty(STDERR_FILENO) == 1)
{
}

void Progress::begin(const std::string &what)
{
    ++run_;
    what_ = what;
    blocks_ = 0;
    if (terminal_) {
        show("");
    }
}

void Progress::blocks(std::size_t so_far)
{
    blocks_ = so_far;
    if (terminal_) {
        show("");
    }
}

void Progress::end()
{
    show("\n");
}

void Progress::show(const char *ending) const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - started_)
                             .count();
    // A run that reports no blocks (the peer prints nothing per block) is
    // shown without a count rather than with a misleading zero.
    std::string so_far;
    if (blocks_ > 0) {
        so_far = ": " + std::to_string(blocks_) + (blocks_ == 1 ? " block" : " blocks");
    }
    // On a terminal the line is rewritten in place: back to its start, and
    // clear what a longer line before it left.
    std::fprintf(stderr, "%sheapfill_bench: run %zu of %zu, %s%s, %lld:%02lld elapsed%s%s",
                 terminal_ ? "\r" : "", run_, runs_, what_.c_str(), so_far.c_str(),
                 static_cast<long long>(elapsed / 60), static_cast<long long>(elapsed % 60),
                 terminal_ ? "\033[K" : "", ending);
    std::fflush(stderr);
}

} // namespace bench
