#include "common/RWMutex.h"

#include <atomic>

#include "common/Exception.h"

namespace Halvo::Common {

namespace {

// Keeps a waiting count right also when a wait raises.
class WaitCount
{
public:
    explicit WaitCount(std::int32_t& count) : count(count) { ++count; }
    WaitCount(const WaitCount&) = delete;
    WaitCount& operator=(const WaitCount&) = delete;
    ~WaitCount() { --count; }

private:
    std::int32_t& count;
};

std::atomic<std::uint64_t> lastId{0};

// Per thread, the threadState entries of the locks it used last, direct-mapped by lock id. The
// entries point into the locks' own tables, which keep them for their lifetime, so evicting one
// loses nothing. Plain zero-initialised data, so reaching it needs no initialisation check.
struct StateSlot
{
    std::uint64_t id; // 0: empty
    std::uint32_t* state;
};
constexpr std::size_t kStateSlots = 16;
thread_local StateSlot stateCache[kStateSlots];

// Out of line, so that a cache hit stays a few instructions and one thread-local access.
[[gnu::noinline, gnu::cold]] std::uint32_t& fillStateSlot(StateSlot& slot, std::uint64_t id,
                                                           ThreadLocalValue<std::uint32_t>& threadState)
{
    slot.state = &threadState.get();
    slot.id = id;
    return *slot.state;
}

} // namespace

RWMutex::RWMutex() : id(lastId.fetch_add(1, std::memory_order_relaxed) + 1) {}

inline std::uint32_t& RWMutex::myState()
{
    StateSlot& slot = stateCache[id % kStateSlots];
    return slot.id == id ? *slot.state : fillStateSlot(slot, id, threadState);
}

bool RWMutex::readerMustWait(std::uint32_t me) const
{
    return (writerLevel > 0 || waitingWriters > 0) && (me & kWriteBit) == 0 && me < kOneRead;
}

bool RWMutex::writerMustWait(std::uint32_t me) const
{
    const bool otherReaders = (me >> 1) != static_cast<std::uint32_t>(readers);
    const bool otherWriter = writerLevel > 0 && (me & kWriteBit) == 0;
    return otherReaders || otherWriter;
}

void RWMutex::lockRead()
{
    ThreadLock lock(mutex);
    std::uint32_t& me = myState();
    if (readerMustWait(me)) {
        WaitCount waiting(waitingReaders);
        while (writerLevel > 0 || waitingWriters > 0)
            readerGate.wait(mutex, 0);
    }
    me += kOneRead;
    ++readers;
}

bool RWMutex::tryLockRead()
{
    ThreadLock lock(mutex);
    std::uint32_t& me = myState();
    if (readerMustWait(me))
        return false;
    me += kOneRead;
    ++readers;
    return true;
}

void RWMutex::unlockRead()
{
    ThreadLock lock(mutex);
    std::uint32_t& me = myState();
    if (me < kOneRead)
        throw ExceptionShouldNotHappen("Should not happen", "", "", 0);
    --readers;
    // Every waiting writer tests again: waking only one could wake a writer that still has to wait
    // while a reader upgrading to the write lock, now free to go, sleeps on.
    if (waitingWriters > 0)
        writerGate.broadcast();
    me -= kOneRead;
}

void RWMutex::lockWrite()
{
    ThreadLock lock(mutex);
    std::uint32_t& me = myState();
    if (writerMustWait(me)) {
        WaitCount waiting(waitingWriters);
        while (writerMustWait(me))
            writerGate.wait(mutex, 0);
    }
    me |= kWriteBit;
    ++writerLevel;
}

void RWMutex::unlockWrite()
{
    ThreadLock lock(mutex);
    std::uint32_t& me = myState();
    if ((me & kWriteBit) == 0)
        throw ExceptionShouldNotHappen("Should not happen", "", "", 0);
    if (--writerLevel == 0)
        me &= ~kWriteBit;
    if (waitingWriters > 0)
        writerGate.signal();
    else if (waitingReaders > 0)
        readerGate.broadcast();
}

} // namespace Halvo::Common
