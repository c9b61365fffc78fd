#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/IndexHash.h"
#include "common/IndexProvider.h"
#include "common/thread/Mutex.h"

namespace Halvo::Core::detail {

// The registrations of one event kind. Ids come from an IndexProvider: from 1, a removed id handed out
// again before a new one, the most recently removed first. Records are shared-owned, so a firing pass
// keeps the records of its snapshot alive while it calls them: a record removed meanwhile is freed
// when the last pass holding it ends.
//
// Two locks, both short and never held while a callback runs:
// - recordsMutex guards the slots; add, remove and the snapshot of a pass take it;
// - streamMutex is taken by the manager around a whole add or removal, so that the live test and the
//   opening or closing of the kind's remote stream go together with the change; firing never takes it.
template <typename Record>
class EventTable
{
public:
    using RecordPtr = std::shared_ptr<const Record>;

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

    // Empties the id's slot, frees the id and returns the record it held. Raises ExceptionCore
    // "invalid identifier %u" and changes nothing when the id holds no record.
    RecordPtr remove(std::uint32_t id)
    {
        Common::ThreadLock lock(recordsMutex);
        RecordPtr* const slot = (id == 0) ? nullptr : ids.getTable().findSlot(id);
        if (!slot || !*slot)
            Common::detail::throwInvalidIdentifier(id);
        RecordPtr record = *slot;
        ids.remove(id);
        live.fetch_sub(1, std::memory_order_release);
        return record;
    }

    // The live records in increasing id order.
    std::vector<RecordPtr> snapshot() const
    {
        std::vector<RecordPtr> records;
        // Nothing to copy and no lock to take: the common case of a kind nobody listens to.
        if (live.load(std::memory_order_acquire) == 0)
            return records;
        Common::ThreadLock lock(recordsMutex);
        records.reserve(live.load(std::memory_order_relaxed));
        ids.forEach([&records](std::uint32_t, const RecordPtr& record) { records.push_back(record); });
        return records;
    }

    // The number of live registrations; exact while streamMutex is held.
    std::uint32_t liveCount() const { return live.load(std::memory_order_acquire); }

    Common::Mutex& streamMutex() { return streamLock; }

private:
    Common::IndexProvider<RecordPtr> ids;
    mutable Common::Mutex recordsMutex;
    // Changed under recordsMutex; read without it to skip empty kinds.
    std::atomic<std::uint32_t> live{0};
    Common::Mutex streamLock;
};

} // namespace Halvo::Core::detail
