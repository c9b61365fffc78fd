/*
 * Checks a Semaphore's count from a single thread: what waits take, what posts add, which values
 * are refused and what a move carries over. Non-blocking waits serve as the measure, since they
 * succeed once for each count available and then return false.
 */
#include "common/thread/Semaphore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>

#include "common/Exception.h"

namespace Halvo::Common {
namespace {

TEST(SemaphoreTest, NonBlockingWaitTakesOnlyAvailableCounts)
{
    struct Case
    {
        int initialCount;
        int availableTakes;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.initialCount);
        Semaphore semaphore(c.initialCount);
        for (int take = 0; take < c.availableTakes; ++take)
            EXPECT_TRUE(semaphore.wait(false));
        // For an initial count of 3 the fourth take fails; one post then allows exactly one more.
        EXPECT_FALSE(semaphore.wait(false));
        semaphore.post();
        EXPECT_TRUE(semaphore.wait(false));
        EXPECT_FALSE(semaphore.wait(false));
    }
}

TEST(SemaphoreTest, BlockingWaitTakesAPostedCount)
{
    Semaphore semaphore(0);
    semaphore.post();
    semaphore.post();
    // Both counts were posted beforehand, so the blocking waits return at once; with no other
    // thread to post, a missing count would hang the test.
    EXPECT_TRUE(semaphore.wait(true));
    EXPECT_TRUE(semaphore.wait(true));
    EXPECT_FALSE(semaphore.wait(false));
}

TEST(SemaphoreTest, NegativeInitialCountIsRefused)
{
    try {
        Semaphore semaphore(-1);
        FAIL() << "a semaphore with a negative count was made";
    } catch (const ExceptionSystem& error) {
        EXPECT_EQ(error.getMessage(), "error while initializing semaphore (errno=" + std::to_string(EINVAL) + ")");
    }
}

TEST(SemaphoreTest, PostBeyondTheLargestCountRaisesAndKeepsTheCount)
{
    Semaphore semaphore(INT_MAX);
    try {
        semaphore.post();
        FAIL() << "the count went past its largest value";
    } catch (const ExceptionSystem& error) {
        EXPECT_EQ(error.getMessage(), "semaphore post error");
    }
    // The failed post must leave the semaphore usable, with counts still to take.
    EXPECT_TRUE(semaphore.wait(false));
}

TEST(SemaphoreTest, MovedSemaphoreKeepsItsCount)
{
    Semaphore first(1);
    Semaphore second(std::move(first));
    EXPECT_TRUE(second.wait(false));
    EXPECT_FALSE(second.wait(false));

    Semaphore third(2);
    // The target's count is 0 before the assignment, so the two takes that follow must come from
    // the count moved in.
    second = std::move(third);
    EXPECT_TRUE(second.wait(false));
    EXPECT_TRUE(second.wait(false));
    EXPECT_FALSE(second.wait(false));
}

} // namespace
} // namespace Halvo::Common
