/*
 * Puts threads into chosen states around an RWMutex and checks who gets in: nested locks of one
 * thread, upgrades from read to write, and readers and writers that queue. A probe reads the
 * lock's own waiting counts, so a test goes on once a thread is really queued, while gates hold
 * threads that already have the lock. Two load tests count overlaps between readers and writers in
 * atomics and compare plain counters, changed under the write lock, with an exact total. Other
 * checks cover the record a thread keeps of the locks it holds.
 */
#include "common/thread/RWMutex.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Exception.h"
#include "common/ThreadTestSupport.h"

namespace Halvo::Common {

// Shows who waits, so that tests order their threads without sleeping.
struct RWMutexProbe
{
    // Both waiting counts are packed into one atomic word. Masking keeps the field's bits, and
    // dividing by the value of one waiter shifts them down to a plain number. The result is a
    // snapshot that may be stale at once, so the tests poll it or read it while the waiters cannot
    // move.
    static int waitingReaders(RWMutex& rwMutex)
    {
        const std::uint64_t word = rwMutex.word.load();
        return static_cast<int>((word & RWMutex::kWaitingReaders) / RWMutex::kOneWaitingReader);
    }

    static int waitingWriters(RWMutex& rwMutex)
    {
        const std::uint64_t word = rwMutex.word.load();
        return static_cast<int>((word & RWMutex::kWaitingWriters) / RWMutex::kOneWaitingWriter);
    }

    static std::size_t heldByThisThread() { return RWMutex::heldByThisThread(); }
};

namespace {

using Testing::eventually;
using Testing::Gate;

// Collects entries from several threads in the order in which they were added, so a test can
// compare the order in which threads got the lock.
class Journal
{
public:
    void add(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry);
    }

    // Returns a copy made under the mutex, so the caller can inspect it while other threads go on
    // adding.
    std::vector<std::string> read()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }

private:
    std::mutex mutex;
    std::vector<std::string> entries;
};

TEST(RWMutexConcurrencyTest, WaitingReaderGetsInOnlyWhenTheNestedWriteLockIsFullyReleased)
{
    RWMutex rwMutex;
    rwMutex.lockWrite();
    rwMutex.lockRead();
    rwMutex.lockWrite();
    std::atomic<bool> readerIn{false};
    std::thread reader([&] {
        rwMutex.lockRead();
        readerIn = true;
        rwMutex.unlockRead();
    });
    // Without this wait the reader might not have asked for the lock yet, and the check that it
    // stays out would prove nothing.
    HVO_REQUIRE(eventually([&] { return RWMutexProbe::waitingReaders(rwMutex) == 1; }));

    // Write, read, write were taken; giving back one write and the read leaves the first write
    // level, so the reader must stay queued.
    rwMutex.unlockWrite();
    rwMutex.unlockRead();
    EXPECT_FALSE(readerIn);
    // A false readerIn could also mean a woken reader that has not stored its flag yet; the
    // waiting count shows that it is still queued.
    EXPECT_EQ(RWMutexProbe::waitingReaders(rwMutex), 1);

    rwMutex.unlockWrite();
    reader.join();
    EXPECT_TRUE(readerIn);
}

TEST(RWMutexConcurrencyTest, ReaderReentersWhileWriterWaitsButNewReaderQueuesBehindWriter)
{
    RWMutex rwMutex;
    Journal journal;
    Gate firstReadHeld, readAgain, releaseReads;

    // Takes its second read while a writer waits. If that read queued behind the writer, the two
    // would block each other, since the writer needs the first read to be released.
    std::thread firstReader([&] {
        rwMutex.lockRead();
        firstReadHeld.open();
        HVO_REQUIRE(readAgain.wait());
        rwMutex.lockRead();
        journal.add("first reader again");
        HVO_REQUIRE(releaseReads.wait());
        rwMutex.unlockRead();
        rwMutex.unlockRead();
    });
    HVO_REQUIRE(firstReadHeld.wait());

    std::thread writer([&] {
        rwMutex.lockWrite();
        journal.add("writer");
        rwMutex.unlockWrite();
    });
    HVO_REQUIRE(eventually([&] { return RWMutexProbe::waitingWriters(rwMutex) == 1; }));

    readAgain.open();
    // The entry shows that the nested read was granted while the first one was still held and the
    // writer still waited.
    HVO_REQUIRE(eventually([&] { return journal.read().size() == 1; }));

    std::thread secondReader([&] {
        rwMutex.lockRead();
        journal.add("second reader");
        rwMutex.unlockRead();
    });
    // Only reads are held at this point, so what keeps the second reader out is the writer waiting
    // ahead of it.
    HVO_REQUIRE(eventually([&] { return RWMutexProbe::waitingReaders(rwMutex) == 1; }));

    releaseReads.open();
    firstReader.join();
    writer.join();
    secondReader.join();
    // The first entry was seen before the reads were released; the other two can only come in this
    // order if the writer goes before the reader queued behind it.
    EXPECT_EQ(journal.read(), (std::vector<std::string>{"first reader again", "writer", "second reader"}));
}

