/*
 * Checks that the signed millisecond distance between two timers agrees with their raw readings,
 * and that restarting never moves a timer backwards.
 */
#include "common/Timer.h"

#include <gtest/gtest.h>

namespace Halvo::Common {
namespace {

TEST(TimerTest, MillisecondsToIsTheDifferenceOfTheTwoTimePoints)
{
    const Timer first;
    Timer second;
    EXPECT_EQ(first.millisecondsTo(first), 0);
    EXPECT_EQ(first.millisecondsTo(second), static_cast<std::int32_t>(second.milliseconds() - first.milliseconds()));
    EXPECT_GE(first.millisecondsTo(second), 0);
    // The distance is signed, so swapping the two timers negates it instead of giving the same
    // value.
    EXPECT_EQ(second.millisecondsTo(first), -first.millisecondsTo(second));
}

TEST(TimerTest, RestartMovesTheTimePointForwardOnly)
{
    Timer timer;
    const Timer before = timer;
    for (int i = 0; i < 100; ++i) {
        timer.restart();
        EXPECT_GE(before.millisecondsTo(timer), 0);
    }
    EXPECT_GE(timer.milliseconds(), before.milliseconds());
}

} // namespace
} // namespace Halvo::Common
