/*
 * Brings together the entities that are read and the callbacks that want them, whichever comes
 * first. An entity that arrives through registerEntity answers the callbacks already queued for
 * its stored id, and a callback that arrives through addWaiting is answered at once when its
 * entity is there, else queued. Both do their look-up and their change under the mutex of the same
 * shard, so neither can miss the other. While resolution is deferred callbacks just pile up, until
 * resolveAll answers them across all shards and switches to immediate answers.
 */
#include "core/entity/EntityPtrRemapper.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/Exception.h"
#include "common/Log.h"
#include "core/entity/DataBase.h"
#include "core/entity/Entity.h"
#include "core/session/HalvoCore.h"

namespace Halvo::Core {

// Every holder takes the mutexes in the same order, so two of them cannot each hold a shard that
// the other waits for.
class EntityPtrRemapper::AllShards
{
public:
    explicit AllShards(const EntityPtrRemapper& remapper)
    {
        for (const Shard& shard : remapper.shards)
            locks.emplace_back(std::make_unique<Common::ThreadLock>(shard.mutex));
    }

private:
    std::vector<std::unique_ptr<Common::ThreadLock>> locks;
};

EntityPtrRemapper::EntityPtrRemapper(bool remapIds, bool deferResolution)
    : remapIds(remapIds), deferResolution(deferResolution)
{
}

// Takes no mutex: the jobs that share the remapper must have ended before.
EntityPtrRemapper::~EntityPtrRemapper()
{
    // In id order, each id's callbacks in the order they came.
    for (auto& entry : allWaiting())
        entry.second->clear();
}

bool EntityPtrRemapper::isDeferResolution() const
{
    return deferResolution.load();
}

std::size_t EntityPtrRemapper::getWaitingCount() const
{
    const AllShards lock(*this);
    std::size_t count = 0;
    for (const Shard& shard : shards) {
        for (const auto& entry : shard.pending)
            count += entry.second.size();
    }
    return count;
}

std::uint32_t EntityPtrRemapper::getMappedId(std::uint32_t storedId) const
{
    const Shard& shard = shardOf(storedId);
    Common::ThreadLock lock(shard.mutex);
    const auto found = shard.idMap.find(storedId);
    return found == shard.idMap.end() ? 0 : found->second;
}

// The pointers lead into the shards' maps and hold only until an entry is erased. Sorting is
// needed because shards interleave the ids: 1, 2 and 33 are collected as 1, 33, 2, since 33 % 32
// is 1.
std::vector<std::pair<std::uint32_t, EntityPtrRemapper::Waiting*>> EntityPtrRemapper::allWaiting()
{
    std::vector<std::pair<std::uint32_t, Waiting*>> all;
    for (Shard& shard : shards) {
        for (auto& entry : shard.pending)
            all.emplace_back(entry.first, &entry.second);
    }
    std::sort(all.begin(), all.end(),
              [](const auto& left, const auto& right) { return left.first < right.first; });
    return all;
}

void EntityPtrRemapper::answer(Waiting& callbacks, Entity* entity)
{
    for (std::unique_ptr<Serializer::EntityPtrCallback>& callback : callbacks) {
        try {
            (*callback)(entity);
        } catch (const Exception& error) {
            // One reference that cannot be set must not keep the others unanswered.
            logExceptionMessage(error);
        }
        callback.reset();
    }
    callbacks.clear();
}

Entity* EntityPtrRemapper::findStored(const Shard& shard, std::uint32_t storedId) const
{
    // An unmapped id gives null even if the registry has an entity of that number: under new ids,
    // that would be a different entity.
    if (remapIds) {
        const auto found = shard.idMap.find(storedId);
        return found == shard.idMap.end() ? nullptr : findEntityById(found->second);
    }
    return storedId == 0 ? nullptr : findEntityById(storedId);
}

void EntityPtrRemapper::registerEntity(Entity* entity)
{
    // Read before setId replaces it: the shard, the map and the waiting callbacks all go by the
    // stored id. Stored id 40 that becomes 7 is still kept in shard 8, as idMap[40] = 7.
    const std::uint32_t stored = entity->getId();
    Shard& shard = shardOf(stored);
    Common::ThreadLock lock(shard.mutex);
    DataBase& dataBase = HalvoCore::get()->getDataBase();
    if (remapIds) {
        const std::uint32_t id = dataBase.registerEntity(entity, false);
        entity->setId(id);
        shard.idMap[stored] = id;
    } else {
        if (stored == 0)
            throw ExceptionCore("invalid entity identifier %u", "", "", 0, stored);
        // Refused before anything changes: the slot keeps the entity it has. Two entities of the
        // same id fall in the same shard, so the check and the entry go together.
        dataBase.setEntity(entity);
    }
    if (deferResolution.load())
        return;
    const auto waiting = shard.pending.find(stored);
    if (waiting == shard.pending.end())
        return;
    // Taken out of the map before the calls: if something other than an Exception escapes from
    // one, no partly answered list stays behind and the remaining callbacks are deleted uncalled.
    Waiting callbacks = std::move(waiting->second);
    shard.pending.erase(waiting);
    answer(callbacks, entity);
}

void EntityPtrRemapper::addWaiting(std::uint32_t storedId, std::unique_ptr<Serializer::EntityPtrCallback> callback)
{
    Shard& shard = shardOf(storedId);
    Common::ThreadLock lock(shard.mutex);
    if (!deferResolution.load()) {
        if (Entity* entity = findStored(shard, storedId)) {
            Waiting callbacks;
            callbacks.push_back(std::move(callback));
            answer(callbacks, entity);
            return;
        }
    }
    // When ids are kept, a callback for id 0 also ends here and is never answered, as
    // registerEntity refuses that id.
    shard.pending[storedId].push_back(std::move(callback));
}

void EntityPtrRemapper::resolveAll()
{
    const AllShards lock(*this);
    // The lists move here as a whole, so the pointers collected below stay valid while the
    // callbacks run.
    std::vector<std::map<std::uint32_t, Waiting>> taken(kShardCount);
    for (std::size_t index = 0; index < kShardCount; ++index)
        taken[index].swap(shards[index].pending);
    std::vector<std::pair<std::uint32_t, Waiting*>> waiting;
    for (auto& shard : taken) {
        for (auto& entry : shard)
            waiting.emplace_back(entry.first, &entry.second);
    }
    std::sort(waiting.begin(), waiting.end(),
              [](const auto& left, const auto& right) { return left.first < right.first; });
    for (auto& entry : waiting) {
        const Shard& shard = shardOf(entry.first);
        if (remapIds && shard.idMap.find(entry.first) == shard.idMap.end())
            continue;
        if (Entity* entity = findStored(shard, entry.first))
            answer(*entry.second, entity);
    }
    // Callbacks that found no entity go uncalled, in id order.
    for (auto& entry : waiting)
        entry.second->clear();
    // Switched while every shard is still held, so no registration or new callback can fall
    // between the two modes.
    deferResolution.store(false);
}

// An id with three callbacks, two of them pending, gives two lines, each with usedCount 3, and
// adds 2 to the result.
std::uint32_t EntityPtrRemapper::dump()
{
    const AllShards lock(*this);
    std::uint32_t count = 0;
    for (const auto& entry : allWaiting()) {
        for (const auto& callback : *entry.second) {
            if (!callback->isPending())
                continue;
            Common::logMessage(Common::kLevelDebug, "unassigned: addr:%p id:%u usedCount:%u\n",
                               static_cast<const void*>(callback.get()), entry.first,
                               static_cast<unsigned>(entry.second->size()));
            ++count;
        }
    }
    return count;
}

} // namespace Halvo::Core
