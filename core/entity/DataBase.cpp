#include "core/entity/DataBase.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include "common/Exception.h"
#include "common/io/Process.h"
#include "common/os/SystemInfo.h"
#include "core/entity/Entity.h"
#include "core/parallel/Parallel.h"
#include "core/property/PropertiesOwner.h"
#include "core/session/ChangeGate.h"
#include "core/session/HalvoCore.h"
#include "core/session/Module.h"
#include "core/undo/UndoRedoManager.h"

namespace Halvo::Core {

namespace {

// lockEntityRegistration calls not yet matched on this thread.
thread_local std::int32_t registrationLock = 0;

// The ids whose entries this thread emptied while a deleteEntities of its runs, or null.
thread_local std::unordered_set<std::uint32_t>* removedByDeletion = nullptr;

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
    EntityDestroyer(const DataBase::Provider& provider, DestroyChunk chunk, Common::os::AddressRange mainHeap,
                    DataBase::DestroyedMemory& counts)
        : provider(provider), chunk(chunk), mainHeap(mainHeap), counts(counts)
    {
    }

    void run() override
    {
        std::uint64_t destroyed = 0;
        std::uint64_t inMainHeap = 0;
        // Missing pages are stepped over whole: a chunk costs its pages, not its width.
        provider.getTable().walk(
            chunk.first, chunk.last,
            [&](std::uint32_t, const EntityEntry& entry) {
                if (Entity* entity = entry.get().entity) {
                    ++destroyed;
                    inMainHeap += mainHeap.contains(entity) ? 1 : 0;
                    entity->destroy(kDestroyAllFlags);
                }
            },
            [](std::uint32_t, std::uint32_t) {});
        // A chunk ended by a failed destroy is not counted: the figures only guide a release of memory.
        counts.entities.fetch_add(destroyed, std::memory_order_relaxed);
        counts.inMainHeap.fetch_add(inMainHeap, std::memory_order_relaxed);
    }

private:
    const DataBase::Provider& provider;
    const DestroyChunk chunk;
    const Common::os::AddressRange mainHeap;
    DataBase::DestroyedMemory& counts;
};

} // namespace

std::vector<DestroyChunk> planDestroyChunks(std::uint32_t count, std::uint32_t processors)
{
    std::vector<DestroyChunk> chunks;
    forEachDestroyChunk(
        processors, [count] { return count; }, [&chunks](DestroyChunk chunk) { chunks.push_back(chunk); });
    return chunks;
}

// A listing that reads entities: while it runs, a removal waits before the entity can be freed.
class DataBase::Listing
{
public:
    explicit Listing(const DataBase& dataBase) : dataBase(dataBase), lock(dataBase.listingLock)
    {
        dataBase.listings.fetch_add(1, std::memory_order_seq_cst);
        // Pairs with the fence of removeEntity: either the removal sees this listing, or this listing
        // sees the emptied entry.
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    ~Listing() { dataBase.listings.fetch_sub(1, std::memory_order_seq_cst); }

private:
    const DataBase& dataBase;
    Common::ReadLock lock;
};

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
    if (removedByDeletion)
        removedByDeletion->insert(id);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // A listing that began before the entry was emptied may hold the entity: let it end first.
    if (listings.load(std::memory_order_seq_cst) != 0)
        Common::WriteLock wait(listingLock);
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

std::vector<std::uint32_t> DataBase::getAllEntityIds(bool includeHidden) const
{
    std::vector<std::uint32_t> ids;
    provider.forEach([&](std::uint32_t id, const EntityEntry& entry) {
        const EntityEntry::Value value = entry.get();
        if (value.entity && (includeHidden || value.isPublic))
            ids.push_back(id);
    });
    return ids;
}

std::vector<std::uint32_t> DataBase::getEntityIdsByType(std::uint32_t type, bool includeHidden) const
{
    std::vector<std::uint32_t> ids;
    const Listing listing(*this);
    provider.forEach([&](std::uint32_t id, const EntityEntry& entry) {
        const EntityEntry::Value value = entry.get();
        if (value.entity && (includeHidden || value.isPublic) && value.entity->isA(type))
            ids.push_back(id);
    });
    ids.shrink_to_fit();
    return ids;
}

std::map<std::uint32_t, std::uint32_t> DataBase::getTypeStats() const
{
    std::map<std::uint32_t, std::uint32_t> stats;
    const Listing listing(*this);
    provider.forEach([&](std::uint32_t, const EntityEntry& entry) {
        const EntityEntry::Value value = entry.get();
        if (value.entity && value.isPublic)
            ++stats[value.entity->getType()];
    });
    return stats;
}

void DataBase::deleteEntities(const std::vector<Entity*>& entities)
{
    ChangeGate::checkMayChange();
    // Checked before anything goes: the call telling that entity's change still uses it.
    for (Entity* entity : entities) {
        if (entity && isBeingChanged(entity))
            throw ExceptionCore("entity %u is being changed: it cannot be deleted from a callback of its change", "", "",
                                0, entity->getId());
    }
    Module::EntitiesByType entitiesByType;
    std::vector<std::uint32_t> ids;
    std::vector<const Entity*> given;
    ids.reserve(entities.size());
    given.reserve(entities.size());
    for (Entity* entity : entities) {
        if (!entity)
            continue;
        entitiesByType[entity->getType()].insert(entity);
        ids.push_back(entity->getId());
        given.push_back(entity);
    }
    for (Module* module : core.getLoadedModules())
        module->beforeDeleteEntities(entitiesByType);
    // An id whose entry a destroy of this call emptied (the entity listed twice, or taken along by
    // another's destroy) is not looked up again: another thread may have been given it at once.
    std::unordered_set<std::uint32_t> removed;
    std::unordered_set<std::uint32_t>* const outer = std::exchange(removedByDeletion, &removed);
    struct Restore
    {
        std::unordered_set<std::uint32_t>*& slot;
        std::unordered_set<std::uint32_t>* former;
        ~Restore() { slot = former; }
    } restore{removedByDeletion, outer};
    for (std::size_t index = 0; index < ids.size(); ++index) {
        if (removed.count(ids[index]) != 0)
            continue;
        // Only the entity given: an entry holding another one belongs to someone else now.
        Entity* const entity = findEntity(ids[index]);
        if (entity && entity == given[index])
            entity->destroy(kDeleteFlags);
    }
    if (outer)
        outer->insert(removed.begin(), removed.end());
}

void DataBase::destroyAllEntities()
{
    // No listing may read an entity being freed: they wait for the whole destruction.
    Common::WriteLock noListing(listingLock);
    lastDestroyed.entities.store(0, std::memory_order_relaxed);
    lastDestroyed.inMainHeap.store(0, std::memory_order_relaxed);
    const Common::os::AddressRange mainHeap = Common::os::programBreakHeap();
    {
        // The group's end runs on this thread the chunks that no worker took and waits for the rest.
        Parallel group;
        forEachDestroyChunk(
            Common::getProcessorCount(), [this] { return provider.getCounter(); },
            [&](DestroyChunk chunk) { group.submit(new EntityDestroyer(provider, chunk, mainHeap, lastDestroyed)); });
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
