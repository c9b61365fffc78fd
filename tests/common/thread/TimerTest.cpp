/*
 * Compares timers with direct readings of the steady clock, taken before and after them, and with
 * each other across a forced gap. The checks are bounds rather than exact durations, so a slow
 * machine does not break them.
 */
#include "common/thread/Timer.h"

#include <gtest/gtest.h>

#include <chrono>

#include "common/ThreadTestSupport.h"

namespace Halvo::Common {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t kGapMilliseconds = 20;

std::int64_t clockMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Returns once the monotonic clock is at least kGapMilliseconds past its reading at the call.
void letTimePass()
{
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kGapMilliseconds);
    HVO_REQUIRE(Testing::eventually([&] { return Clock::now() >= until; }));
}

TEST(TimerTest, TimePointIsTheMonotonicClockInMilliseconds)
{
    const std::int64_t before = clockMilliseconds();
    const Timer timer;
    const std::int64_t after = clockMilliseconds();
    // Equality is allowed because the readings can fall within the same millisecond.
    EXPECT_LE(before, timer.milliseconds());
    EXPECT_LE(timer.milliseconds(), after);
}

TEST(TimerTest, MillisecondsToCountsTheTimeBetweenTwoPoints)
{
    const Timer first;
    letTimePass();
    const Timer second;
    EXPECT_EQ(first.millisecondsTo(first), 0);
    // Dropping fractions does not shorten the gap below 20: 5.9 ms and 25.9 ms become 5 and 25.
    EXPECT_GE(first.millisecondsTo(second), kGapMilliseconds);
    EXPECT_EQ(second.millisecondsTo(first), -first.millisecondsTo(second));
}

TEST(TimerTest, RestartTakesANewTimePoint)
{
    Timer timer;
    // The copy keeps the old time point, which restart() on the original must not change.
    const Timer before = timer;
    letTimePass();
    timer.restart();
    EXPECT_GE(before.millisecondsTo(timer), kGapMilliseconds);
    const std::int64_t after = clockMilliseconds();
    EXPECT_LE(timer.milliseconds(), after);
}

} // namespace
} // namespace Halvo::Common
