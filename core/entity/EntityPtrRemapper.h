#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "common/thread/Mutex.h"
#include "core/entity/Serializer.h"

namespace Halvo::Core {

class Entity;

// One per read of stored entities (a session file, an undo state): registers each entity read and
// answers the callbacks waiting for the entity that a stored id stands for. Shared by the parallel
// reading jobs of one read. The state of a stored id (its waiting callbacks, its new id) lives in
// one of a few shards chosen by the id, each guarded by its own mutex, so registration and
// resolution are atomic per entity while the jobs seldom wait for each other. Callbacks are called
// under their shard's mutex, on the thread that registers the entity they wait for (or that runs
// resolveAll, which holds every shard).
class EntityPtrRemapper
{
public:
    // remapIds: every entity gets a new id (else it keeps its stored id). deferResolution: waiting
    // callbacks are answered by resolveAll only (else as soon as their entity is there).
    explicit EntityPtrRemapper(bool remapIds = false, bool deferResolution = false);
    EntityPtrRemapper(const EntityPtrRemapper&) = delete;
    EntityPtrRemapper& operator=(const EntityPtrRemapper&) = delete;
    // Deletes the callbacks still waiting, uncalled.
    ~EntityPtrRemapper();

    // Enters the entity in the calling thread's session registry: with remapIds under a new public
    // id, stored in the entity and mapped from the stored one; else under the id it holds (the
    // registry's AvailableUpdate must be off). Then, unless resolution is deferred, answers and
    // deletes the callbacks waiting for the stored id. Raises, entering nothing, for a kept id that
    // is 0 ("invalid entity identifier 0") or that another entity has already ("entity identifier %u
    // is already in use"): a registry slot is never overwritten.
    void registerEntity(Entity* entity);
    // Takes a callback waiting for the entity of the stored id. Unless resolution is deferred, an
    // entity already registered under it by this remapper (or, keeping ids, found in the registry)
    // answers at once and the callback is deleted; otherwise it waits.
    void addWaiting(std::uint32_t storedId, std::unique_ptr<Serializer::EntityPtrCallback> callback);
    // For every waiting id in increasing order: the entity now registered under it (through the id
    // map with remapIds; ids never mapped are skipped) answers its callbacks. Every callback is
    // deleted, answered or not; resolution is immediate from now on.
    void resolveAll();
    // Logs "unassigned: addr:%p id:%u usedCount:%u\n" at DBG for each waiting callback whose
    // isPending() holds, and returns their number.
    std::uint32_t dump();

    bool isDeferResolution() const;
    // The callbacks waiting, all ids.
    std::size_t getWaitingCount() const;
    // The new id given for a stored id with remapIds, or 0.
    std::uint32_t getMappedId(std::uint32_t storedId) const;

private:
    using Waiting = std::vector<std::unique_ptr<Serializer::EntityPtrCallback>>;

    // The state of the stored ids whose low bits name it.
    struct Shard
    {
        mutable Common::Mutex mutex;
        std::map<std::uint32_t, Waiting> pending;
        std::map<std::uint32_t, std::uint32_t> idMap;
    };
    static constexpr std::size_t kShardCount = 32;

    // Takes every shard's mutex, in shard order, for the calls that look at all ids.
    class AllShards;

    Shard& shardOf(std::uint32_t storedId) { return shards[storedId % kShardCount]; }
    const Shard& shardOf(std::uint32_t storedId) const { return shards[storedId % kShardCount]; }
    // Under the shard's mutex: the entity that the stored id stands for now, or null.
    Entity* findStored(const Shard& shard, std::uint32_t storedId) const;
    // Under every shard's mutex: the waiting lists of all shards in increasing id order.
    std::vector<std::pair<std::uint32_t, Waiting*>> allWaiting();
    // Calls and deletes each callback with the entity; a failing callback is logged and the rest go on.
    static void answer(Waiting& callbacks, Entity* entity);

    std::array<Shard, kShardCount> shards;
    const bool remapIds;
    // Written by resolveAll under every shard's mutex, read under one.
    std::atomic<bool> deferResolution;
};

} // namespace Halvo::Core
