#pragma once

#include "HalvoCore/interface/Export.h"
#include "HalvoCore/interface/List.h"
#include "HalvoCore/interface/PropertyType.h"
#include "HalvoCore/interface/String.h"

// What the interface reports of properties. Plain data whose members follow the fields of the wire
// message of the same name, in order; copies are deep and member by member.

namespace Halvo::CoreI {

// One property of an entity or a module, with its current state.
struct HVO_EXPORT PropertyInfo
{
    PropertyInfo();
    PropertyInfo(String name, PropertyType type, int subType, String value, bool user, String defaultValue,
                 bool editable, bool isSet, bool delegated, unsigned delegatedOwnerEntity, String group,
                 String description);
    PropertyInfo(const PropertyInfo& other);
    PropertyInfo& operator=(const PropertyInfo& other);
    ~PropertyInfo();

    String name;
    PropertyType type = PropertyType::UNKNOWN;
    int subType = 0;
    String value; // the current value as text
    bool user = false; // a user-defined property
    String defaultValue;
    bool editable = true;
    bool isSet = false;
    bool delegated = false;
    unsigned delegatedOwnerEntity = 0; // an entity id
    String group;
    String description;
};

extern template class List<PropertyInfo>;
extern template class List<List<PropertyInfo>>;

// The labels of an enumerated property type.
struct HVO_EXPORT EnumPropertyInfo
{
    EnumPropertyInfo();
    EnumPropertyInfo(String name, List<int> values, List<String> labels);
    EnumPropertyInfo(const EnumPropertyInfo& other);
    EnumPropertyInfo& operator=(const EnumPropertyInfo& other);
    ~EnumPropertyInfo();

    String name;
    List<int> values;
    List<String> labels; // same order as values
};

} // namespace Halvo::CoreI
