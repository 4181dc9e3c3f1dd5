// SPDX-License-Identifier: MIT
// The tests' memory budget, in a folder and a share of the test's own: a
// place is had where the share has room, waited for where it has not,
// and refused, saying why, where the whole share could never hold it.

#include "memory_budget.hpp"
#include "scratch_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace
{

class MemoryBudget : public testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("HEAPFILL_MEMORY_BUDGET_DIR", scratch_.path().c_str(), 1);
        setenv("HEAPFILL_MEMORY_BUDGET_MIB", "1024", 1);
    }

    void TearDown() override
    {
        unsetenv("HEAPFILL_MEMORY_BUDGET_DIR");
        unsetenv("HEAPFILL_MEMORY_BUDGET_MIB");
    }

    ScratchDir scratch_;
};

// A reservation that has to wait says so once; one that fits says nothing.
TEST_F(MemoryBudget, GrantsWhatFitsAtOnce)
{
    std::ostringstream notes;
    const memory_budget::Reservation first(512, "first", notes);
    const memory_budget::Reservation second(512, "second", notes);
    EXPECT_EQ(notes.str(), "");
}

// What does not fit waits until enough has been given back, and no longer.
TEST_F(MemoryBudget, WaitsUntilThereIsRoom)
{
    auto held = std::make_unique<memory_budget::Reservation>(768, "held");
    auto waiting = std::async(std::launch::async, [] {
        const memory_budget::Reservation later(512, "later");
        return std::chrono::steady_clock::now();
    });
    EXPECT_EQ(waiting.wait_for(700ms), std::future_status::timeout) << "granted beside 768 MiB";
    const auto released = std::chrono::steady_clock::now();
    held.reset();
    // However long a busy machine takes to pass it on: a grant that never
    // comes is the suite's time limit's to end.
    EXPECT_GE(waiting.get(), released);
}

// It is counted in whole slots of 256 MiB: 1024 MiB hold four of 200, and
// not a fifth of one, until one of the four is given back.
TEST_F(MemoryBudget, CountsInWholeSlots)
{
    const memory_budget::Reservation a(200, "a");
    const memory_budget::Reservation b(200, "b");
    const memory_budget::Reservation c(200, "c");
    auto d = std::make_unique<memory_budget::Reservation>(200, "d");
    auto fifth = std::async(std::launch::async, [] { const memory_budget::Reservation e(1, "e"); });
    EXPECT_EQ(fifth.wait_for(500ms), std::future_status::timeout) << "a fifth slot was had";
    d.reset();
    fifth.get();
}

TEST_F(MemoryBudget, RefusesMoreThanTheWholeShareSayingWhy)
{
    try {
        const memory_budget::Reservation too_much(1025, "a guest of 1025 MiB");
        FAIL() << "1025 MiB granted from a share of 1024";
    } catch (const std::runtime_error &e) {
        const std::string said = e.what();
        EXPECT_NE(said.find("a guest of 1025 MiB"), std::string::npos) << said;
        EXPECT_NE(said.find("1024 MiB"), std::string::npos) << said;
        EXPECT_NE(said.find("HEAPFILL_MEMORY_BUDGET_MIB"), std::string::npos) << said;
    }
}

} // namespace
