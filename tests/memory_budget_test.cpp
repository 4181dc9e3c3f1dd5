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

TEST_F(MemoryBudget, GrantsWhatFitsAtOnce)
{
    const auto started = std::chrono::steady_clock::now();
    const memory_budget::Reservation first(512, "first");
    const memory_budget::Reservation second(512, "second");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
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
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << "not granted once there was room";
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
    EXPECT_EQ(fifth.wait_for(5s), std::future_status::ready) << "the slot given back was not had";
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
