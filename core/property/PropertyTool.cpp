/*
 * Supplies the default behaviour of a property tool and builds the descriptors of declared
 * properties. A descriptor carries the tool along with the value address, so later reads and
 * writes through it come back to that tool.
 */
#include "core/property/PropertyTool.h"

#include "core/property/PropertyDeclaration.h"

namespace Halvo::Core {

bool _PropertyTool::reservedQuery4(void*, bool)
{
    return false;
}

// Without an override a property counts as set at all times, and the matching unsetValue below
// leaves its value alone.
bool _PropertyTool::isSet(void*, bool)
{
    return true;
}

void _PropertyTool::unsetValue(void*, bool) {}

void _PropertyTool::afterValueSet(void*, bool) {}

PropertiesOwner* _PropertyTool::getOwner(PropertiesOwner* owner, void*, bool)
{
    return owner;
}

_PropertyTool::~_PropertyTool() = default;

PropertyContainer _PropertyTool::describeDeclared(PropertiesOwner* owner, void* value, bool isVirtual,
                                                  const DeclaredPropertyInfo& info)
{
    // The virtual object builds its own descriptor, so info goes unused on this path.
    if (isVirtual)
        return VirtualProperty::fromStorage(value)->describe(owner);
    if (!owner)
        return PropertyContainer();
    return PropertyContainer(owner, value, info.name, info.type, 0, info.editable, info.description,
                             false, false, this, std::string(), info.defaultValue);
}

PropertyContainer describeVirtualForm(PropertiesOwner* owner, VirtualProperty* property, _PropertyTool* tool,
                                      const DeclaredPropertyInfo& info)
{
    // Takes the address from storage(), the form that fromStorage can cast back.
    return PropertyContainer(owner, property->storage(), info.name, info.type, 0, info.editable,
                             info.description, false, true, tool, std::string(), info.defaultValue);
}

} // namespace Halvo::Core
