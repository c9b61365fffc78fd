#pragma once

#include <cstdint>

#include "HalvoCore/interface/PropertyType.h"

namespace Halvo::Core {

// The internal property type codes, the numbers session files store; PropertyTypeCodes.def lists them.
namespace PropertyTypeCode {
enum Value : std::int32_t
{
#define HVO_PROPERTY_TYPE_CODE(Name, code) Name = code,
#include "core/property/PropertyTypeCodes.def"
#undef HVO_PROPERTY_TYPE_CODE
};
} // namespace PropertyTypeCode

// The interface's PropertyType of an internal property type code. For an enumeration code (ENUM and
// above, other than SOCKET_PROTOCOL and AXIS3) the result is ENUM and the code itself is stored in
// *subType when given; *subType is left alone otherwise.
CoreI::PropertyType exportPropertyType(int code, int* subType = nullptr);

// The internal property type code of an interface PropertyType.
int importPropertyType(CoreI::PropertyType type);

} // namespace Halvo::Core
