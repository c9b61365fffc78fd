/*
 * Takes thread numbers from threads that run one after another, from one thread twice, and from
 * many at once, to check that they are positive, stable within a thread and not shared. Results
 * are read after join(), which makes the plain writes visible.
 */
#include "common/thread/ThreadNumber.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace Halvo::Common {
namespace {

// The asking thread has already ended when this returns, so a later call would reveal a reused
// number.
std::int32_t numberOfFreshThread()
{
    std::int32_t number = 0;
    std::thread([&] { number = threadNumber(); }).join();
    return number;
}

TEST(ThreadNumberConcurrencyTest, ThreadsAskingOneAfterAnotherGetConsecutiveNumbersNeverReused)
{
    const std::int32_t first = numberOfFreshThread();
    EXPECT_GE(first, 1);
    // Each earlier thread has ended: its number is not given again.
    EXPECT_EQ(numberOfFreshThread(), first + 1);
    // Consecutive values require that no other thread in the process asks for its first number in
    // between.
    EXPECT_EQ(numberOfFreshThread(), first + 2);
}

TEST(ThreadNumberConcurrencyTest, AThreadKeepsItsNumber)
{
    std::int32_t once = 0;
    std::int32_t twice = 0;
    std::thread([&] {
        once = threadNumber();
        twice = threadNumber();
    }).join();
    EXPECT_EQ(once, twice);
    EXPECT_NE(threadNumber(), once);
}

TEST(ThreadNumberConcurrencyTest, ThreadsAskingTogetherGetDistinctNumbers)
{
    constexpr int kThreads = 16;
    std::vector<std::int32_t> numbers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { numbers[t] = threadNumber(); });
    for (std::thread& thread : threads)
        thread.join();
    std::sort(numbers.begin(), numbers.end());
    // Sorting puts equal numbers side by side, so finding no adjacent pair means there are no
    // duplicates.
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
    EXPECT_GE(numbers.front(), 1);
}

} // namespace
} // namespace Halvo::Common
