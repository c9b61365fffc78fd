#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/IndexHash.h"
#include "common/IndexProvider.h"
#include "common/Exception.h"
#include "common/thread/Behalf.h"
#include "common/thread/Mutex.h"
#include "common/thread/ThreadNumber.h"
#include "common/thread/WaitFor.h"

namespace Halvo::Core::detail {

// A firing pass's snapshot of one table's entries (addresses, kept alive by the pass's hold in each),
// the first ones in place so that a pass allocates nothing for a few, and how far it got.
struct PassState
{
    explicit PassState(const void* table) : table(table) {}
    PassState(const PassState&) = delete;
    PassState& operator=(const PassState&) = delete;

    void add(const void* entry)
    {
        if (firstCount < kFirstKept)
            first[firstCount++] = entry;
        else
            more.push_back(entry);
    }
    std::size_t size() const { return firstCount + more.size(); }
    const void* at(std::size_t index) const { return index < kFirstKept ? first[index] : more[index - kFirstKept]; }

    static constexpr std::size_t kFirstKept = 8;
    const void* const table;
    // The pass under way on the same thread that this one runs inside, if any.
    PassState* outer = nullptr;
    const void* first[kFirstKept];
    std::size_t firstCount = 0;
    std::vector<const void*> more;
    std::size_t next = 0;
    // The entry at next is counted as called (it may be called now).
    bool calling = false;
};

// The innermost firing pass under way on the calling thread; the others follow through outer, each
// in its own pass's frame, so that every pass is kept at any depth. A plain value, so that a pass
// pays no thread-local construction check.
inline thread_local PassState* innermostPass = nullptr;

// How a thread holds an entry in the wait-for record: it calls the entry's callback now.
constexpr int kHoldsCallOf = 1;

// The calls under way on the calling thread, for the wait-for record: a removal waits for them.
inline void reportCalls(std::vector<Common::WaitHold>& holds)
{
    for (const PassState* pass = innermostPass; pass; pass = pass->outer) {
        if (pass->calling)
            holds.push_back({pass->at(pass->next), kHoldsCallOf});
    }
}

// The registrations of one event kind. Ids come from an IndexProvider: from 1, a removed id handed out
// again before a new one, the most recently removed first.
//
// A removal hands the user data back only once the callback runs on no other thread, and no call of
// it begins afterwards; calls under way on the removing thread (a callback that removes itself) are
// not waited for. Each entry keeps one word: the passes that hold it (a pass holds every entry of its
// snapshot until it called or skipped it, which keeps it alive), the calls under way, and the removed
// mark. A pass counts a call before it reads the mark, in one step; a removal sets the mark, then
// waits for the calls counted, and frees the id only once they ended, so that a removal refused
// meanwhile can take its mark back. A pass that reaches a marked entry skips it. The last to let a
// removed entry go (a pass, or the removal) frees it.
//
// Three locks, all short and never held while a callback runs:
// - recordsMutex guards the slots and the removed entries not freed yet; add, remove, the snapshot of
//   a pass and the freeing of a removed entry take it;
// - streamMutex is taken by the manager around an add, and around a removal's beginning and its end,
//   so that the live test and the opening or closing of the kind's remote stream go together with
//   the change; firing never takes it;
// - callsMutex orders the end of a call with a removal waiting for it, which waits with no other lock
//   of the table held.
template <typename Record>
class EventTable
{
public:
    // A registration and its word.
    struct Entry
    {
        explicit Entry(Record record) : record(std::move(record)) {}
        Record record;
        mutable std::atomic<std::uint64_t> word{0};
    };
    using RecordPtr = std::shared_ptr<const Entry>;

    EventTable() = default;
    EventTable(const EventTable&) = delete;
    EventTable& operator=(const EventTable&) = delete;

    // Stores the record under a new id and returns the id.
    std::uint32_t add(RecordPtr record)
    {
        Common::ThreadLock lock(recordsMutex);
        const std::uint32_t id = ids.add(record);
        live.fetch_add(1, std::memory_order_release);
        return id;
    }

