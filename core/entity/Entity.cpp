#include "core/entity/Entity.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/entity/Serializer.h"

namespace Halvo::Core {

namespace {

// Orders entities by id; two entities that both have id 0 are told apart by address.
struct ByEntityId
{
    bool operator()(const Entity* left, const Entity* right) const
    {
        const std::uint32_t leftId = left->getId();
        const std::uint32_t rightId = right->getId();
        if (leftId != rightId)
            return leftId < rightId;
        return leftId == 0 && left < right;
    }
};

// The collector of one saveTo with references: the entities met so far and those not written yet.
class EntityToSave : public Serializer::EntityPtrCallback
{
public:
    explicit EntityToSave(Entity* first) { met.insert(first); }

    void operator()(Entity* entity) override
    {
        if (entity && met.insert(entity).second)
            toWrite.push_back(entity);
    }

    std::vector<Entity*> takeToWrite() { return std::exchange(toWrite, {}); }

private:
    std::set<const Entity*, ByEntityId> met;
    std::vector<Entity*> toWrite;
};

// Puts the collector in place for the scope and takes it away again on every way out.
class CollectorScope
{
public:
    CollectorScope(Serializer& serializer, Serializer::EntityPtrCallback* collector)
        : serializer(serializer), previous(serializer.collector)
    {
        serializer.collector = collector;
    }
    CollectorScope(const CollectorScope&) = delete;
    CollectorScope& operator=(const CollectorScope&) = delete;
    ~CollectorScope() { serializer.collector = previous; }

private:
    Serializer& serializer;
    Serializer::EntityPtrCallback* const previous;
};

} // namespace

Entity::~Entity() = default;

Entity* Entity::asEntity()
{
    return this;
}

void Entity::saveTo(Serializer& serializer, bool withReferences, const SaveFilter& filter)
{
    if (!withReferences) {
        serializer.writeUInt32(getType());
        write(serializer);
        return;
    }
    EntityToSave collected(this);
    CollectorScope scope(serializer, &collected);
    serializer.writeUInt32(getType());
    write(serializer);
    static const SaveFilter acceptAll = [](const Entity*) { return true; };
    for (std::vector<Entity*> round = collected.takeToWrite(); !round.empty(); round = collected.takeToWrite()) {
        for (Entity* entity : round) {
            if (filter(entity))
                entity->saveTo(serializer, false, acceptAll);
        }
    }
}

Entity* Entity::clone(Entity* entity)
{
    if (!entity)
        return nullptr;
    CloneMap copies;
    return entity->clone(copies);
}

} // namespace Halvo::Core
