#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "common/IndexProvider.h"
#include "common/thread/RWMutex.h"

namespace Halvo::Core {

class Entity;
class HalvoCore;

// One registry entry: the entity and its public flag, packed into one word (the flag in the low bit
// of the pointer) so that readers without a lock always see a pair that was written together.
class EntityEntry
{
public:
    // The empty entry: no entity has this id.
    EntityEntry() = default;
    EntityEntry(Entity* entity, bool isPublic)
        : word(reinterpret_cast<std::uintptr_t>(entity) | (isPublic ? kPublicBit : 0))
    {
    }
    EntityEntry(const EntityEntry& other) : word(other.load()) {}
    EntityEntry& operator=(const EntityEntry& other)
    {
        word.store(other.load(), std::memory_order_release);
        return *this;
    }
    bool operator==(const EntityEntry& other) const { return load() == other.load(); }

    // Both halves, read at once.
    struct Value
    {
        Entity* entity;
        bool isPublic;
    };
    Value get() const
    {
        const std::uintptr_t value = load();
        return {reinterpret_cast<Entity*>(value & ~kPublicBit), (value & kPublicBit) != 0};
    }

private:
    static constexpr std::uintptr_t kPublicBit = 1;
    std::uintptr_t load() const { return word.load(std::memory_order_acquire); }

    std::atomic<std::uintptr_t> word{0};
};

// The ids of one job of destroyAllEntities, first to last inclusive.
struct DestroyChunk
{
    std::uint32_t first;
    std::uint32_t last;

    bool operator==(const DestroyChunk& other) const { return first == other.first && last == other.last; }
};

// The jobs that destroy the entities of ids 1 to count on that many processors: chunks of
// count / processors ids, never fewer than 16.
std::vector<DestroyChunk> planDestroyChunks(std::uint32_t count, std::uint32_t processors);

// The session's entity registry: hands out entity ids, maps them to entities, marks each entity
// public (the session's content) or hidden, lists, deletes and destroys them. Look-ups and listings
// take no lock; registration may run on several threads at once. A listing that looks into the
// entities (by type, the type counts) is safe while other threads delete theirs: the removal of an
// entry waits for the listings that may have read it, so an entity's destroy must empty its entry
// before it frees the entity.
class DataBase
{
public:
    using Provider = Common::IndexProvider<EntityEntry>;

    // The registry of the core; the core is not asked for anything here.
    explicit DataBase(HalvoCore& core);
    DataBase(const DataBase&) = delete;
    DataBase& operator=(const DataBase&) = delete;
    // Destroys no entity.
    virtual ~DataBase();

    // Gives the entity a new id and enters it: hidden when asked or while the calling thread's
    // registration lock is taken; otherwise public, recorded as created by the undo history, and the
    // session is marked modified. The caller stores the id in the entity.
    std::uint32_t registerEntity(Entity* entity, bool hidden);
    // Enters the entity, public, under the id it holds, raising the counter to it. Raises
    // "IndexProvider::set is forbidden if AvailableUpdate is enabled" while AvailableUpdate is on,
    // "invalid identifier 0" for id 0 and "entity identifier %u is already in use" when another entity
    // has the id; nothing is entered then. Not safe against a registration of the same id at once.
    void setEntity(Entity* entity);
    // Empties the id's entry (an entity's destroy does it); while AvailableUpdate is on the id is
    // reused later. Returns once no listing that may have read the entry is still running.
    void removeEntity(std::uint32_t id);
    // The entity under the id, hidden ones included, or null; no lock, no page made.
    Entity* findEntity(std::uint32_t id) const;
    // The public flag of the entry under the entity's id; false for a free id.
    bool isPublic(const Entity* entity) const;

    // The entities in increasing id order, the hidden ones only when asked. For callers that keep
    // the entities from changing (the change gate held); others list ids.
    std::vector<Entity*> getAllEntities(bool includeHidden) const;
    // The ids of those entities, read from the registry alone: safe beside any other call.
    std::vector<std::uint32_t> getAllEntityIds(bool includeHidden) const;
    // The ids of the entities whose isA(type) holds, the hidden ones only when asked, in increasing
    // order.
    std::vector<std::uint32_t> getEntityIdsByType(std::uint32_t type, bool includeHidden) const;
    // The number of public entities per type id.
    std::map<std::uint32_t, std::uint32_t> getTypeStats() const;

    // Lets every loaded module see the entities grouped by type, then destroys each one still
    // registered under its id, in the order given: each given entity once, and none that an earlier
    // destroy of the call took along (its id may already be another thread's new entity). An
    // exception from a destroy leaves at once.
    void deleteEntities(const std::vector<Entity*>& entities);
    // Destroys every entity, chunk by chunk of ids on the worker pool, then empties the registry: the
    // next id is 1. An exception from one destroy ends that chunk only: it is logged at ERR and the
    // rest goes on.
    // The caller holds the core's entity write lock and has switched AvailableUpdate off.
    void destroyAllEntities();

    // What the last destroyAllEntities freed: the entities, and those of them that lay in the heap
    // of the process's first thread (see HalvoFile's load).
    struct DestroyedMemory
    {
        std::atomic<std::uint64_t> entities{0};
        std::atomic<std::uint64_t> inMainHeap{0};
    };
    const DestroyedMemory& getLastDestroyed() const { return lastDestroyed; }

    void setAvailableUpdate(bool on);
    bool isAvailableUpdate() const { return provider.isAvailableUpdate(); }
    // The id table, for the callers that switch AvailableUpdate around their work and rebuild the
    // free ids afterwards.
    Provider& getProvider() { return provider; }
    const Provider& getProvider() const { return provider; }

private:
    class Listing;

    HalvoCore& core;
    Provider provider;
    // Listings that read entities hold it for reading; a removal that finds one running, and the
    // destruction of every entity, take it for writing to wait for them.
    mutable Common::RWMutex listingLock;
    // The listings holding listingLock: a removal with none running takes no lock.
    mutable std::atomic<std::uint32_t> listings{0};
    DestroyedMemory lastDestroyed;
};

// The entity registered under the id in the calling thread's session, or null.
Entity* findEntityById(std::uint32_t id);

// While a thread's count is not 0 (negative included), the entities it registers are hidden.
void lockEntityRegistration();
void unlockEntityRegistration();

} // namespace Halvo::Core
