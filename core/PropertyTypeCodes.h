#pragma once

#include "HalvoCore/interface/PropertyType.h"

namespace Halvo::Core {

// The interface's PropertyType of an internal property type code. For an enumeration code (49 and
// above, other than 50 and 51) the result is ENUM and the code itself is stored in *subType when
// given; *subType is left alone otherwise.
CoreI::PropertyType exportPropertyType(int code, int* subType = nullptr);

// The internal property type code of an interface PropertyType.
int importPropertyType(CoreI::PropertyType type);

} // namespace Halvo::Core
