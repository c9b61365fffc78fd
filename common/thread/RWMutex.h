#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/thread/ConditionVariable.h"
#include "common/thread/Mutex.h"

namespace Halvo::Common {

// Re-entrant reader/writer lock with writer preference:
// - writers, holding or waiting, go before new readers;
// - a thread that already holds a read lock or the write lock reads again at once;
// - the write lock re-enters for its owner;
// - a reader takes the write lock, keeping its read locks, once it is the only reader. Two readers
//   asking for the write lock at once wait for each other for ever: callers never let that happen.
class RWMutex
{
public:
    RWMutex();
    RWMutex(const RWMutex&) = delete;
    RWMutex& operator=(const RWMutex&) = delete;
    virtual ~RWMutex();

    void lockRead();
    // Takes a read lock only when lockRead would not wait.
    bool tryLockRead();
    void unlockRead();
    void lockWrite();
    // Releases one level of the write lock.
    void unlockWrite();

private:
    friend struct RWMutexProbe; // lets tests see who waits and what a thread keeps

    // Per thread and lock: kWriteBit while the thread holds the write lock, plus kOneRead per read
    // lock it holds. Kept by the thread itself, for the locks it holds at the moment only.
    static constexpr std::uint32_t kWriteBit = 1;
    static constexpr std::uint32_t kOneRead = 2;

    // The lock's word: the write bit, the waiting writers and readers, and the read locks held by all
    // threads together. Taking and releasing change it with one atomic step when nobody has to wait.
    static constexpr std::uint64_t kWriteHeld = 1;
    // 15 and 16 bits of waiting threads: more than a process ever has waiting on one lock.
    static constexpr std::uint64_t kOneWaitingWriter = std::uint64_t{1} << 1;
    static constexpr std::uint64_t kOneWaitingReader = std::uint64_t{1} << 16;
    static constexpr std::uint64_t kOneReader = std::uint64_t{1} << 32;
    static constexpr std::uint64_t kWaitingWriters = kOneWaitingReader - kOneWaitingWriter;
    static constexpr std::uint64_t kWaitingReaders = kOneReader - kOneWaitingReader;

    static bool readerMustWait(std::uint64_t word)
    {
        return (word & (kWriteHeld | kWaitingWriters)) != 0;
    }
    static bool writerMustWait(std::uint64_t word, std::uint32_t me)
    {
        return (word & kWriteHeld) != 0 || (word >> 32) != (me >> 1);
    }
    // Adds a read lock at once when no writer holds or awaits the lock; false if one does.
    bool tryAddReader();
    // Sets the write bit at once when this thread may write; false if it must wait.
    bool trySetWriter(std::uint32_t me);
    // The slow roads, under mutex: wait until the lock can be taken, then take it.
    void waitAndAddReader();
    void waitAndSetWriter(std::uint32_t me);
    // Give back one read lock, or the last level of the write lock, and wake whom that lets through.
    void releaseRead();
    void releaseWrite();
    void wakeWaiters();
    // Notes in the thread's list that it now holds state of this lock, of which it held nothing.
    void noteFirstHold(std::uint32_t state, void (RWMutex::*release)());
    // How many locks the calling thread holds something of (for tests).
    static std::size_t heldByThisThread();

    std::atomic<std::uint64_t> word{0};
    // Nesting of the write lock; only the thread holding the write bit touches it.
    std::int32_t writerLevel = 0;
    Mutex mutex; // taken only to wait and to wake
    ConditionVariable readerGate;
    ConditionVariable writerGate;
    // Never reused, so a thread's entry for a destroyed lock never matches a later one.
    const std::uint64_t id;
};

// Scoped read lock.
class ReadLock
{
public:
    explicit ReadLock(RWMutex& rwMutex) : held(&rwMutex) { held->lockRead(); }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;
    virtual ~ReadLock() { held->unlockRead(); }

private:
    RWMutex* held;
};

// Scoped write lock; releases the one level it took.
class WriteLock
{
public:
    explicit WriteLock(RWMutex& rwMutex) : held(&rwMutex) { held->lockWrite(); }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    virtual ~WriteLock() { held->unlockWrite(); }

private:
    RWMutex* held;
};

} // namespace Halvo::Common