    // One removal. Begun under the manager's stream lock: it marks the entry removed, so that no pass
    // calls it from now on, and, when no call of it is under way on another thread, ends the
    // registration there (the id is freed). Otherwise the id stays taken, and the registration counts
    // as live, while the removal waits for those calls outside the stream lock (waitForCalls); it
    // ends under the stream lock again (end). Aside is an object that sets the
    // thread's other standing aside for the wait while it lives; the caller keeps it, so that it is
    // let go with no lock of the table held, after the removal.
    //
    // The wait is in the wait-for record and may be refused on entry or later, while it waits: a
    // wait that cannot be refused (a job group's) may close a circle through it after it began. A
    // refused removal takes its mark back and keeps the registration under its id; only the calls
    // that passes would have begun while it waited were not made.
    template <typename Aside>
    class Removal
    {
    public:
        // Raises ExceptionCore "invalid identifier %u", and changes nothing, when the id holds no
        // record (or one another removal is ending); raises "%s is refused: ..." (with what), and keeps
        // the registration, where waiting for the callback's calls on other threads would close a
        // circle (one of them waits for this thread), or inside a progress callback (whose report's
        // lock such a call may wait for).
        Removal(EventTable& table, std::uint32_t id, const char* what, std::optional<Aside>& aside)
            : table(table), id(id), what(what), target(table)
        {
            {
                Common::ThreadLock lock(table.recordsMutex);
                RecordPtr found = table.liveRecord(id);
                entry = found.get();
                target.entry = entry;
                own = ownCalls(*entry);
                const std::uint64_t before = callsBeforeHandedWork(*entry);
                // A job that the callback's call waits for runs on that call's thread: waiting for the
                // call would be waiting for this thread, as it is on any other thread that runs it.
                // Made from inside the callback itself (its call nested in that job, as a delivery
                // inside its own wait makes it), the removal is the callback's own: every call of it on
                // this thread is one of its nested calls, and none is waited for.
                if (before > 0 && own == 0) {
                    const std::string self = std::to_string(Common::threadNumber());
                    Common::refuseCircle(what, kWaitedFor, self + ", " + self);
                }
                own += before;
                // No pass holds it: none calls it now, and none reaches it once its id is gone. This
                // removal keeps it alone.
                if ((entry->word.load(std::memory_order_seq_cst) & kHolderMask) == 0) {
                    entry->word.fetch_or(kRemoved, std::memory_order_seq_cst);
                    table.freeIdLocked(id);
                    sole = std::move(found);
                    ended = true;
                    return;
                }
                if (!callsEnded() && Common::insideProgressCallback())
                    refuseInsideProgressCallback();
                // Held beside the passes from now on; the last to let go frees it once it is ended.
                entry->word.fetch_add(kHolder, std::memory_order_relaxed);
                held = true;
                // Marked and the calls counted in one step: a pass either counted its call before (and
                // is waited for) or sees the mark. Read from the mark's own word: a pass that skips the
                // marked entry counts a call for a moment.
                const std::uint64_t marked = entry->word.fetch_or(kRemoved, std::memory_order_seq_cst);
                if ((marked & kCallingMask) / kCalling <= own) {
                    endLocked();
                    return;
                }
            }
            if (Common::insideProgressCallback()) {
                takeMarkBack();
                refuseInsideProgressCallback();
            }
            aside.emplace();
            recorded.emplace(target, Common::BlockingWait::kOnEntryOrLater);
            if (recorded->closesCircle()) {
                const std::string circle = recorded->circleThreads();
                recorded.reset();
                takeMarkBack();
                Common::refuseCircle(what, kWaitedFor, circle);
            }
        }
        Removal(const Removal&) = delete;
        Removal& operator=(const Removal&) = delete;
        ~Removal()
        {
            // A removal left before its end keeps the registration.
            if (held && !ended)
                takeMarkBack();
            else if (held)
                table.letGo(*entry, kHolder);
        }

        // Whether the registration is ended (its id freed).
        bool isEnded() const { return ended; }

        // Waits until the callback runs on no other thread. Refused later (a wait that cannot be
        // refused closed a circle through this one), it takes the mark back and raises "%s is refused:
        // ...", the registration kept.
        void waitForCalls()
        {
            if (ended || !recorded)
                return;
            table.waitingRemovals.fetch_add(1, std::memory_order_seq_cst);
            bool refused = false;
            {
                // Decided once, here: a pass that skips the marked entry counts a call for a moment, so
                // a second look may differ.
                std::unique_lock<std::mutex> lock(table.callsMutex);
                table.callEnded.wait(lock, [&] { return callsEnded() || (refused = recorded->refusedLater()); });
            }
            table.waitingRemovals.fetch_sub(1, std::memory_order_seq_cst);
            if (refused) {
                const std::string circle = recorded->circleThreads();
                recorded.reset();
                takeMarkBack();
                Common::refuseCircle(what, kWaitedFor, circle);
            }
            recorded.reset();
        }

