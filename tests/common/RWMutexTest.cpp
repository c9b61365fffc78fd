#include "common/RWMutex.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace Halvo::Common
