#pragma once

#include <cstdint>

#include "common/ConditionVariable.h"
#include "common/Mutex.h"
#include "common/ThreadLocalValue.h"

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
    virtual ~RWMutex() = default;

    void lockRead();
    // Takes a read lock only when lockRead would not wait.
    bool tryLockRead();
    void unlockRead();
    void lockWrite();
    // Releases one level of the write lock.
    void unlockWrite();

private:
    friend struct RWMutexProbe; // lets tests see who waits

    static constexpr std::uint32_t kWriteBit = 1;
    static constexpr std::uint32_t kOneRead = 2;

    bool readerMustWait(std::uint32_t me) const;
    bool writerMustWait(std::uint32_t me) const;
    // The calling thread's entry in threadState, found through a per-thread cache.
    std::uint32_t& myState();

    Mutex mutex; // guards everything below
    ConditionVariable readerGate;
    ConditionVariable writerGate;
    // Per thread: kWriteBit while it holds the write lock, plus kOneRead per read lock it holds.
    ThreadLocalValue<std::uint32_t> threadState{0};
    std::int32_t readers = 0; // read locks held by all threads together
    std::int32_t writerLevel = 0;
    std::int32_t waitingReaders = 0;
    std::int32_t waitingWriters = 0;
    // Never reused, so a per-thread cache entry of a destroyed lock never matches a later one.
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