        // Ends the registration once its calls ended: frees the id. Under the manager's stream lock.
        void end()
        {
            if (ended)
                return;
            Common::ThreadLock lock(table.recordsMutex);
            endLocked();
        }

        // The entry's user data, once ended; lets the removal's hold go (which may free the entry).
        template <typename UserData>
        UserData finish(UserData Record::*userData)
        {
            if (sole) {
                const UserData result = sole->record.*userData;
                sole.reset();
                return result;
            }
            const UserData result = entry->record.*userData;
            held = false;
            table.letGo(*entry, kHolder);
            return result;
        }

    private:
        static constexpr const char* kWaitedFor = "the callback's calls on other threads";

        // A removal waits for the threads that call the entry's callback.
        struct CallsWait final : Common::WaitTarget
        {
            explicit CallsWait(EventTable& table) : table(table) {}
            bool waitsFor(const Common::WaitRecord& other) const override
            {
                return other.holdsAs(entry, kHoldsCallOf);
            }
            const void* resource() const override { return entry; }
            void wake() const override
            {
                std::lock_guard<std::mutex> lock(table.callsMutex);
                table.callEnded.notify_all();
            }
            EventTable& table;
            const Entry* entry = nullptr;
        };

        // The calls of the entry under way on this thread inside the work it runs: a callback that
        // removes itself. Those begun before the handed work it runs (a job run by the thread of the
        // call it works for, which waits for it) are that call's (callsBeforeHandedWork), unless the
        // removal is made from inside the callback's own call.
        std::uint64_t ownCalls(const Entry& removing) const
        {
            std::uint64_t count = 0;
            const void* const mark = Common::handedMark();
            for (const PassState* pass = innermostPass; pass && pass != mark; pass = pass->outer)
                count += callsOf(*pass, removing);
            return count;
        }
        std::uint64_t callsBeforeHandedWork(const Entry& removing) const
        {
            std::uint64_t count = 0;
            for (const PassState* pass = static_cast<const PassState*>(Common::handedMark()); pass; pass = pass->outer)
                count += callsOf(*pass, removing);
            return count;
        }
        std::uint64_t callsOf(const PassState& pass, const Entry& removing) const
        {
            return pass.table == &table && pass.calling && pass.at(pass.next) == &removing ? 1 : 0;
        }
        bool callsEnded() const { return (entry->word.load(std::memory_order_seq_cst) & kCallingMask) / kCalling <= own; }

        [[noreturn]] void refuseInsideProgressCallback() const
        {
            throw ExceptionCore("%s is refused inside a progress callback while the callback runs on another thread",
                                "", "", 0, what);
        }

        // Frees the id; the entry goes to the removed ones, freed by the last holder. Under recordsMutex.
        void endLocked()
        {
            table.removed.emplace(entry, table.freeIdLocked(id));
            ended = true;
        }

        // The registration stands again as it was: passes call it from now on.
        void takeMarkBack()
        {
            {
                Common::ThreadLock lock(table.recordsMutex);
                entry->word.fetch_and(~kRemoved, std::memory_order_seq_cst);
            }
            held = false;
            table.letGo(*entry, kHolder);
        }

        EventTable& table;
        const std::uint32_t id;
        const char* const what;
        const Entry* entry = nullptr;
        std::uint64_t own = 0;
        CallsWait target;
        std::optional<Common::BlockingWait> recorded;
        // The removal holds the entry beside passes.
        bool held = false;
        bool ended = false;
        // The entry, when this removal is its only holder.
        RecordPtr sole;
    };

