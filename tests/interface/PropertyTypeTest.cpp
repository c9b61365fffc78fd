/*
 * Pins down PropertyType, a value class around a 32-bit number that code outside the library may
 * depend on. A table ties the numbers 0 to 40 to their constants and printed names, and further
 * tests cover numbers outside that range, comparison and the default value. A changed number or
 * name therefore fails here.
 */
#include "HalvoCore/interface/PropertyType.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace Halvo::CoreI {
namespace {

TEST(PropertyTypeTest, EveryValueHasItsNumberAndPrintedName)
{
    struct Case
    {
        PropertyType type;
        std::int32_t number;
        const char* name;
    };
    // The rows cover 0 to 40 without a gap. A new constant needs a row of its own, and renumbering
    // an existing one fails the number check.
    const Case cases[] = {
        {PropertyType::STRING, 0, "STRING"},
        {PropertyType::STRINGLIST, 1, "STRINGLIST"},
        {PropertyType::INTEGER, 2, "INTEGER"},
        {PropertyType::BOUNDED_INTEGER, 3, "BOUNDED_INTEGER"},
        {PropertyType::UNSIGNED_INTEGER, 4, "UNSIGNED_INTEGER"},
        {PropertyType::SHORT, 5, "SHORT"},
        {PropertyType::UNSIGNED_SHORT, 6, "UNSIGNED_SHORT"},
        {PropertyType::IDENTIFIER, 7, "IDENTIFIER"},
        {PropertyType::IDENTIFIERLIST, 8, "IDENTIFIERLIST"},
        {PropertyType::BOOLEAN, 9, "BOOLEAN"},
        {PropertyType::INHERITABLEBOOL, 10, "INHERITABLEBOOL"},
        {PropertyType::REAL, 11, "REAL"},
        {PropertyType::REALLIST, 12, "REALLIST"},
        {PropertyType::COEFF, 13, "COEFF"},
        {PropertyType::PERCENT, 14, "PERCENT"},
        {PropertyType::COLOR, 15, "COLOR"},
        {PropertyType::COLOR_ALPHA, 16, "COLOR_ALPHA"},
        {PropertyType::DATE, 17, "DATE"},
        {PropertyType::ANGLE, 18, "ANGLE"},
        {PropertyType::DISTANCE, 19, "DISTANCE"},
        {PropertyType(20), 20, "20"}, // unnamed, still valid: printed as the number
        {PropertyType(21), 21, "21"},
        {PropertyType::SOCKET_PROTOCOL, 22, "SOCKET_PROTOCOL"},
        {PropertyType::POINT2, 23, "POINT2"},
        {PropertyType::POINT3, 24, "POINT3"},
        {PropertyType::AXIS3, 25, "AXIS3"},
        {PropertyType::VECTOR3, 26, "VECTOR3"},
        {PropertyType::POINT3LIST, 27, "POINT3LIST"},
        {PropertyType::POINT4, 28, "POINT4"},
        {PropertyType::POINT4LIST, 29, "POINT4LIST"},
        {PropertyType::MATRIX4, 30, "MATRIX4"},
        {PropertyType::QUATERNION, 31, "QUATERNION"},
        {PropertyType::BOUNDS1D, 32, "BOUNDS1D"},
        {PropertyType::BOUNDS2D, 33, "BOUNDS2D"},
        {PropertyType::TEXTUREDEF, 34, "TEXTUREDEF"},
        {PropertyType::COLORORTEXTURE, 35, "COLORORTEXTURE"},
        {PropertyType::COEFFORTEXTURE, 36, "COEFFORTEXTURE"},
        {PropertyType::ENTITY, 37, "ENTITY"},
        {PropertyType::FILEPATH, 38, "FILEPATH"},
        {PropertyType::ENUM, 39, "ENUM"},
        {PropertyType::UNKNOWN, 40, "UNKNOWN"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.number);
        EXPECT_EQ(static_cast<std::int32_t>(test.type), test.number);
        // A null name is the answer for numbers outside the range, so each row must first prove
        // that it has a name before the text is compared.
        ASSERT_NE(test.type.name(), nullptr);
        EXPECT_STREQ(test.type.name(), test.name);
    }
}

TEST(PropertyTypeTest, NumbersOutsideTheValuesHaveNoName)
{
    // The samples are the number just below the range, the one just above UNKNOWN at 40, one
    // further out, and the largest 32-bit value.
    for (std::int32_t number : {-1, 41, 49, 2147483647}) {
        SCOPED_TRACE(number);
        const PropertyType type(number);
        EXPECT_EQ(static_cast<std::int32_t>(type), number); // kept as given
        EXPECT_EQ(type.name(), nullptr);
    }
}

// Equality goes by the number, whether the other side is a constant, a value built from a number
// or a plain integer. ENTITY is 37 and ENUM is 39, so those two differ. A default-constructed type
// equals UNKNOWN, not the zero value STRING.
TEST(PropertyTypeTest, ComparesAsItsNumber)
{
    const PropertyType entity = PropertyType::ENTITY;
    EXPECT_TRUE(entity == PropertyType(37));
    EXPECT_TRUE(entity == 37);
    EXPECT_FALSE(entity == PropertyType::ENUM);
    EXPECT_EQ(PropertyType(), PropertyType::UNKNOWN);
}

} // namespace
} // namespace Halvo::CoreI
