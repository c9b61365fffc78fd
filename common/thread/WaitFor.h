#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "common/thread/Mutex.h"

namespace Halvo::Common {

// The wait-for record: every thread blocked in a wait that another thread's wait can depend on (a
// session's gate, a job group, the undo history, the end of a removed callback's calls) is in it, with
// what it waits for and what it holds. A thread about to block walks it first, under the record's
// lock: a wait that would close a circle of waits is refused, as a database refuses one transaction
// of a deadlock (to the waiter that closes it, or, where that wait cannot be refused, to a wait of the
// circle that can; see BlockingWait). Entering, the walk and leaving happen on the slow path only: a
// thread that does not block pays nothing.
//
// What a thread holds, as the record keeps it: a resource (its address, compared, never followed) and
// how it is held, in the resource layer's own terms.
struct WaitHold
{
    const void* resource = nullptr;
    int how = 0;
};

// A blocked thread in the record. Its holds are listed when it enters and do not change while it is
// blocked: only the thread itself changes what it holds.
struct WaitRecord
{
    std::int32_t thread = 0;
    const class WaitTarget* target = nullptr;
    std::vector<WaitHold> holds;
    // Its wait may be refused after it entered (BlockingWait::kOnEntryOrLater, kYielding).
    bool refusableLater = false;
    // It is refused first in any circle through it (BlockingWait::kYielding).
    bool yields = false;
    // Set, with the circle's threads, when a wait that cannot be refused closed a circle through it.
    mutable std::atomic<bool> refused{false};
    mutable std::string circle;

    bool holdsAs(const void* resource, int how) const;
};

// What a wait waits for.
class WaitTarget
{
public:
    virtual ~WaitTarget() = default;
    // Whether the blocked thread of other keeps this wait from ending. Called under the record's lock:
    // it reads the record and atomics only, and takes no lock.
    virtual bool waitsFor(const WaitRecord& other) const = 0;
    // The resource whose holders this wait may wait for (a gate, a group, a mutex's owner, a callback):
    // the walk looks only at the blocked threads that hold it, so its cost follows the threads tied to
    // the waiter, not every blocked thread.
    virtual const void* resource() const = 0;
    // Wakes the waiter of a wait refused after it entered, so that it sees refusedLater(). Called
    // under the record's lock: it may take the lock the waiter waits on, which no thread holds while
    // it enters or leaves the record.
    virtual void wake() const {}
};

// Installed once by each layer whose resources a thread can hold while it blocks: adds the calling
// thread's holds. Called by the thread that enters, for itself, before the record's lock is taken.
using WaitHoldReporter = void (*)(std::vector<WaitHold>& holds);
void addWaitHoldReporter(WaitHoldReporter reporter);

// The calling thread in the record for the scope, waiting for target. A thread that holds nothing
// another thread can wait for can be in no circle: its wait stays out of the record and pays only a
// count. A circle is a chain of blocked threads from this one back to it, each waiting for the
// next. When its wait would close one, a wait that may be refused on entry stays out
// (closesCircle()); one that may not enters all the same, and a wait of the circle that may be
// refused later is refused instead (its refusedLater() turns true and its target is woken). Without
// such a wait in the circle, the circle stays: none of the waits the library makes forms one alone.
class BlockingWait
{
public:
    enum Refuse
    {
        // Never refused (a destructor's wait, a pass taken back in a release).
        kNever,
        // Refused on entry only: a wait that cannot be woken, or whose refusal must come before its
        // work began.
        kOnEntry,
        // Refused on entry, or later while it waits: its waiter checks refusedLater() when woken.
        kOnEntryOrLater,
        // Not a wait yet: one the thread is bound to make before it lets go of anything it holds now
        // (the end of an undo step opened inside a callback, which comes before the callback returns).
        // In the record from now on, so that a wait that would close a circle through it is refused
        // on entry, while its work has not begun, instead of after; refused on entry itself, before
        // the work that binds the thread to it begins. Not counted as blocked.
        kAnnounced,
        // Refused on entry, or later, before any other wait of a circle through it: a wait whose
        // refusal costs nothing (its waiter leaves its work to the thread it waited for). Where another
        // wait would close a circle through it, this one is refused instead, whatever that one is.
        kYielding,
    };

    BlockingWait(const WaitTarget& target, Refuse refuse) { enter(target, refuse, nullptr, nullptr); }
    // Refused on entry only, and whenEntered() runs under the record's lock once the wait entered (or,
    // for a thread that holds nothing, without it): what the wait is for, done in one step with the
    // check (a removal's mark), so that no thread blocks between.
    template <typename WhenEntered>
    BlockingWait(const WaitTarget& target, WhenEntered&& whenEntered)
    {
        enter(target, kOnEntry, &callEntered<WhenEntered>, &whenEntered);
    }
    BlockingWait(const BlockingWait&) = delete;
    BlockingWait& operator=(const BlockingWait&) = delete;
    ~BlockingWait();

    bool closesCircle() const { return circle; }
    bool refusedLater() const { return record.refused.load(std::memory_order_acquire); }
    // The threads of the circle, this one first ("5, 9, 5"); empty when none.
    const std::string& circleThreads() const { return record.circle; }

private:
    template <typename WhenEntered>
    static void callEntered(void* whenEntered)
    {
        (*static_cast<std::remove_reference_t<WhenEntered>*>(whenEntered))();
    }
    void enter(const WaitTarget& target, Refuse refuse, void (*whenEntered)(void*), void* context);

    WaitRecord record;
    bool entered = false;
    bool announced = false;
    // Out of the record, counted only (blockedWaitCount).
    bool counted = false;
    bool circle = false;
};

// The owner of a re-entrant mutex whose waits the record knows: its lockers lock through it.
class MutexOwner
{
public:
    // Locks mutex; where the wait would close a circle and refuse is true, it is not locked and the
    // circle's threads are returned (as BlockingWait::circleThreads), else an empty text.
    std::string lock(Mutex& mutex, bool refuse = true);
    bool tryLock(Mutex& mutex);
    void unlock(Mutex& mutex);
    // The owning thread's number, 0 for none.
    std::int32_t thread() const { return owner.load(std::memory_order_acquire); }

private:
    void took();
    void released();

    std::atomic<std::int32_t> owner{0};
    // Guarded by the mutex.
    int depth = 0;
};

// Raises ExceptionCore "<what> is refused: waiting for <waitedFor> would close a circle of waiting
// threads (<circle>)": the refusal of every wait the record refuses.
[[noreturn]] void refuseCircle(const char* what, const char* waitedFor, const std::string& circle);

// For tests: the number of threads blocked in a wait of the record's kinds now, in the record or not.
std::size_t blockedWaitCount();

} // namespace Halvo::Common
