#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_set>
#include <vector>

#include "common/IndexHash.h"
#include "common/thread/Mutex.h"

namespace Halvo::Common {

namespace detail {
// Raise the errors of IndexProvider (kept out of line so that the template stays small).
[[noreturn]] void throwIdentifiersExhausted();
[[noreturn]] void throwSetWhileAvailableUpdate();
} // namespace detail

// Hands out 32-bit ids from 1 and keeps one value of T per id in an IndexHash. New ids come from an
// atomic counter; while AvailableUpdate is on, removed ids are kept for reuse (most recently removed
// first) and placing a value at a chosen id is refused. The provider's own mutex guards freeIds.
//
// While removed ids are held (holdRemovedIds), an id removed is not handed out again until they are
// released: a value that may come back under its id (an undo step's rollback) keeps it.
//
// The free ids are kept as runs of consecutive ids, so that a table whose highest id is far above
// its live ids (a value set at an id near 2^32) costs memory and time in proportion to its pages,
// not to that id.
template <typename T>
class IndexProvider : public ThreadSafe
{
public:
    IndexProvider() = default;
    IndexProvider(const IndexProvider&) = delete;
    IndexProvider& operator=(const IndexProvider&) = delete;

    // Stores the value under a new id and returns the id.
    std::uint32_t add(const T& value)
    {
        std::uint32_t id = 0;
        bool reused = false;
        if (freeIdCount.load(std::memory_order_acquire) != 0) {
            ThreadLock lock(*this);
            if (!freeIds.empty()) {
                id = popFreeId();
                reused = true;
            }
        }
        if (!reused)
            id = drawNewId();
        try {
            table.getOrCreateSlot(id) = value;
        } catch (...) {
            // Only page allocation can fail here: give a reused id back rather than lose it.
            if (reused)
                pushFreeId(id);
            throw;
        }
        return id;
    }

    // Empties the id's slot and, while AvailableUpdate is on, makes the id available again. Removing
    // 0 or an id that is not in use (its slot already holds freeValue) changes nothing, so that an
    // id is never queued twice and handed out to two values. Raises "invalid identifier %u" when a
    // page on the id's path does not exist.
    void remove(std::uint32_t id)
    {
        if (id == 0)
            return;
        T& slot = table.getSlot(id);
        if (slot == freeValue)
            return;
        slot = freeValue;
        if (AvailableUpdate.load(std::memory_order_acquire))
            pushFreeId(id);
    }

    // From now on, removed ids are held back from reuse; released, most recently removed handed out
    // first, by releaseHeldIds.
    void holdRemovedIds()
    {
        ThreadLock lock(*this);
        holding = true;
    }
    void releaseHeldIds()
    {
        ThreadLock lock(*this);
        holding = false;
        for (const std::uint32_t id : held)
            appendFreeRun(id, id);
        held.clear();
        freeIdCount.store(freeIdTotal, std::memory_order_release);
    }
    // The ids held back now, in the order they were removed (for tests).
    std::vector<std::uint32_t> getHeldIds() const
    {
        ThreadLock lock(*this);
        return held;
    }

    // Stores the value under the given id and raises the counter to it. Allowed only while
    // AvailableUpdate is off; id 0 is refused.
    void set(const T& value, std::uint32_t id)
    {
        if (AvailableUpdate.load(std::memory_order_acquire))
            detail::throwSetWhileAvailableUpdate();
        if (id == 0)
            detail::throwInvalidIdentifier(id);
        table.getOrCreateSlot(id) = value;
        std::uint32_t current = counter.load(std::memory_order_relaxed);
        while (current < id && !counter.compare_exchange_weak(current, id, std::memory_order_relaxed)) {
        }
    }

    // Switches AvailableUpdate off and returns its former value, to be given to restoreAvailableUpdate.
    bool takeAvailableUpdate() { return AvailableUpdate.exchange(false, std::memory_order_acq_rel); }
    void restoreAvailableUpdate(bool former)
    {
        if (former)
            AvailableUpdate.store(true, std::memory_order_release);
    }
    bool isAvailableUpdate() const { return AvailableUpdate.load(std::memory_order_acquire); }

    // Recomputes freeIds: every id from 1 to the counter whose slot holds freeValue (or whose page
    // does not exist), in increasing order, so that the highest free id is handed out first; held ids
    // stay held. A missing page is one run of free ids: the cost follows the pages, not the counter.
    void rebuildFreeIds()
    {
        ThreadLock lock(*this);
        freeIds.clear();
        freeIdTotal = 0;
        const bool missingIsFree = (table.emptyValue == freeValue);
        const std::unordered_set<std::uint32_t> heldBack(held.begin(), held.end());
        table.walk(
            counter.load(std::memory_order_acquire),
            [this, &heldBack](std::uint32_t id, const T& value) {
                if (value == freeValue && (heldBack.empty() || heldBack.count(id) == 0))
                    appendFreeRun(id, id);
            },
            [this, missingIsFree](std::uint32_t first, std::uint32_t last) {
                if (missingIsFree)
                    appendFreeRun(first, last);
            });
        freeIdCount.store(freeIdTotal, std::memory_order_release);
    }

