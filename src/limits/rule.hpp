// SPDX-License-Identifier: MIT
// heapfill-limits: the rule from the limits on a process to heapfill's
// last line, the same on Linux and on Windows.
//
// A limit leaves some room, what it allows less what is already used
// against it; heapfill takes its blocks until the room is gone, and each
// block costs a little more than itself.  A limit the heap meets (an
// rlimit, strict overcommit, a Windows commit or job limit) ends it with
// the refusal line and status 0; one the kernel meets while a block is
// being written (a cgroup's limit, memory running out) kills it after its
// last "Allocated" line, status 137.  The limit with the least room ends
// the run; of a refusal and a kill after as many blocks, the refusal comes
// first.  This process is measured in place of heapfill: it starts the
// same way and is about its size, and whatever room is within edge_margin
// of a whole block is said to be so, because then heapfill's own few pages
// decide.
#pragma once

#include "amount.hpp"
#include "last_line.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace limits
{

// heapfill's block, as the build's contract gives it.
constexpr uint64_t block_size = uint64_t{HEAPFILL_BLOCK_MIB} * mebibyte;
// What the heap hands out for a block: the block, and the page in front
// of it that holds the heap's own header (malloc's on Linux, the Windows
// heap's).  An rlimit or a commit limit is charged that much.
constexpr uint64_t heap_block_cost = block_size + 4096;
// Charged to a cgroup, a block also costs its page tables: 8 bytes for
// every 4 KiB page, rounded up here.
constexpr uint64_t charged_block_cost = block_size + block_size / 512;
// What heapfill has and this program may lack, or the other way round: its
// own pages, stack and loader's, an emulator's share of them.
constexpr uint64_t edge_margin = 16 * mebibyte;

// How the run would end by one limit.
struct End {
    bool known = false;
    Ending ending = Ending::refused;
    bool near_edge = false; // within edge_margin of one block more or less
    // By memory running out on the whole machine: a figure that any limit
    // not known here would undercut, and that other processes move.
    bool machine_wide = false;
    uint64_t blocks = 0; // the blocks it holds by then
    char because[400] = "";
};

// The blocks that fit in `room`, each costing `block_cost`, and whether a
// few pages more or less of heapfill's own would change that.
End end_within(uint64_t room, uint64_t block_cost, Ending ending);

// Whether `a` comes before `b`: fewer blocks, and at as many blocks a
// refusal, which comes before the next block is written.
bool sooner(const End &a, const End &b);

// What the report has found so far: the end that comes first, and the
// first thing that could not be known, or that may hold it to less.
struct Verdict {
    End first;
    char unknown_because[512] = "";
    bool missing = false; // a limit that is there is not known

    void consider(const End &e);
    // A limit of `limit` with `used` already used against it, each block
    // costing `block_cost`, named `name` in the last line.
    void limit(const Amount &limit, const Amount &used, uint64_t block_cost, Ending ending,
               const char *name);
    // `what` is not known, for the reason `a` gives.
    void not_known(const char *what, const Amount &a);
    // The last line holds unless `what`, which may be so or not.
    void unless(const char *what);
    // Whether an end can be told: where a limit is not known, an end by any
    // other limit holds unless that one comes first; but memory running out
    // on the whole machine tells nothing then.
    bool told() const;
};

// The probe's line that the last line quotes: the refusal, or the last
// "Allocated" line before a kill or a pause; empty where there is none.
void probe_line(const End &end, char *line, size_t size);

// The last line, without its newline: how heapfill would end, by what, and
// what could not be known (last_line.hpp gives its forms).
void format_end(const Verdict &v, char *line, size_t size);
constexpr size_t end_size = 1536;

} // namespace limits
