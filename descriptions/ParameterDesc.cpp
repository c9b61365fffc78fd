/*
 * Answers attribute look-ups so that a parameter's own key hides the same key on its type; without
 * a type, the base class answers for missing keys.
 */
#include "descriptions/ParameterDesc.h"

#include "descriptions/TypeDesc.h"

namespace Halvo::Core {

ParameterDesc::ParameterDesc(std::string name, std::shared_ptr<TypeDesc> type, bool optional)
    : name(std::move(name)), optional(optional), type(std::move(type))
{
}

std::string ParameterDesc::getAttribute(const std::string& key) const
{
    if (const std::string* value = findOwnAttribute(key))
        return *value;
    if (type)
        return type->getAttribute(key);
    return AttributeDesc::getAttribute(key);
}

} // namespace Halvo::Core
