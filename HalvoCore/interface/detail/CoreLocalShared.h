#pragma once

#include <string>
#include <vector>

#include "HalvoCore/interface/List.h"
#include "HalvoCore/interface/PropertyInfo.h"
#include "HalvoCore/interface/String.h"

namespace Halvo::Core {

class Entity;
class PropertiesOwner;
class PropertyContainer;

// Helpers shared by the in-process entity and property bodies; all work in the calling thread's
// session and take no lock of their own.

// The entity registered under the id, hidden ones included, or null (0 and deleted ids).
Entity* findEntity(unsigned id);
// One look-up per id in order; a missing entity stays as null when keepMissing, else is left out.
std::vector<Entity*> collectEntities(const CoreI::List<unsigned>& ids, bool keepMissing);

// Texts of the quoted codes (STRING, FILEPATH and the untyped text code) cross the interface unquoted.
bool isQuotedCode(int code);

std::string getOwnerProperty(PropertiesOwner& owner, const std::string& name);
std::string setOwnerProperty(PropertiesOwner& owner, const std::string& name, const std::string& value);
bool ownerHasProperty(PropertiesOwner& owner, const std::string& name);
CoreI::PropertyInfo makePropertyInfo(const PropertyContainer& container);
std::string restoreOwnerPropertyDefault(PropertiesOwner& owner, const std::string& name);

} // namespace Halvo::Core
