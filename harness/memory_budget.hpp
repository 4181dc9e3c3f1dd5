// SPDX-License-Identifier: MIT
// The share of this machine's memory that the tests may hold at once, and
// a place in it.  Every suite on the machine draws from the one share, so
// runs that fill memory and guests that boot go side by side, in one suite
// or in several, and never hold more together than the share: whatever is
// to hold memory first takes a reservation for the most it may hold, and
// waits until the share has room for it.
//
// The share is HEAPFILL_MEMORY_BUDGET_MIB mebibytes, or by default this
// machine's memory less 6 GiB (half of it on a machine with less than
// 12 GiB), at most 16 GiB.  It is counted out in slots of slot_mib, each a
// file in a folder all suites share (HEAPFILL_MEMORY_BUDGET_DIR, or
// heapfill-memory-budget in /dev/shm), and a reservation is an exclusive
// lock on enough of them.  The kernel drops a lock when the last descriptor
// of it is closed, so a reservation ends with its holder however the
// holder ends, and no slot can be lost to a test that was killed.
#pragma once

#include <cstddef>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace memory_budget
{

constexpr std::size_t slot_mib = 256;

// The share in MiB, and the folder of its slots.
std::size_t budget_mib();
std::string budget_dir();

// A place in the share for `mib` MiB, rounded up to whole slots.  It waits
// as long as the share has no room for it, saying once that it waits; one
// that has waited half a minute is served before any that come after it,
// so small reservations cannot pass a large one over for ever; what it says
// goes to `notes`.  More than the whole share can never be granted, and
// throws std::runtime_error, naming `who`.  0 MiB takes nothing.
class Reservation
{
  public:
    Reservation() = default;
    Reservation(std::size_t mib, const std::string &who, std::ostream &notes = std::cout);
    Reservation(const Reservation &) = delete;
    Reservation &operator=(const Reservation &) = delete;
    Reservation(Reservation &&other) noexcept;
    Reservation &operator=(Reservation &&other) noexcept;
    ~Reservation();

  private:
    void take(std::size_t wanted, std::size_t slots, int gate, const std::function<void()> &waits);
    void release();
    std::vector<int> slots_;
};

} // namespace memory_budget
