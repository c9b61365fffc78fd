/*
 * Keeps attributes in the object's own map, where a missing key is null to derived classes and an
 * exception to callers of the base lookup.
 */
#include "descriptions/AttributeDesc.h"

#include "common/Exception.h"

namespace Halvo::Core {

std::string AttributeDesc::getAttribute(const std::string& key) const
{
    if (const std::string* value = findOwnAttribute(key))
        return *value;
    throw Exception("Attribute '%s' not found", "", "", 0, key.c_str());
}

void AttributeDesc::setAttribute(const std::string& key, const std::string& value)
{
    attributes[key] = value;
}

const std::string* AttributeDesc::findOwnAttribute(const std::string& key) const
{
    const auto found = attributes.find(key);
    // The pointer refers into the map, so it must not outlive the entry.
    return found == attributes.end() ? nullptr : &found->second;
}

} // namespace Halvo::Core
