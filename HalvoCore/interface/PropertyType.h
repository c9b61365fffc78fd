#pragma once

#include <cstdint>

#include "HalvoCore/interface/Export.h"
#include "HalvoCore/interface/List.h"

namespace Halvo::CoreI {

// The value type of a property: one 32-bit number, built from and compared as that number.
class HVO_EXPORT PropertyType
{
public:
    // The 41 property value types, 0 to 40. The numbers 20 and 21 have no name, but they are valid
    // values like the others: where a name is printed, they print as their number ("20", "21").
    enum Value : std::int32_t
    {
        STRING = 0,
        STRINGLIST = 1,
        INTEGER = 2,
        BOUNDED_INTEGER = 3,
        UNSIGNED_INTEGER = 4,
        SHORT = 5,
        UNSIGNED_SHORT = 6,
        IDENTIFIER = 7,
        IDENTIFIERLIST = 8,
        BOOLEAN = 9,
        INHERITABLEBOOL = 10,
        REAL = 11,
        REALLIST = 12,
        COEFF = 13,
        PERCENT = 14,
        COLOR = 15,
        COLOR_ALPHA = 16,
        DATE = 17,
        ANGLE = 18,
        DISTANCE = 19,
        SOCKET_PROTOCOL = 22,
        POINT2 = 23,
        POINT3 = 24,
        AXIS3 = 25,
        VECTOR3 = 26,
        POINT3LIST = 27,
        POINT4 = 28,
        POINT4LIST = 29,
        MATRIX4 = 30,
        QUATERNION = 31,
        BOUNDS1D = 32,
        BOUNDS2D = 33,
        TEXTUREDEF = 34,
        COLORORTEXTURE = 35,
        COEFFORTEXTURE = 36,
        ENTITY = 37,
        FILEPATH = 38,
        ENUM = 39,
        UNKNOWN = 40,
    };

    PropertyType(std::int32_t value = UNKNOWN) : value(value) {}
    operator std::int32_t() const { return value; }

    // The printed name of the value ("STRING", "20", "UNKNOWN"); null for a number outside 0 to 40.
    const char* name() const;

private:
    std::int32_t value;
};

extern template class List<PropertyType>;

} // namespace Halvo::CoreI
