#include "common/thread/RWMutex.h"

#include <unordered_map>

#include "common/Exception.h"

namespace Halvo::Common {

namespace {

// Counts the calling thread among the waiters in the lock's word while it waits, also when a wait
// raises. Changed under the lock's mutex only, so a releaser that takes the mutex sees it settled.
class Waiting
{
public:
    Waiting(std::atomic<std::uint64_t>& word, std::uint64_t one) : word(word), one(one)
    {
        word.fetch_add(one, std::memory_order_relaxed);
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    ~Waiting() { word.fetch_sub(one, std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t>& word;
    const std::uint64_t one;
};

std::atomic<std::uint64_t> lastId{0};

// The locks the calling thread holds something of, with its state in each (see RWMutex.h). A lock
// has an entry only while the thread holds it, so a thread that walks many locks in turn keeps a
// short list, and nothing of a lock outlives its release. The first few entries are plain
// zero-initialised per-thread data, reached without an initialisation check; more go to a map.
struct HeldLock
{
    std::uint64_t id;
    std::uint32_t state;
};
using FarLocks = std::unordered_map<std::uint64_t, std::uint32_t>;
constexpr std::size_t kNearLocks = 8;

struct HeldLocks
{
    std::size_t nearCount;
    HeldLock near[kNearLocks];
    FarLocks* far; // owned by the thread's FarLocksOwner

    std::uint32_t* find(std::uint64_t id)
    {
        for (std::size_t i = 0; i < nearCount; ++i)
            if (near[i].id == id)
                return &near[i].state;
        if (far == nullptr)
            return nullptr;
        const auto found = far->find(id);
        return found == far->end() ? nullptr : &found->second;
    }

    // Adds an entry for lock id, of which the thread held nothing.
    void add(std::uint64_t id, std::uint32_t state)
    {
        if (nearCount < kNearLocks)
            near[nearCount++] = HeldLock{id, state};
        else
            addFar(id, state);
    }

    // Drops the entry of lock id, if any.
    void forget(std::uint64_t id) noexcept
    {
        for (std::size_t i = 0; i < nearCount; ++i) {
            if (near[i].id == id) {
                // Most often the last one, just made: then nothing moves.
                if (i != --nearCount)
                    near[i] = near[nearCount];
                return;
            }
        }
        if (far != nullptr)
            far->erase(id);
    }

    void addFar(std::uint64_t id, std::uint32_t state);
};

thread_local HeldLocks heldLocks;

// Frees the calling thread's map when the thread ends.
struct FarLocksOwner
{
    FarLocksOwner() = default;
    FarLocksOwner(const FarLocksOwner&) = delete;
    FarLocksOwner& operator=(const FarLocksOwner&) = delete;
    ~FarLocksOwner()
    {
        delete heldLocks.far;
        heldLocks.far = nullptr;
    }
};

// Out of line, so that the common case stays a short scan of plain per-thread data.
[[gnu::noinline, gnu::cold]] void HeldLocks::addFar(std::uint64_t id, std::uint32_t state)
{
    if (far == nullptr) {
        static thread_local FarLocksOwner owner; // its first use registers the clean-up
        far = new FarLocks;
    }
    far->emplace(id, state);
}

} // namespace

RWMutex::RWMutex() : id(lastId.fetch_add(1, std::memory_order_relaxed) + 1) {}

// Destroying a held lock is the caller's fault; at least the destroying thread keeps no entry of it.
RWMutex::~RWMutex()
{
    heldLocks.forget(id);
}

bool RWMutex::tryAddReader()
{
    std::uint64_t current = word.load(std::memory_order_relaxed);
    while (!readerMustWait(current))
        if (word.compare_exchange_weak(current, current + kOneReader, std::memory_order_acquire,
                                       std::memory_order_relaxed))
            return true;
    return false;
}

bool RWMutex::trySetWriter(std::uint32_t me)
{
    std::uint64_t current = word.load(std::memory_order_relaxed);
    while (!writerMustWait(current, me))
        if (word.compare_exchange_weak(current, current | kWriteHeld, std::memory_order_acquire,
                                       std::memory_order_relaxed))
            return true;
    return false;
}

// A waiter counts itself in the word before it looks, under mutex; a releaser changes the word first
// and then, seeing a waiter, takes mutex to wake it: so the waiter either sees the release or is
// already asleep when the wake comes.
void RWMutex::waitAndAddReader()
{
    ThreadLock lock(mutex);
    Waiting waiting(word, kOneWaitingReader);
    while (!tryAddReader())
        readerGate.wait(mutex, 0);
}

void RWMutex::waitAndSetWriter(std::uint32_t me)
{
    ThreadLock lock(mutex);
    Waiting waiting(word, kOneWaitingWriter);
    while (!trySetWriter(me))
        writerGate.wait(mutex, 0);
}

void RWMutex::wakeWaiters()
{
    ThreadLock lock(mutex);
    const std::uint64_t current = word.load(std::memory_order_relaxed);
    if ((current & kWaitingWriters) != 0)
        writerGate.signal();
    else if ((current & kWaitingReaders) != 0)
        readerGate.broadcast();
}

void RWMutex::releaseRead()
{
    // Every waiting writer tests again: waking only one could wake a writer that still has to wait
    // while a reader upgrading to the write lock, now free to go, sleeps on.
    if ((word.fetch_sub(kOneReader, std::memory_order_release) & kWaitingWriters) != 0) {
        ThreadLock lock(mutex);
        writerGate.broadcast();
    }
}

void RWMutex::releaseWrite()
{
    writerLevel = 0;
    if ((word.fetch_sub(kWriteHeld, std::memory_order_release) & (kWaitingWriters | kWaitingReaders)) != 0)
        wakeWaiters();
}

// The lock is taken before the thread notes it, so that the atomic step does not wait for the
// note to be written; a note that fails (out of memory) gives the lock back.
void RWMutex::noteFirstHold(std::uint32_t state, void (RWMutex::*release)())
{
    try {
        heldLocks.add(id, state);
    } catch (...) {
        (this->*release)();
        throw;
    }
}

void RWMutex::lockRead()
{
    if (std::uint32_t* me = heldLocks.find(id)) {
        word.fetch_add(kOneReader, std::memory_order_acquire);
        *me += kOneRead;
        return;
    }
    if (!tryAddReader())
        waitAndAddReader();
    noteFirstHold(kOneRead, &RWMutex::releaseRead);
}

bool RWMutex::tryLockRead()
{
    if (std::uint32_t* me = heldLocks.find(id)) {
        word.fetch_add(kOneReader, std::memory_order_acquire);
        *me += kOneRead;
        return true;
    }
    if (!tryAddReader())
        return false;
    noteFirstHold(kOneRead, &RWMutex::releaseRead);
    return true;
}

void RWMutex::unlockRead()
{
    std::uint32_t* me = heldLocks.find(id);
    if (me == nullptr || *me < kOneRead)
        throw ExceptionShouldNotHappen("Should not happen", "", "", 0);
    if ((*me -= kOneRead) == 0)
        heldLocks.forget(id);
    releaseRead();
}

void RWMutex::lockWrite()
{
    std::uint32_t* me = heldLocks.find(id);
    if (me != nullptr && (*me & kWriteBit) != 0) {
        ++writerLevel;
        return;
    }
    const std::uint32_t held = me == nullptr ? 0 : *me;
    if (!trySetWriter(held))
        waitAndSetWriter(held);
    writerLevel = 1;
    if (me != nullptr)
        *me |= kWriteBit; // the list did not change while this thread waited
    else
        noteFirstHold(kWriteBit, &RWMutex::releaseWrite);
}

void RWMutex::unlockWrite()
{
    std::uint32_t* me = heldLocks.find(id);
    if (me == nullptr || (*me & kWriteBit) == 0)
        throw ExceptionShouldNotHappen("Should not happen", "", "", 0);
    if (writerLevel > 1) {
        --writerLevel;
        return;
    }
    if ((*me &= ~kWriteBit) == 0)
        heldLocks.forget(id);
    releaseWrite();
}

std::size_t RWMutex::heldByThisThread()
{
    return heldLocks.nearCount + (heldLocks.far == nullptr ? 0 : heldLocks.far->size());
}

} // namespace Halvo::Common
