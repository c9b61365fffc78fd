/*
 * Gives the optional module hooks defaults that do nothing or return null or empty, so a concrete
 * module overrides just those it needs.
 */
#include "core/session/Module.h"

#include "core/entity/Serializer.h"

namespace Halvo::Core {

// The call is virtual, so the display name follows the concrete module's getName.
std::string Module::getDisplayName() const
{
    return getName();
}

Module* Module::asModule()
{
    return this;
}

Entity* Module::createEntity(std::uint32_t)
{
    return nullptr;
}

void Module::afterDeserialize(Serializer&) {}

void Module::writeData(Serializer&) {}

void Module::readData(Serializer&) {}

void Module::beforeReset() {}

void Module::afterReset() {}

void Module::afterLoad(std::int32_t) {}

void Module::beforeDeleteEntities(const EntitiesByType&) {}

std::vector<Module*> Module::getDependencies()
{
    return {};
}

Module::EnumLabels Module::getEnumLabels(int)
{
    return {};
}

void Module::reservedHook33() {}

// A module that keeps the default writeData yields a record holding its name alone.
void Module::writeTo(Serializer& serializer)
{
    serializer.writeString(getName());
    writeData(serializer);
}

} // namespace Halvo::Core
