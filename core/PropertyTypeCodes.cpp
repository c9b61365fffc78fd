/*
 * Translates property type numbers between the internal codes and the public enumeration. Numbers
 * both sides share pass unchanged and the rest go through a table in each direction. Enumeration
 * codes lose their identity on the way back: they all import as 49.
 */
#include "core/PropertyTypeCodes.h"

namespace Halvo::Core {

namespace {

// Codes and types that carry the same number.
bool isSharedNumber(int value)
{
    return (value >= 0 && value <= 19) || (value >= 26 && value <= 37);
}

} // namespace

CoreI::PropertyType exportPropertyType(int code, int* subType)
{
    using Type = CoreI::PropertyType;
    if (isSharedNumber(code))
        return Type(code);
    switch (code) {
    case 24:
        return Type::POINT2;
    case 25:
        return Type::POINT3;
    case 42:
        return Type::FILEPATH;
    case 50:
        return Type::SOCKET_PROTOCOL;
    case 51:
        return Type::AXIS3;
    default:
        break;
    }
    // 50 and 51 were taken above, so 49 and everything from 52 up end here: code 60 gives ENUM
    // with 60 in subType, which no other path writes.
    if (code >= 49) {
        // An enumeration of the owning module: the code itself tells which.
        if (subType)
            *subType = code;
        return Type::ENUM;
    }
    return Type::UNKNOWN;
}

int importPropertyType(CoreI::PropertyType type)
{
    using Type = CoreI::PropertyType;
    const int value = type;
    if (isSharedNumber(value))
        return value;
    switch (value) {
    case Type::SOCKET_PROTOCOL:
        return 50;
    case Type::POINT2:
        return 24;
    case Type::POINT3:
        return 25;
    case Type::AXIS3:
        return 51;
    case Type::FILEPATH:
        return 42;
    case Type::ENUM:
        return 49;
    case Type::UNKNOWN:
        return 38;
    default:
        break;
    }
    return value > 40 ? 49 : 38;
}

} // namespace Halvo::Core
