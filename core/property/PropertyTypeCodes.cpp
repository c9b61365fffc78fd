/*
 * Translates property types between the internal codes and the interface's numbering. Both
 * directions are array lookups, and the arrays are filled at compile time from one list of pairs,
 * so a new row in PropertyTypeCodes.def reaches both. The static assertions stop the build when
 * rows clash or a type is left out. Going out and back loses an enumeration's own number: it
 * leaves through subType, while importPropertyType takes only the type and answers ENUM.
 */
#include "core/property/PropertyTypeCodes.h"

#include <array>
#include <cstddef>

#include "core/property/PropertyContainer.h"

namespace Halvo::Core {

namespace {

using Type = CoreI::PropertyType;

struct CodeAndType
{
    std::int32_t code;
    Type::Value type;
};

constexpr CodeAndType kCodesAndTypes[] = {
#define HVO_PROPERTY_TYPE_CODE(Name, code) {PropertyTypeCode::Name, Type::Name},
#include "core/property/PropertyTypeCodes.def"
#undef HVO_PROPERTY_TYPE_CODE
};

// Relies on UNKNOWN being the highest named type, because the array indexed by type has this size.
constexpr std::size_t kTypeCount = std::size_t(Type::UNKNOWN) + 1;

constexpr std::size_t codeCount()
{
    std::int32_t highest = 0;
    for (const CodeAndType& row : kCodesAndTypes)
        highest = row.code > highest ? row.code : highest;
    return std::size_t(highest) + 1;
}

// A lookup in one direction must not depend on which of two rows it meets first.
constexpr bool eachCodeAndTypeOnce()
{
    constexpr std::size_t count = std::size(kCodesAndTypes);
    for (std::size_t i = 0; i < count; ++i) {
        // Codes are used as array indices, so a negative one must not get into the table.
        if (kCodesAndTypes[i].code < 0)
            return false;
        for (std::size_t j = i + 1; j < count; ++j)
            if (kCodesAndTypes[i].code == kCodesAndTypes[j].code || kCodesAndTypes[i].type == kCodesAndTypes[j].type)
                return false;
    }
    return true;
}

static_assert(eachCodeAndTypeOnce(), "a code or a type appears twice in PropertyTypeCodes.def");
// With duplicates ruled out above, the count alone proves completeness; the 2 stands for the
// unnamed types 20 and 21.
static_assert(std::size(kCodesAndTypes) == kTypeCount - 2, "every named type needs a code");
static_assert(codeCount() > PropertyTypeCode::ENUM, "the codes past the table are enumerations");
static_assert(PropertyTypeCode::UNKNOWN == kUnknownPropertyType, "the empty container's code is unknown");

constexpr std::array<std::int32_t, kTypeCount> makeCodeOfType()
{
    std::array<std::int32_t, kTypeCount> codes{};
    for (std::size_t type = 0; type < kTypeCount; ++type)
        codes[type] = PropertyTypeCode::UNKNOWN; // the unnamed 20 and 21
    for (const CodeAndType& row : kCodesAndTypes)
        codes[std::size_t(row.type)] = row.code;
    return codes;
}

constexpr std::array<Type::Value, codeCount()> makeTypeOfCode()
{
    std::array<Type::Value, codeCount()> types{};
    // Fills the gaps between the rows first. The rows must come second, since SOCKET_PROTOCOL and
    // AXIS3 lie above ENUM and have to replace the filler.
    for (std::size_t code = 0; code < types.size(); ++code)
        types[code] = code >= std::size_t(PropertyTypeCode::ENUM) ? Type::ENUM : Type::UNKNOWN;
    for (const CodeAndType& row : kCodesAndTypes)
        types[std::size_t(row.code)] = row.type;
    return types;
}

constexpr std::array<std::int32_t, kTypeCount> kCodeOfType = makeCodeOfType();
constexpr std::array<Type::Value, codeCount()> kTypeOfCode = makeTypeOfCode();

} // namespace

CoreI::PropertyType exportPropertyType(int code, int* subType)
{
    if (code < 0)
        return Type::UNKNOWN;
    const Type::Value type = std::size_t(code) < kTypeOfCode.size() ? kTypeOfCode[std::size_t(code)] : Type::ENUM;
    if (type == Type::ENUM && subType) {
        // An enumeration of the owning module: the code itself tells which.
        *subType = code;
    }
    return type;
}

int importPropertyType(CoreI::PropertyType type)
{
    const std::int32_t value = type;
    if (value < 0)
        return PropertyTypeCode::UNKNOWN;
    if (std::size_t(value) < kCodeOfType.size())
        return kCodeOfType[std::size_t(value)];
    // Numbers past the named types have always been taken for enumerations.
    return PropertyTypeCode::ENUM;
}

} // namespace Halvo::Core
