/*
 * Checks that the thread owning a Mutex may lock it again, and that others can take it once the
 * unlocks match the locks, whether made by hand or by the scoped ThreadLock and ThreadTryLock.
 * Whether it is free is asked from a short-lived thread, because the owner's own try would succeed
 * while it holds the lock. Gates fix the order in the failed-try test, and a counter shared by
 * eight threads checks exclusion under load.
 */
#include "common/thread/Mutex.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/ThreadTestSupport.h"

namespace Halvo::Common {
namespace {

using Testing::Gate;

// Whether a thread other than the caller could take the mutex at this moment.
bool freeForAnotherThread(Mutex& mutex)
{
    bool taken = false;
    // The join comes before taken is read, so the plain bool needs no lock. By then attempt is
    // destroyed as well, so a successful probe leaves the mutex as it found it.
    std::thread([&] {
        ThreadTryLock attempt(mutex);
        taken = attempt.locked();
    }).join();
    return taken;
}

TEST(MutexConcurrencyTest, OwnerReentersAndTheMutexIsFreeAfterAsManyUnlocksAsLocks)
{
    Mutex mutex;
    mutex.lock();
    mutex.lock();
    EXPECT_TRUE(mutex.tryLock()) << "the owner takes it again without waiting";
    mutex.unlock();
    mutex.unlock();
    // Three locks less two unlocks leave one level, which is enough to keep other threads out.
    EXPECT_FALSE(freeForAnotherThread(mutex)) << "one lock is still held";
    mutex.unlock();
    EXPECT_TRUE(freeForAnotherThread(mutex));
}

TEST(MutexConcurrencyTest, ScopedLocksReleaseOnlyTheLevelTheyTook)
{
    Mutex mutex;
    {
        ThreadLock outer(mutex);
        {
            ThreadTryLock inner(mutex);
            EXPECT_TRUE(inner.locked()) << "re-entrant for its owner";
        }
        EXPECT_FALSE(freeForAnotherThread(mutex)) << "the outer lock is still held";
    }
    EXPECT_TRUE(freeForAnotherThread(mutex));
}

// A failed try must not release a lock that another thread holds.
TEST(MutexConcurrencyTest, FailedTryLeavesTheOwnersLockAlone)
{
    Mutex mutex;
    Gate held, release;
    std::thread owner([&] {
        ThreadLock lock(mutex);
        held.open();
        HVO_REQUIRE(release.wait());
    });
    HVO_REQUIRE(held.wait());
    {
        ThreadTryLock attempt(mutex);
        EXPECT_FALSE(attempt.locked());
    }
    EXPECT_FALSE(mutex.tryLock()) << "still held by its owner";
    release.open();
    owner.join();
    EXPECT_TRUE(freeForAnotherThread(mutex));
}

TEST(MutexConcurrencyTest, ThreadSafeOwnersSerialiseTheirState)
{
    struct Counter : ThreadSafe
    {
        long long value = 0; // guarded by the ThreadSafe mutex
    };
    constexpr int kThreads = 8;
    constexpr int kRounds = 5000;
    Counter counter;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                ThreadLock lock(counter);
                // Nests a second lock through mutex() inside the first, so the increment runs two
                // levels deep; 8 threads times 5000 rounds must give 40000.
                ThreadLock again(counter.mutex());
                ++counter.value;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter.value, static_cast<long long>(kThreads) * kRounds);
}

} // namespace
} // namespace Halvo::Common
