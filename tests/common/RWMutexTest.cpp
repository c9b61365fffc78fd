#include "common/RWMutex.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <vector>

#include "common/Exception.h"

namespace Halvo::Common {
namespace {

TEST(RWMutexTest, OwnerNestsReadAndWriteLocksWithoutWaiting)
{
    RWMutex rwMutex;
    rwMutex.lockWrite();
    rwMutex.lockRead();
    rwMutex.lockWrite();
    EXPECT_TRUE(rwMutex.tryLockRead());
    rwMutex.unlockRead();
    rwMutex.unlockWrite();
    rwMutex.unlockRead();
    rwMutex.unlockWrite();

    // The only reader upgrades, and keeps its read lock after the write lock.
    rwMutex.lockRead();
    rwMutex.lockWrite();
    rwMutex.unlockWrite();
    EXPECT_THROW(rwMutex.unlockWrite(), ExceptionShouldNotHappen);
    rwMutex.unlockRead();
}

TEST(RWMutexTest, ReleasingWhatTheThreadDoesNotHoldRaisesAndChangesNothing)
{
    RWMutex rwMutex;
    EXPECT_THROW(rwMutex.unlockRead(), ExceptionShouldNotHappen);
    EXPECT_THROW(rwMutex.unlockWrite(), ExceptionShouldNotHappen);

    // Still free: a write lock and a read lock are taken at once.
    rwMutex.lockWrite();
    rwMutex.unlockWrite();
    EXPECT_TRUE(rwMutex.tryLockRead());
    rwMutex.unlockRead();
}

TEST(RWMutexTest, ScopedLocksReleaseOnDestruction)
{
    RWMutex rwMutex;
    {
        WriteLock write(rwMutex);
        ReadLock read(rwMutex);
    }
    EXPECT_THROW(rwMutex.unlockRead(), ExceptionShouldNotHappen);
    EXPECT_THROW(rwMutex.unlockWrite(), ExceptionShouldNotHappen);
}

// More locks than a thread keeps close at hand, used in turns: each still knows what this thread holds.
TEST(RWMutexTest, ThreadStateSurvivesUsingManyLocksInTurn)
{
    constexpr int kLocks = 50;
    std::vector<std::unique_ptr<RWMutex>> locks;
    for (int i = 0; i < kLocks; ++i)
        locks.push_back(std::make_unique<RWMutex>());

    for (int round = 0; round < 2; ++round)
        for (auto& rwMutex : locks)
            rwMutex->lockRead();
    for (int i = 0; i < kLocks; i += 3)
        locks[i]->lockWrite(); // the only reader upgrades

    for (int i = 0; i < kLocks; ++i) {
        SCOPED_TRACE(i);
        if (i % 3 == 0) {
            EXPECT_NO_THROW(locks[i]->unlockWrite());
            EXPECT_THROW(locks[i]->unlockWrite(), ExceptionShouldNotHappen);
        }
        EXPECT_NO_THROW(locks[i]->unlockRead());
        EXPECT_NO_THROW(locks[i]->unlockRead());
        EXPECT_THROW(locks[i]->unlockRead(), ExceptionShouldNotHappen);
    }
}

// A lock made where a destroyed one lived starts with nothing held, even though this thread held the
// old one (destroying a held lock is the caller's fault; it must not leak into the next lock).
TEST(RWMutexTest, NewLockInTheStorageOfADestroyedOneStartsFree)
{
    alignas(RWMutex) unsigned char storage[sizeof(RWMutex)];
    RWMutex* old = new (storage) RWMutex;
    old->lockRead();
    old->lockWrite();
    old->~RWMutex();

    RWMutex* rwMutex = new (storage) RWMutex;
    EXPECT_THROW(rwMutex->unlockWrite(), ExceptionShouldNotHappen);
    EXPECT_THROW(rwMutex->unlockRead(), ExceptionShouldNotHappen);
    rwMutex->lockRead();
    rwMutex->unlockRead();
    rwMutex->~RWMutex();
}

} // namespace
} // namespace Halvo::Common