TEST(RWMutexConcurrencyTest, UpgradedReaderStaysReaderAfterReleasingTheWriteLock)
{
    RWMutex rwMutex;
    rwMutex.lockRead();
    // The upgrade is made before the other writer starts, while this thread is the sole reader, so
    // it has nobody to wait for.
    rwMutex.lockWrite();

    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        rwMutex.lockWrite();
        writerIn = true;
        rwMutex.unlockWrite();
    });
    HVO_REQUIRE(eventually([&] { return RWMutexProbe::waitingWriters(rwMutex) == 1; }));

    // Drops the write level only. The read lock taken first remains, and that alone must keep the
    // writer waiting.
    rwMutex.unlockWrite();
    EXPECT_FALSE(writerIn);
    EXPECT_EQ(RWMutexProbe::waitingWriters(rwMutex), 1);

    rwMutex.unlockRead();
    writer.join();
    EXPECT_TRUE(writerIn);
}

TEST(RWMutexConcurrencyTest, TryLockReadFailsWhileAnotherThreadHoldsOrAwaitsTheWriteLock)
{
    RWMutex rwMutex;
    // A new thread holds nothing, so its try cannot succeed by nesting. It gives back what it
    // gets, leaving the lock unchanged for the next step.
    auto tryFromFreshThread = [&] {
        bool taken = false;
        std::thread([&] {
            taken = rwMutex.tryLockRead();
            if (taken)
                rwMutex.unlockRead();
        }).join();
        return taken;
    };

    rwMutex.lockWrite();
    EXPECT_FALSE(tryFromFreshThread()) << "another thread holds the write lock";
    EXPECT_TRUE(rwMutex.tryLockRead()) << "the write lock holder";
    rwMutex.unlockRead();
    rwMutex.unlockWrite();
    EXPECT_TRUE(tryFromFreshThread()) << "free";

    rwMutex.lockRead();
    std::thread writer([&] {
        rwMutex.lockWrite();
        rwMutex.unlockWrite();
    });
    HVO_REQUIRE(eventually([&] { return RWMutexProbe::waitingWriters(rwMutex) == 1; }));
    // The lock is merely read here, so a new reader could share it; the queued writer is the
    // reason for the refusal.
    EXPECT_FALSE(tryFromFreshThread()) << "another thread waits for the write lock";
    EXPECT_TRUE(rwMutex.tryLockRead()) << "a thread that already reads";
    // Two releases, one for lockRead and one for the successful tryLockRead; the writer gets in
    // after the second.
    rwMutex.unlockRead();
    rwMutex.unlockRead();
    writer.join();
}

// A reader asking for the write lock while another writer already waits must get it once the other
// readers are gone, whichever waiter the release happens to wake.
TEST(RWMutexConcurrencyTest, UpgradingReaderIsNotStrandedBehindAnotherWaitingWriter)
{
    RWMutex rwMutex;
    Gate otherReadHeld, releaseOtherRead;
    std::thread otherReader([&] {
        rwMutex.lockRead();
        otherReadHeld.open();
        HVO_REQUIRE(releaseOtherRead.wait());
        rwMutex.unlockRead();
    });
    HVO_REQUIRE(otherReadHeld.wait());

    std::atomic<bool> upgraded{false};
    Gate upgraderReadHeld, releaseUpgrade;
    std::thread upgrader([&] {
        rwMutex.lockRead();
        upgraderReadHeld.open();
        // Lets the plain writer queue first, so that the upgrade request really comes second,
        // behind it.
        HVO_REQUIRE(eventually([&] { return RWMutexProbe::waitingWriters(rwMutex) == 1; }));
        rwMutex.lockWrite();
        upgraded = true;
        HVO_REQUIRE(releaseUpgrade.wait());
        rwMutex.unlockWrite();
        rwMutex.unlockRead();
    });
    // The upgrader must have its read lock before the writer starts, because a new reader would
    // queue behind a waiting writer and the upgrade would never be requested.
    HVO_REQUIRE(upgraderReadHeld.wait());

    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        rwMutex.lockWrite();
        writerIn = true;
        rwMutex.unlockWrite();
    });
    HVO_REQUIRE(eventually([&] { return RWMutexProbe::waitingWriters(rwMutex) == 2; }));

    // This leaves the upgrader as the sole reader. The plain writer is still blocked by that read
    // lock, so the upgrader is the one waiter that can go on; if the release woke just the writer,
    // both would sleep on.
    releaseOtherRead.open();
    HVO_REQUIRE(eventually([&] { return upgraded.load(); }));
    EXPECT_FALSE(writerIn);
    releaseUpgrade.open();
    otherReader.join();
    upgrader.join();
    writer.join();
    EXPECT_TRUE(writerIn);
}