    // Calls call(record) for the live entries, in increasing id order, with no lock held; an entry
    // removed meanwhile is skipped. An exception of call leaves at once.
    template <typename Call>
    void fire(Call&& call)
    {
        // Nothing to copy and no lock to take: the common case of a kind nobody listens to.
        if (live.load(std::memory_order_acquire) == 0)
            return;
        PassState pass(this);
        {
            Common::ThreadLock lock(recordsMutex);
            ids.forEach([&](std::uint32_t, const RecordPtr& record) {
                record->word.fetch_add(kHolder, std::memory_order_relaxed);
                pass.add(record.get());
            });
        }
        const PassScope scope(*this, pass);
        while (pass.next < pass.size()) {
            const Entry& entry = *static_cast<const Entry*>(pass.at(pass.next));
            // Counted and the mark read in one step: a removal either sees this call or this call sees
            // the mark.
            const std::uint64_t word = entry.word.fetch_add(kCalling, std::memory_order_seq_cst);
            pass.calling = true;
            if (!(word & kRemoved))
                call(entry.record);
            pass.calling = false;
            ++pass.next;
            letGo(entry, kCalling + kHolder);
        }
    }

    // The number of live registrations; exact while streamMutex is held.
    std::uint32_t liveCount() const { return live.load(std::memory_order_acquire); }

    Common::Mutex& streamMutex() { return streamLock; }

private:
    static constexpr std::uint64_t kHolder = 1;
    static constexpr std::uint64_t kHolderMask = 0x7fffffff;
    static constexpr std::uint64_t kCalling = std::uint64_t{1} << 32;
    static constexpr std::uint64_t kCallingMask = std::uint64_t{0x7fffffff} << 32;
    static constexpr std::uint64_t kRemoved = std::uint64_t{1} << 63;

    // The record the id holds; raises ExceptionCore "invalid identifier %u" when it holds none, or one
    // that a removal is ending. Under recordsMutex.
    const RecordPtr& liveRecord(std::uint32_t id)
    {
        RecordPtr* const slot = (id == 0) ? nullptr : ids.getTable().findSlot(id);
        if (!slot || !*slot || ((*slot)->word.load(std::memory_order_seq_cst) & kRemoved))
            Common::detail::throwInvalidIdentifier(id);
        return *slot;
    }

    // Empties the id's slot and frees the id; returns the record it held. Under recordsMutex.
    RecordPtr freeIdLocked(std::uint32_t id)
    {
        RecordPtr record = *ids.getTable().findSlot(id);
        ids.remove(id);
        live.fetch_sub(1, std::memory_order_release);
        return record;
    }

    // Takes the amount off the entry's word; the entry is not touched afterwards unless this was the
    // last hold of a removed entry, which is then freed here.
    void letGo(const Entry& entry, std::uint64_t amount)
    {
        const std::uint64_t after = entry.word.fetch_sub(amount, std::memory_order_seq_cst) - amount;
        if ((after & kRemoved) && (after & kHolderMask) == 0) {
            RecordPtr last;
            {
                Common::ThreadLock lock(recordsMutex);
                const auto found = removed.find(&entry);
                last = std::move(found->second);
                removed.erase(found);
            }
        }
        // Read after the count: a removal that counts itself in before reads the count after.
        if (waitingRemovals.load(std::memory_order_seq_cst) > 0) {
            std::lock_guard<std::mutex> lock(callsMutex);
            callEnded.notify_all();
        }
    }

    // The pass on the thread's list for its length; the entries it did not reach are let go when a
    // callback's exception leaves it.
    class PassScope
    {
    public:
        PassScope(EventTable& table, PassState& pass) : table(table), pass(pass)
        {
            pass.outer = innermostPass;
            innermostPass = &pass;
        }
        PassScope(const PassScope&) = delete;
        PassScope& operator=(const PassScope&) = delete;
        ~PassScope()
        {
            for (; pass.next < pass.size(); ++pass.next) {
                const std::uint64_t amount = pass.calling ? kCalling + kHolder : kHolder;
                pass.calling = false;
                table.letGo(*static_cast<const Entry*>(pass.at(pass.next)), amount);
            }
            innermostPass = pass.outer;
        }

    private:
        EventTable& table;
        PassState& pass;
    };

    Common::IndexProvider<RecordPtr> ids;
    // The removed entries that a pass or a removal still holds; freed by the last to let go.
    std::map<const Entry*, RecordPtr> removed;
    mutable Common::Mutex recordsMutex;
    // Changed under recordsMutex; read without it to skip empty kinds.
    std::atomic<std::uint32_t> live{0};
    Common::Mutex streamLock;
    std::mutex callsMutex;
    std::condition_variable callEnded;
    std::atomic<std::uint32_t> waitingRemovals{0};
};

} // namespace Halvo::Core::detail
