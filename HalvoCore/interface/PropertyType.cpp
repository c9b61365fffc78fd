/*
 * Turns a property type number into its printed name through a table indexed by that number.
 */
#include "HalvoCore/interface/PropertyType.h"

namespace Halvo::CoreI {

namespace {

// Indexed by value; the two unnamed values print as their number.
constexpr const char* kNames[] = {
    "STRING", "STRINGLIST", "INTEGER", "BOUNDED_INTEGER", "UNSIGNED_INTEGER", "SHORT", "UNSIGNED_SHORT",
    "IDENTIFIER", "IDENTIFIERLIST", "BOOLEAN", "INHERITABLEBOOL", "REAL", "REALLIST", "COEFF", "PERCENT",
    "COLOR", "COLOR_ALPHA", "DATE", "ANGLE", "DISTANCE", "20", "21", "SOCKET_PROTOCOL", "POINT2", "POINT3",
    "AXIS3", "VECTOR3", "POINT3LIST", "POINT4", "POINT4LIST", "MATRIX4", "QUATERNION", "BOUNDS1D",
    "BOUNDS2D", "TEXTUREDEF", "COLORORTEXTURE", "COEFFORTEXTURE", "ENTITY", "FILEPATH", "ENUM", "UNKNOWN",
};
// UNKNOWN is 40, so 41 names are required; this catches a missing entry but not two in the wrong
// order.
static_assert(sizeof(kNames) / sizeof(kNames[0]) == PropertyType::UNKNOWN + 1, "one name per value");

} // namespace

const char* PropertyType::name() const
{
    // The constructor accepts every 32-bit number, so -1 or 41 can arrive here and must not index
    // the table.
    if (value < 0 || value > UNKNOWN)
        return nullptr;
    return kNames[value];
}

} // namespace Halvo::CoreI