TEST(RWMutexConcurrencyTest, WritersExcludeEveryoneUnderLoad)
{
    RWMutex rwMutex;
    std::atomic<int> activeReaders{0};
    std::atomic<int> activeWriters{0};
    std::atomic<int> violations{0};
    long long guarded = 0; // written under the write lock only
    constexpr int kThreads = 6;
    constexpr int kRounds = 2000;

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Every fourth round writes, shifted by the thread number so that the threads do
                // not all write in the same round. With 2000 rounds each thread writes 500 times,
                // and six threads give 3000.
                if ((round + t) % 4 == 0) {
                    WriteLock write(rwMutex);
                    // Readers and writers both announce themselves before they look for the other
                    // side, so an overlap cannot be missed merely because both looked first. The
                    // nested read below is not counted in activeReaders, since it belongs to the
                    // writer.
                    if (activeWriters.fetch_add(1) != 0 || activeReaders.load() != 0)
                        ++violations;
                    {
                        ReadLock nested(rwMutex); // the owner reads again at once
                        ++guarded;
                    }
                    activeWriters.fetch_sub(1);
                } else {
                    ReadLock read(rwMutex);
                    activeReaders.fetch_add(1);
                    if (activeWriters.load() != 0)
                        ++violations;
                    activeReaders.fetch_sub(1);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(guarded, kThreads * kRounds / 4);
}

// A thread that ends keeps nothing of the locks it held (its list is freed, also past the few locks it
// keeps closest), and a later thread sees none of it as its own.
TEST(RWMutexConcurrencyTest, EndedThreadLeavesNoStateToAnotherThread)
{
    constexpr int kLocks = 40;
    std::vector<std::unique_ptr<RWMutex>> locks;
    for (int i = 0; i < kLocks; ++i)
        locks.push_back(std::make_unique<RWMutex>());

    std::size_t heldBeforeEnd = 0;
    std::thread([&] {
        for (auto& rwMutex : locks)
            rwMutex->lockRead();
        // Releases locks 0, 2, up to 38, so the thread ends with the 20 odd-numbered ones still
        // read-locked.
        for (int i = 0; i < kLocks; i += 2)
            locks[i]->unlockRead();
        heldBeforeEnd = RWMutexProbe::heldByThisThread();
    }).join(); // ends holding every other lock

    // Starts at a wrong value, so that the expected 0 can only come from the thread below.
    std::size_t heldByLater = 1;
    int refused = 0;
    std::thread([&] {
        heldByLater = RWMutexProbe::heldByThisThread();
        for (auto& rwMutex : locks) {
            try {
                // Must raise for all 40 locks, including the 20 that the ended thread left locked:
                // a read lock is released by the thread that took it.
                rwMutex->unlockRead();
            } catch (const ExceptionShouldNotHappen&) {
                ++refused;
            }
        }
    }).join();
    EXPECT_EQ(heldBeforeEnd, static_cast<std::size_t>(kLocks / 2));
    EXPECT_EQ(heldByLater, 0u);
    EXPECT_EQ(refused, kLocks);
}

// Threads that each read many locks at once, in one order, while others write single ones (nesting a
// read) and wait for them: every lock still excludes its writers, and nobody sleeps through a release.
TEST(RWMutexConcurrencyTest, ManyLocksPerThreadExcludeWritersUnderLoad)
{
    constexpr int kLocks = 12;
    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    struct Guarded
    {
        RWMutex rwMutex;
        std::atomic<int> readers{0};
        std::atomic<int> writers{0};
        long long writes = 0; // changed under the write lock only
    };
    std::array<Guarded, kLocks> guarded;
    std::atomic<int> violations{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Threads 0, 2 and 4 read all twelve locks at once; threads 1, 3 and 5 write one
                // lock per round. A reader waits only for a lock further on than those it holds,
                // and a writer holds none while it waits, so the waits cannot form a circle.
                if (t % 2 == 0) {
                    for (Guarded& g : guarded) {
                        g.rwMutex.lockRead();
                        g.readers.fetch_add(1);
                        if (g.writers.load() != 0)
                            ++violations;
                    }
                    if (RWMutexProbe::heldByThisThread() != kLocks)
                        ++violations;
                    for (Guarded& g : guarded) {
                        g.readers.fetch_sub(1);
                        g.rwMutex.unlockRead();
                    }
                } else {
                    // Since 7 and 12 share no factor, twelve rounds visit all twelve locks: thread
                    // 1 takes 1, 8, 3, 10 and so on. The 300 rounds make 25 such passes.
                    Guarded& g = guarded[(round * 7 + t) % kLocks];
                    WriteLock write(g.rwMutex);
                    if (g.writers.fetch_add(1) != 0 || g.readers.load() != 0)
                        ++violations;
                    {
                        ReadLock nested(g.rwMutex);
                        ++g.writes;
                    }
                    g.writers.fetch_sub(1);
                }
            }
            // After all its rounds the thread must have no lock left on its record, whichever role
            // it played.
            if (RWMutexProbe::heldByThisThread() != 0)
                ++violations;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(violations.load(), 0);
    long long writes = 0;
    for (Guarded& g : guarded)
        writes += g.writes;
    // Three writing threads times 300 rounds give 900; a lost increment would mean that two
    // writers were inside together.
    EXPECT_EQ(writes, static_cast<long long>(kThreads / 2) * kRounds);
}

} // namespace
} // namespace Halvo::Common
