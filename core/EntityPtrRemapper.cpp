/*
 * Connects the entity ids stored in loaded data with live entities, in whichever order entities
 * and references to them arrive. registerEntity enters an entity in the database and answers the
 * callbacks waiting for its stored id; addWaiting answers a callback at once if the entity is
 * there, and queues it otherwise. While resolution is deferred both only collect, until resolveAll
 * answers what it can and ends the deferral. One mutex guards the map, the queue and the deferral
 * flag, and stays held while callbacks run.
 */
#include "core/EntityPtrRemapper.h"

#include <utility>

#include "common/Exception.h"
#include "common/Log.h"
#include "core/DataBase.h"
#include "core/Entity.h"
#include "core/HalvoCore.h"

namespace Halvo::Core {

EntityPtrRemapper::EntityPtrRemapper(bool remapIds, bool deferResolution)
    : remapIds(remapIds), deferResolution(deferResolution)
{
}

EntityPtrRemapper::~EntityPtrRemapper()
{
    // In id order, each id's callbacks in the order they came.
    for (auto& entry : pending)
        entry.second.clear();
}

bool EntityPtrRemapper::isDeferResolution() const
{
    Common::ThreadLock lock(mutex);
    return deferResolution;
}

std::size_t EntityPtrRemapper::getWaitingCount() const
{
    Common::ThreadLock lock(mutex);
    std::size_t count = 0;
    for (const auto& entry : pending)
        count += entry.second.size();
    return count;
}

// Gives 0 for an id with no mapping. Only remapping fills the map, so without it every id gives 0.
std::uint32_t EntityPtrRemapper::getMappedId(std::uint32_t storedId) const
{
    Common::ThreadLock lock(mutex);
    const auto found = idMap.find(storedId);
    return found == idMap.end() ? 0 : found->second;
}

// Each caller passes a list already out of pending, so the loop never walks one that addWaiting
// can append to.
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

// Called with the mutex held. When remapping, a stored id missing from the map gives null even if
// the database has an entity of that number, since that one is unrelated to the stored data.
Entity* EntityPtrRemapper::findStored(std::uint32_t storedId) const
{
    if (remapIds) {
        const auto found = idMap.find(storedId);
        return found == idMap.end() ? nullptr : findEntityById(found->second);
    }
    return storedId == 0 ? nullptr : findEntityById(storedId);
}

void EntityPtrRemapper::registerEntity(Entity* entity)
{
    Common::ThreadLock lock(mutex);
    DataBase& dataBase = HalvoCore::get()->getDataBase();
    // Read before setId replaces it: idMap and pending are both keyed by the stored id, not the
    // new one.
    const std::uint32_t stored = entity->getId();
    if (remapIds) {
        const std::uint32_t id = dataBase.registerEntity(entity, false);
        entity->setId(id);
        idMap[stored] = id;
    } else {
        if (stored == 0)
            throw ExceptionCore("invalid entity identifier %u", "", "", 0, stored);
        // Refused before anything changes: the slot keeps the entity it has.
        dataBase.setEntity(entity);
    }
    if (deferResolution)
        return;
    const auto waiting = pending.find(stored);
    if (waiting == pending.end())
        return;
    Waiting callbacks = std::move(waiting->second);
    pending.erase(waiting);
    answer(callbacks, entity);
}

void EntityPtrRemapper::addWaiting(std::uint32_t storedId, std::unique_ptr<Serializer::EntityPtrCallback> callback)
{
    Common::ThreadLock lock(mutex);
    if (!deferResolution) {
        if (Entity* entity = findStored(storedId)) {
            Waiting callbacks;
            callbacks.push_back(std::move(callback));
            answer(callbacks, entity);
            return;
        }
    }
    pending[storedId].push_back(std::move(callback));
}

void EntityPtrRemapper::resolveAll()
{
    Common::ThreadLock lock(mutex);
    std::map<std::uint32_t, Waiting> waiting;
    // Empties pending in one go: callbacks whose entity is not found are dropped below, not kept
    // for another call.
    waiting.swap(pending);
    for (auto& entry : waiting) {
        if (remapIds && idMap.find(entry.first) == idMap.end())
            continue;
        if (Entity* entity = findStored(entry.first))
            answer(entry.second, entity);
    }
    // Callbacks that found no entity go uncalled, in id order.
    for (auto& entry : waiting)
        entry.second.clear();
    deferResolution = false;
}

std::uint32_t EntityPtrRemapper::dump()
{
    Common::ThreadLock lock(mutex);
    std::uint32_t count = 0;
    for (const auto& entry : pending) {
        for (const auto& callback : entry.second) {
            if (!callback->isPending())
                continue;
            // usedCount is the whole list of the id, answered callbacks included: with three
            // callbacks of which two are pending, two lines show 3 and the count grows by 2.
            Common::logMessage(Common::kLevelDebug, "unassigned: addr:%p id:%u usedCount:%u\n",
                               static_cast<const void*>(callback.get()), entry.first,
                               static_cast<unsigned>(entry.second.size()));
            ++count;
        }
    }
    return count;
}

} // namespace Halvo::Core
