#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/IndexHash.h"
#include "common/IndexProvider.h"
#include "common/Exception.h"
#include "common/thread/Behalf.h"
#include "common/thread/Mutex.h"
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
// waits for the calls counted. A pass that reaches a removed entry skips it. The last to let a
// removed entry go (a pass, or the removal) frees it.
//
// Three locks, all short and never held while a callback runs:
// - recordsMutex guards the slots and the removed entries not freed yet; add, remove, the snapshot of
//   a pass and the freeing of a removed entry take it;
// - streamMutex is taken by the manager around a whole add or removal, so that the live test and the
//   opening or closing of the kind's remote stream go together with the change; firing never takes it;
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

    // One removal, made in two parts: begun under the manager's stream lock, finished outside it.
    // Aside is an object that sets the thread's other standing aside for a wait while it lives; the
    // caller keeps it, so that it is let go with no lock of the table held, after the removal.
    template <typename Aside>
    class Removal
    {
    public:
        // Empties the id's slot, frees the id and marks the entry removed: no pass reaches it any more,
        // and none calls it from now on. Raises ExceptionCore "invalid identifier %u", and changes
        // nothing, when the id holds no record; raises "%s is refused: ..." (with what), and changes
        // nothing, where waiting for the callback's calls on other threads would close a circle (one
        // of them waits for this thread), or inside a progress callback (whose report's lock such a
        // call may wait for).
        Removal(EventTable& table, std::uint32_t id, const char* what, std::optional<Aside>& aside)
            : table(table), target(nullptr)
        {
            RecordPtr found;
            // Empties the slot and marks the entry removed, under the records' lock. When no pass holds
            // it (none reaches it once its id is gone, and no call of it is under way), this removal is
            // its last holder and keeps it alone; otherwise it holds it beside the passes and the last
            // to let go frees it.
            auto markLocked = [&] {
                table.ids.remove(id);
                table.live.fetch_sub(1, std::memory_order_release);
                if ((entry->word.load(std::memory_order_seq_cst) & kHolderMask) == 0) {
                    entry->word.fetch_or(kRemoved, std::memory_order_seq_cst);
                    sole = std::move(found);
                    return;
                }
                entry->word.fetch_add(kHolder, std::memory_order_relaxed);
                entry->word.fetch_or(kRemoved, std::memory_order_seq_cst);
                table.removed.emplace(entry, std::move(found));
                held = true;
            };
            bool marked = false;
            {
                Common::ThreadLock lock(table.recordsMutex);
                found = table.liveRecord(id);
                entry = found.get();
                target.entry = entry;
                own = ownCalls(*entry);
                // No call to wait for: the record is not asked, and the mark takes no second lock.
                if (callsEnded()) {
                    markLocked();
                    marked = true;
                }
            }
            if (marked) {
                // A call that began before the mark is waited for, in the record, never refused: the
                // registration is gone already.
                if (held && !callsEnded())
                    recorded.emplace(target, Common::BlockingWait::kNever);
                return;
            }
            if (Common::insideProgressCallback())
                throw ExceptionCore("%s is refused inside a progress callback while the callback runs on "
                                    "another thread",
                                    "", "", 0, what);
            aside.emplace();
            // Checked and marked in one step of the record: a call that blocks afterwards sees this wait.
            recorded.emplace(target, [&] {
                Common::ThreadLock lock(table.recordsMutex);
                // Removed, and maybe given to a new registration, since it was looked at.
                if (table.liveRecord(id) != found)
                    Common::detail::throwInvalidIdentifier(id);
                markLocked();
            });
            if (recorded->closesCircle())
                Common::refuseCircle(what, "the callback's calls on other threads", recorded->circleThreads());
        }
        Removal(const Removal&) = delete;
        Removal& operator=(const Removal&) = delete;
        ~Removal()
        {
            if (held)
                table.letGo(*entry, kHolder);
        }

        // Waits until the callback runs on no other thread, then lets the removal's hold go (which may
        // free the entry) and returns the entry's user data.
        template <typename UserData>
        UserData finish(UserData Record::*userData)
        {
            if (sole) {
                const UserData result = sole->record.*userData;
                sole.reset();
                return result;
            }
            if (!callsEnded()) {
                table.waitingRemovals.fetch_add(1, std::memory_order_seq_cst);
                {
                    std::unique_lock<std::mutex> lock(table.callsMutex);
                    table.callEnded.wait(lock, [this] { return callsEnded(); });
                }
                table.waitingRemovals.fetch_sub(1, std::memory_order_seq_cst);
            }
            recorded.reset();
            const UserData result = entry->record.*userData;
            held = false;
            table.letGo(*entry, kHolder);
            return result;
        }

    private:
        // A removal waits for the threads that call the entry's callback.
        struct CallsWait final : Common::WaitTarget
        {
            explicit CallsWait(const Entry* entry) : entry(entry) {}
            bool waitsFor(const Common::WaitRecord& other) const override
            {
                return other.holdsAs(entry, kHoldsCallOf);
            }
            const void* resource() const override { return entry; }
            const Entry* entry;
        };

        // The calls of the entry under way on this thread: a callback that removes itself.
        std::uint64_t ownCalls(const Entry& removing) const
        {
            std::uint64_t count = 0;
            for (const PassState* pass = innermostPass; pass; pass = pass->outer)
                count += pass->table == &table && pass->calling && pass->at(pass->next) == &removing ? 1 : 0;
            return count;
        }
        bool callsEnded() const { return (entry->word.load(std::memory_order_seq_cst) & kCallingMask) / kCalling <= own; }

        EventTable& table;
        const Entry* entry = nullptr;
        std::uint64_t own = 0;
        CallsWait target;
        std::optional<Common::BlockingWait> recorded;
        bool held = false;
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

    // The record the id holds; raises ExceptionCore "invalid identifier %u" when it holds none. Under
    // recordsMutex.
    const RecordPtr& liveRecord(std::uint32_t id)
    {
        RecordPtr* const slot = (id == 0) ? nullptr : ids.getTable().findSlot(id);
        if (!slot || !*slot)
            Common::detail::throwInvalidIdentifier(id);
        return *slot;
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
