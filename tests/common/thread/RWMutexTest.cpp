#include "common/thread/RWMutex.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <vector>

#include "common/Exception.h"

namespace Halvo::Common {

// Shows how many locks the calling thread keeps state for.
struct RWMutexProbe
{
    static std::size_t heldByThisThread() { return RWMutex::heldByThisThread(); }
};

namespace {

std::vector<std::unique_ptr<RWMutex>> makeLocks(int count)
{
    std::vector<std::unique_ptr<RWMutex>> locks;
    for (int i = 0; i < count; ++i)
        locks.push_back(std::make_unique<RWMutex>());
    return locks;
}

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

// A thread keeps state only for the locks it holds: whatever it took, in whatever order it gives it
// back, nothing is left once it holds nothing, also past the few locks it keeps closest.
TEST(RWMutexTest, ThreadKeepsStateOnlyForTheLocksItHolds)
{
    struct Case
    {
        const char* name;
        int locks;
        bool releaseInReverse;
    };
    const Case cases[] = {
        {"one lock", 1, false},
        {"a few locks", 3, true},
        {"many locks, released in the order taken", 40, false},
        {"many locks, released in reverse", 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto locks = makeLocks(c.locks);
        for (auto& rwMutex : locks) {
            rwMutex->lockRead();
            rwMutex->lockWrite(); // the only reader upgrades
            rwMutex->lockRead();
        }
        EXPECT_EQ(RWMutexProbe::heldByThisThread(), locks.size());

        for (int n = 0; n < c.locks; ++n) {
            RWMutex& rwMutex = *locks[c.releaseInReverse ? c.locks - 1 - n : n];
            rwMutex.unlockRead();
            rwMutex.unlockWrite();
            EXPECT_EQ(RWMutexProbe::heldByThisThread(), locks.size() - n) << "still reads";
            rwMutex.unlockRead();
            EXPECT_EQ(RWMutexProbe::heldByThisThread(), locks.size() - n - 1);
        }
        for (auto& rwMutex : locks)
            EXPECT_THROW(rwMutex->unlockRead(), ExceptionShouldNotHappen);

        // Taken one at a time in turn, as a walk over many entities does.
        for (int round = 0; round < 3; ++round) {
            for (auto& rwMutex : locks) {
                ReadLock read(*rwMutex);
                EXPECT_EQ(RWMutexProbe::heldByThisThread(), 1u);
            }
        }
        EXPECT_EQ(RWMutexProbe::heldByThisThread(), 0u);
    }
}

// A lock made where a destroyed one lived starts with nothing held, even though this thread held the
// old one (destroying a held lock is the caller's fault; it must not leak into the next lock), with
// few or many other locks held beside it.
TEST(RWMutexTest, NewLockInTheStorageOfADestroyedOneStartsFree)
{
    for (int othersHeld : {0, 40}) {
        SCOPED_TRACE(othersHeld);
        auto others = makeLocks(othersHeld);
        for (auto& other : others)
            other->lockRead();

        alignas(RWMutex) unsigned char storage[sizeof(RWMutex)];
        RWMutex* old = new (storage) RWMutex;
        old->lockRead();
        old->lockWrite();
        old->~RWMutex();
        EXPECT_EQ(RWMutexProbe::heldByThisThread(), others.size()) << "the destroyed lock is forgotten";

        RWMutex* rwMutex = new (storage) RWMutex;
        EXPECT_THROW(rwMutex->unlockWrite(), ExceptionShouldNotHappen);
        EXPECT_THROW(rwMutex->unlockRead(), ExceptionShouldNotHappen);
        rwMutex->lockRead();
        rwMutex->unlockRead();
        rwMutex->~RWMutex();

        for (auto& other : others)
            other->unlockRead();
        EXPECT_EQ(RWMutexProbe::heldByThisThread(), 0u);
    }
}

} // namespace
} // namespace Halvo::Common
