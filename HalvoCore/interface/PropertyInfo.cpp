/*
 * Builds the records that report properties and the labels of enumerated types; the filling
 * constructors store their arguments unchecked.
 */
#include "HalvoCore/interface/PropertyInfo.h"

#include "HalvoCore/interface/RecordCopy.inc"

namespace Halvo::CoreI {

// Starts as an editable property of type UNKNOWN with the other flags false.
PropertyInfo::PropertyInfo() = default;
PropertyInfo::PropertyInfo(String name, PropertyType type, int subType, String value, bool user, String defaultValue,
                           bool editable, bool isSet, bool delegated, unsigned delegatedOwnerEntity, String group,
                           String description)
    : name(name), type(type), subType(subType), value(value), user(user), defaultValue(defaultValue),
      editable(editable), isSet(isSet), delegated(delegated), delegatedOwnerEntity(delegatedOwnerEntity),
      group(group), description(description)
{
}
HVO_DEFINE_RECORD_COPY(PropertyInfo);

EnumPropertyInfo::EnumPropertyInfo() = default;
// Label i belongs to value i; lists of unequal length are not rejected here.
EnumPropertyInfo::EnumPropertyInfo(String name, List<int> values, List<String> labels)
    : name(name), values(values), labels(labels)
{
}
HVO_DEFINE_RECORD_COPY(EnumPropertyInfo);

} // namespace Halvo::CoreI