    // Calls visit(id, value) for every id from 1 to the counter whose slot exists and does not hold
    // freeValue, in increasing id order; missing pages are skipped whole.
    template <typename Visit>
    void forEach(Visit&& visit) const
    {
        table.walk(
            counter.load(std::memory_order_acquire),
            [this, &visit](std::uint32_t id, T& value) {
                if (!(value == freeValue))
                    visit(id, value);
            },
            [](std::uint32_t, std::uint32_t) {});
    }

    // Frees every page, empties freeIds and resets the counter: the next id handed out is 1. The
    // caller makes sure that no other thread uses the provider meanwhile.
    void clear()
    {
        ThreadLock lock(*this);
        table.clear();
        freeIds.clear();
        held.clear();
        freeIdTotal = 0;
        freeIdCount.store(0, std::memory_order_release);
        counter.store(0, std::memory_order_release);
    }

    // Like clear, but keeps the table's pages and empties their slots instead: readers that walk the
    // table without a lock may go on doing so while the provider is emptied. The next id handed out
    // is 1.
    void clearKeepingPages()
    {
        ThreadLock lock(*this);
        table.resetValues();
        freeIds.clear();
        held.clear();
        freeIdTotal = 0;
        freeIdCount.store(0, std::memory_order_release);
        counter.store(0, std::memory_order_release);
    }

    IndexHash<T>& getTable() { return table; }
    const IndexHash<T>& getTable() const { return table; }
    // The highest id handed out or set.
    std::uint32_t getCounter() const { return counter.load(std::memory_order_acquire); }
    std::uint64_t getFreeIdCount() const { return freeIdCount.load(std::memory_order_acquire); }

    // A run of free ids, first to last inclusive; within a run the highest id is handed out first.
    struct IdRun
    {
        std::uint32_t first;
        std::uint32_t last;
        bool operator==(const IdRun& other) const { return first == other.first && last == other.last; }
    };
    // The runs waiting for reuse, the run handed out next last.
    std::vector<IdRun> getFreeIdRuns() const
    {
        ThreadLock lock(*this);
        return std::vector<IdRun>(freeIds.begin(), freeIds.end());
    }
    // The ids waiting for reuse one by one, the next one to be handed out last (for small tables).
    std::vector<std::uint32_t> getFreeIds() const
    {
        ThreadLock lock(*this);
        std::vector<std::uint32_t> ids;
        for (const IdRun& run : freeIds) {
            for (std::uint64_t id = run.first; id <= run.last; ++id)
                ids.push_back(std::uint32_t(id));
        }
        return ids;
    }

    // Written into the slot of a removed id; a slot holding it counts as free.
    const T freeValue{};

private:
    std::uint32_t drawNewId()
    {
        // Never wraps: past 0xFFFFFFFF an id would come back as 0 and then repeat live ids.
        std::uint32_t current = counter.load(std::memory_order_relaxed);
        do {
            if (current == UINT32_MAX)
                detail::throwIdentifiersExhausted();
        } while (!counter.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel));
        return current + 1;
    }

    void pushFreeId(std::uint32_t id)
    {
        ThreadLock lock(*this);
        if (holding) {
            held.push_back(id);
            return;
        }
        appendFreeRun(id, id);
        freeIdCount.store(freeIdTotal, std::memory_order_release);
    }

    // Under the provider lock: the ids first to last become the next ones handed out, the highest
    // first. An id that continues the last run joins it: the order of reuse stays the same.
    void appendFreeRun(std::uint32_t first, std::uint32_t last)
    {
        if (!freeIds.empty() && freeIds.back().last != UINT32_MAX && freeIds.back().last + 1 == first)
            freeIds.back().last = last;
        else
            freeIds.push_back(IdRun{first, last});
        freeIdTotal += std::uint64_t(last) - first + 1;
    }

    // Under the provider lock, with freeIds not empty: the most recently freed id.
    std::uint32_t popFreeId()
    {
        IdRun& run = freeIds.back();
        const std::uint32_t id = run.last;
        if (run.first == run.last)
            freeIds.pop_back();
        else
            --run.last;
        --freeIdTotal;
        freeIdCount.store(freeIdTotal, std::memory_order_release);
        return id;
    }

    std::atomic<std::uint32_t> counter{0};
    IndexHash<T> table;
    std::deque<IdRun> freeIds;
    // The number of ids in freeIds, under the lock.
    std::uint64_t freeIdTotal = 0;
    // Mirrors freeIdTotal so that add can test for free ids without the lock.
    std::atomic<std::uint64_t> freeIdCount{0};
    std::atomic<bool> AvailableUpdate{true};
    // Removed ids kept from reuse while holding is set; both under the lock.
    bool holding = false;
    std::vector<std::uint32_t> held;
};

} // namespace Halvo::Common
