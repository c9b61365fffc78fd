#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/property/PropertiesOwner.h"

namespace Halvo::Core {

class Entity;
class Serializer;

// A module of the kit loaded in a session: it owns entity types, module properties and session data.
// The virtual operations continue those of PropertiesOwner, in this order.
class Module : public PropertiesOwner
{
public:
    using EntitiesByType = std::map<std::uint32_t, std::set<Entity*>>;
    using EnumLabels = std::vector<std::pair<int, std::string>>;

    // The module's name.
    std::string getDisplayName() const override;
    Module* asModule() override;

    // A new entity of that type id, or null when the module does not make that type.
    virtual Entity* createEntity(std::uint32_t typeId);
    // Called for every loaded module after the entities of a load were read.
    virtual void afterDeserialize(Serializer& serializer);
    virtual std::string getName() const = 0;
    // The module's own session data.
    virtual void writeData(Serializer& serializer);
    virtual void readData(Serializer& serializer);
    virtual void beforeReset();
    virtual void afterReset();
    virtual void afterLoad(std::int32_t formatVersion);
    // Sees the entities about to be deleted, grouped by type id.
    virtual void beforeDeleteEntities(const EntitiesByType& entitiesByType);
    virtual std::vector<Module*> getDependencies();
    // The (value, label) pairs of an enumeration type code; empty when the module has none.
    virtual EnumLabels getEnumLabels(int enumType);
    // Kept in its place for modules built outside the core.
    virtual void reservedHook33();

    // The module's record: its name as a string, then its data.
    void writeTo(Serializer& serializer);
};

} // namespace Halvo::Core
