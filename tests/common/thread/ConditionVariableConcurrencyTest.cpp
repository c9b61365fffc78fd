#include "common/thread/ConditionVariable.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/ThreadTestSupport.h"

namespace Halvo::Common {
namespace {

using Testing::eventually;

// Waiters count themselves under the mutex just before waiting, so once the count is seen under the
// mutex they are inside wait.
struct Shared
{
    Mutex mutex;
    ConditionVariable condition;
    int waiting = 0;
    bool signalled = false;

    int waitingNow()
    {
        ThreadLock lock(mutex);
        return waiting;
    }
};

class ConditionVariableWaitWithoutLimit : public testing::TestWithParam<int>
{
};

// One wait call, no loop: returning before the signal leaves the flag unset.
TEST_P(ConditionVariableWaitWithoutLimit, WaitsUntilSignalled)
{
    Shared shared;
    bool sawSignal = false;
    std::thread waiter([&] {
        ThreadLock lock(shared.mutex);
        ++shared.waiting;
        shared.condition.wait(shared.mutex, GetParam());
        sawSignal = shared.signalled;
    });
    HVO_REQUIRE(eventually([&] { return shared.waitingNow() == 1; }));
    {
        ThreadLock lock(shared.mutex);
        shared.signalled = true;
        shared.condition.signal();
    }
    waiter.join();
    EXPECT_TRUE(sawSignal);
}

INSTANTIATE_TEST_SUITE_P(ZeroOrNegativeTimeout, ConditionVariableWaitWithoutLimit, testing::Values(0, -1, -1000));

TEST(ConditionVariableConcurrencyTest, BroadcastWakesEveryWaiter)
{
    constexpr int kWaiters = 4;
    Shared shared;
    std::vector<std::thread> waiters;
    int woken = 0;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            ThreadLock lock(shared.mutex);
            ++shared.waiting;
            while (!shared.signalled)
                shared.condition.wait(shared.mutex, 0);
            ++woken;
        });
    }
    HVO_REQUIRE(eventually([&] { return shared.waitingNow() == kWaiters; }));
    {
        ThreadLock lock(shared.mutex);
        shared.signalled = true;
        shared.condition.broadcast();
    }
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken, kWaiters);
}

TEST(ConditionVariableConcurrencyTest, TimedWaitReturnsWithoutSignalHoldingTheMutexAgain)
{
    Shared shared;
    ThreadLock lock(shared.mutex);
    shared.condition.wait(shared.mutex, 5);
    // The mutex is held again: another thread cannot take it.
    bool otherTook = true;
    std::thread([&] {
        ThreadTryLock attempt(shared.mutex);
        otherTook = attempt.locked();
    }).join();
    EXPECT_FALSE(otherTook);
}

} // namespace
} // namespace Halvo::Common
