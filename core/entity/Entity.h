#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "core/property/PropertiesOwner.h"

namespace Halvo::Core {

class Serializer;

// What an entity's destruction is asked to do. The entity type gives each flag its meaning; the
// registry relies on one thing: an entity destroyed with unregister set has emptied its registry
// entry (DataBase::removeEntity) when destroy returns.
struct DestroyFlags
{
    // Report the deletion to the undo history (UndoRedoManager::recordDeletedEntity).
    bool recordUndo;
    // Remove the entity's registry entry.
    bool unregister;
    // Free the entity.
    bool release;
};

// Destroying every entity at once: the registry empties itself afterwards.
constexpr DestroyFlags kDestroyAllFlags{false, false, true};
// Deleting chosen entities.
constexpr DestroyFlags kDeleteFlags{true, true, true};

// A registered object of the session, defined by the module that owns its type. The virtual
// operations continue those of PropertiesOwner, in this order.
class Entity : public PropertiesOwner
{
public:
    // Copies made by clone: each source entity and its copy.
    using CloneMap = std::map<const Entity*, Entity*>;
    // Which referenced entities saveTo writes along.
    using SaveFilter = std::function<bool(const Entity*)>;

    Entity() = default;
    // A copy starts unregistered: it has no id of its own yet.
    Entity(const Entity& other) : PropertiesOwner(other) {}
    Entity& operator=(const Entity&) = delete;
    ~Entity() override;

    Entity* asEntity() override;

    // The entity's type id.
    virtual std::uint32_t getType() const = 0;
    // Whether the entity counts as being of the type.
    virtual bool isA(std::uint32_t type) const = 0;
    // The entity's own data.
    virtual void write(Serializer& serializer) = 0;
    virtual void read(Serializer& serializer) = 0;
    // Told after user properties were added or removed.
    virtual void propertyListChanged() = 0;
    // A copy of the entity; copies records every entity copied along, this one included.
    virtual Entity* clone(CloneMap& copies) = 0;
    virtual void destroy(const DestroyFlags& flags) = 0;
    virtual std::string getTypeName() const = 0;

    // Writes the entity's record: its type id, then its own data. withReferences also writes every
    // entity it references, directly or not, that the filter accepts: each once, in breadth-first
    // order of discovery, as its own record; the filter must then be callable (an empty one raises
    // std::bad_function_call).
    void saveTo(Serializer& serializer, bool withReferences, const SaveFilter& filter = SaveFilter());

    // The copy that the entity's clone operation makes, with the entities it copies along.
    static Entity* clone(Entity* entity);

    // The registry id, 0 until the entity is registered. Read without a lock by other threads.
    std::uint32_t getId() const { return id.load(std::memory_order_acquire); }
    void setId(std::uint32_t value) { id.store(value, std::memory_order_release); }

private:
    std::atomic<std::uint32_t> id{0};
};

} // namespace Halvo::Core
