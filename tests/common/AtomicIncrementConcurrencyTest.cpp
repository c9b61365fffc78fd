/*
 * Checks that concurrent calls to atomicIncrement neither lose an update nor give two callers the
 * same value, by collecting the returned values and examining them once the threads have joined.
 */
#include "common/AtomicIncrement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace Halvo::Common {
namespace {

TEST(AtomicIncrementConcurrencyTest, EveryCallReturnsADistinctNewValue)
{
    constexpr int kThreads = 8;
    constexpr int kCalls = 5000;
    std::atomic<std::int32_t> counter{10};
    std::vector<std::vector<std::int32_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i)
                seen[t].push_back(atomicIncrement(counter));
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    std::vector<std::int32_t> all;
    for (const auto& values : seen)
        all.insert(all.end(), values.begin(), values.end());
    std::sort(all.begin(), all.end());
    // From 10, 40000 calls must give 11 to 40010: with this count, those two ends and no equal
    // neighbours after sorting, no value can be missing.
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kCalls));
    EXPECT_EQ(all.front(), 11);
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.back(), 10 + kThreads * kCalls);
    EXPECT_EQ(counter.load(), 10 + kThreads * kCalls);
}

} // namespace
} // namespace Halvo::Common
