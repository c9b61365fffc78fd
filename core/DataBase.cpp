#include "core/DataBase.h"

#include <algorithm>
#include <set>

#include "common/Exception.h"
#include "common/Process.h"
#include "core/Entity.h"
#include "core/HalvoCore.h"
#include "core/Module.h"
#include "core/Parallel.h"
#include "core/UndoRedoManager.h"

namespace Halvo::Core {

namespace {

// lockEntityRegistration calls not yet matched on this thread.
thread_local std::int32_t registrationLock = 0;

constexpr std::uint32_t kMinimumDestroyChunk = 16;

std::uint32_t destroyChunkSize(std::uint32_t count, std::uint32_t processors)
{
    return std::max(count / std::max<std::uint32_t>(processors, 1), kMinimumDestroyChunk);
}

// Cuts the ids 1 to count into chunks, handing each to submit; count() is read again after each
// chunk, so ids handed out meanwhile are destroyed as well.
template <typename Count, typename Submit>
void forEachDestroyChunk(std::uint32_t processors, Count&& count, Submit&& submit)
{
    std::uint64_t n = count();
    const std::uint64_t chunk = destroyChunkSize(std::uint32_t(n), processors);
    for (std::uint64_t start = 1; start <= n; start += chunk) {
        const std::uint64_t last = start + std::min(chunk, n - start + 1) - 1;
        submit(DestroyChunk{std::uint32_t(start), std::uint32_t(last)});
        n = count();
    }
}

// Destroys the entities of one chunk of ids; a failed destroy ends the chunk, logged by the pool.
class EntityDestroyer : public Parallel::CallBack
{
public:
    EntityDestroyer(const DataBase::Provider& provider, DestroyChunk chunk) : provider(provider), chunk(chunk) {}

    void run() override
    {
        // Missing pages are stepped over whole: a chunk costs its pages, not its width.
        provider.getTable().walk(
            chunk.first, chunk.last,
            [](std::uint32_t, const EntityEntry& entry) {
                if (Entity* entity = entry.get().entity)
                    entity->destroy(kDestroyAllFlags);
            },
            [](std::uint32_t, std::uint32_t) {});
    }

private:
    const DataBase::Provider& provider;
    const DestroyChunk chunk;
};

} // namespace

std::vector<DestroyChunk> planDestroyChunks(std::uint32_t count, std::uint32_t processors)
{
    std::vector<DestroyChunk> chunks;
    forEachDestroyChunk(
        processors, [count] { return count; }, [&chunks](DestroyChunk chunk) { chunks.push_back(chunk); });
    return chunks;
}

DataBase::DataBase(HalvoCore& core) : core(core) {}

DataBase::~DataBase() = default;

std::uint32_t DataBase::registerEntity(Entity* entity, bool hidden)
{
    if (hidden || registrationLock != 0)
        return provider.add(EntityEntry(entity, false));
    const std::uint32_t id = provider.add(EntityEntry(entity, true));
    core.getUndoRedoManager().recordCreatedEntity(id);
    core.setModified();
    return id;
}

void DataBase::setEntity(Entity* entity)
{
    const std::uint32_t id = entity->getId();
    // Never over another entity: the one there would stay alive with nothing pointing at it. (With
    // AvailableUpdate on, set refuses first.)
    Entity* const present = provider.isAvailableUpdate() ? nullptr : findEntity(id);
    if (present && present != entity)
        throw ExceptionCore("entity identifier %u is already in use", "", "", 0, id);
    provider.set(EntityEntry(entity, true), id);
}

void DataBase::removeEntity(std::uint32_t id)
{
    provider.remove(id);
}

Entity* DataBase::findEntity(std::uint32_t id) const
{
    const EntityEntry* entry = provider.getTable().findSlot(id);
    return entry ? entry->get().entity : nullptr;
}

bool DataBase::isPublic(const Entity* entity) const
{
    // A missing page reads as the empty entry: there is no need to make it.
    const EntityEntry* entry = provider.getTable().findSlot(entity->getId());
    return entry && entry->get().isPublic;
}

std::vector<Entity*> DataBase::getAllEntities(bool includeHidden) const
{
    std::vector<Entity*> entities;
    provider.forEach([&](std::uint32_t, const EntityEntry& entry) {
        const EntityEntry::Value value = entry.get();
        if (value.entity && (includeHidden || value.isPublic))
            entities.push_back(value.entity);
    });
    return entities;
}

std::vector<Entity*> DataBase::getEntitiesByType(std::uint32_t type, bool includeHidden) const
{
    std::vector<Entity*> entities;
    provider.forEach([&](std::uint32_t, const EntityEntry& entry) {
        const EntityEntry::Value value = entry.get();
        if (value.entity && (includeHidden || value.isPublic) && value.entity->isA(type))
            entities.push_back(value.entity);
    });
    entities.shrink_to_fit();
    return entities;
}

std::map<std::uint32_t, std::uint32_t> DataBase::getTypeStats() const
{
    std::map<std::uint32_t, std::uint32_t> stats;
    provider.forEach([&](std::uint32_t, const EntityEntry& entry) {
        const EntityEntry::Value value = entry.get();
        if (value.entity && value.isPublic)
            ++stats[value.entity->getType()];
    });
    return stats;
}

void DataBase::deleteEntities(const std::vector<Entity*>& entities)
{
    Module::EntitiesByType entitiesByType;
    std::vector<std::uint32_t> ids;
    ids.reserve(entities.size());
    for (Entity* entity : entities) {
        if (!entity)
            continue;
        entitiesByType[entity->getType()].insert(entity);
        ids.push_back(entity->getId());
    }
    for (Module* module : core.getLoadedModules())
        module->beforeDeleteEntities(entitiesByType);
    for (std::uint32_t id : ids) {
        // An entity that an earlier destroy took along is gone from its entry.
        if (Entity* entity = findEntity(id))
            entity->destroy(kDeleteFlags);
    }
}

void DataBase::destroyAllEntities()
{
    {
        // The group's end runs on this thread the chunks that no worker took and waits for the rest.
        Parallel group;
        forEachDestroyChunk(
            Common::getProcessorCount(), [this] { return provider.getCounter(); },
            [&](DestroyChunk chunk) { group.submit(new EntityDestroyer(provider, chunk)); });
    }
    provider.clearKeepingPages();
}

void DataBase::setAvailableUpdate(bool on)
{
    if (on)
        provider.restoreAvailableUpdate(true);
    else
        provider.takeAvailableUpdate();
}

Entity* findEntityById(std::uint32_t id)
{
    return HalvoCore::get()->getDataBase().findEntity(id);
}

void lockEntityRegistration()
{
    ++registrationLock;
}

void unlockEntityRegistration()
{
    --registrationLock;
}

} // namespace Halvo::Core
