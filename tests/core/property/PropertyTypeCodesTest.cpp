/*
 * Pins the mapping between the numeric property codes and CoreI::PropertyType. exportPropertyType
 * turns a code into a type, and for enumerations also hands the code back as sub type;
 * importPropertyType turns a type into a code. Hand-picked cases come first, then a table with one
 * row per named code, and then sweeps over a range of numbers that use the table to tell named
 * from unnamed ones. A change to the mapping has to agree with both the cases and the table.
 */
#include "core/property/PropertyTypeCodes.h"

#include <gtest/gtest.h>

namespace Halvo::Core {
namespace {

using Type = CoreI::PropertyType;

TEST(PropertyTypeCodesTest, ExportsEveryCode)
{
    // Both edges of the ranges are covered: codes below 0, the gaps between named codes, and 52
    // and 1000, which count as enumerations like 49 itself. Codes 50 and 51 lie among the
    // enumerations but have types of their own.
    struct Case
    {
        int code;
        int type;
        bool enumeration; // the code is reported as the sub type
    } cases[] = {
        {0, Type::STRING, false},        {2, Type::INTEGER, false},    {9, Type::BOOLEAN, false},
        {17, Type::DATE, false},         {19, Type::DISTANCE, false},  {20, Type::UNKNOWN, false},
        {21, Type::UNKNOWN, false},      {22, Type::UNKNOWN, false},   {23, Type::UNKNOWN, false},
        {24, Type::POINT2, false},       {25, Type::POINT3, false},    {26, Type::VECTOR3, false},
        {37, Type::ENTITY, false},       {38, Type::UNKNOWN, false},   {39, Type::UNKNOWN, false},
        {40, Type::UNKNOWN, false},      {41, Type::UNKNOWN, false},   {42, Type::FILEPATH, false},
        {43, Type::UNKNOWN, false},      {48, Type::UNKNOWN, false},   {49, Type::ENUM, true},
        {50, Type::SOCKET_PROTOCOL, false}, {51, Type::AXIS3, false},  {52, Type::ENUM, true},
        {1000, Type::ENUM, true},        {-1, Type::UNKNOWN, false},   {INT32_MIN, Type::UNKNOWN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // -7 is a marker that no row expects as a sub type: if it is still there after the call,
        // the function did not write through the pointer.
        int subType = -7;
        EXPECT_EQ(int(exportPropertyType(c.code, &subType)), c.type);
        EXPECT_EQ(subType, c.enumeration ? c.code : -7);
        // The sub type pointer may be left out, even for an enumeration.
        EXPECT_EQ(int(exportPropertyType(c.code)), c.type);
    }
}

TEST(PropertyTypeCodesTest, ImportsEveryType)
{
    // The direction is not a plain inverse. Type 20 becomes code 38, type 41 and above become 49,
    // and negative numbers become 38, so several types share one code.
    struct Case
    {
        int type;
        int code;
    } cases[] = {
        {Type::STRING, 0},          {Type::INTEGER, 2},  {Type::DISTANCE, 19}, {20, 38},
        {21, 38},                   {Type::SOCKET_PROTOCOL, 50}, {Type::POINT2, 24}, {Type::POINT3, 25},
        {Type::AXIS3, 51},          {Type::VECTOR3, 26}, {Type::ENTITY, 37},   {Type::FILEPATH, 42},
        {Type::ENUM, 49},           {Type::UNKNOWN, 38}, {41, 49},             {1000, 49},
        {-1, 38},                   {INT32_MIN, 38},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(importPropertyType(Type(c.type)), c.code);
    }
}

TEST(PropertyTypeCodesTest, EveryNamedTypeComesBackThroughItsCode)
{
    for (int type = 0; type <= 40; ++type) {
        // Both import to 38, which exports as UNKNOWN, so the round trip cannot give 20 or 21
        // back.
        if (type == 20 || type == 21)
            continue; // no code of their own
        SCOPED_TRACE(type);
        EXPECT_EQ(int(exportPropertyType(importPropertyType(Type(type)))), type);
    }
}

// The codes are what session files hold: each one is pinned here by number, in both directions.
struct PinnedCode
{
    int code;
    int type;
    int constant; // the named constant for the code
};

// Codes 20 to 23, 39 to 41 and 43 to 48 have no row, as no named type belongs to them. Numbers are
// written out beside the constants on purpose: a renumbered constant then disagrees with its row
// instead of moving the expectation along.
const PinnedCode kPinnedCodes[] = {
    {0, Type::STRING, PropertyTypeCode::STRING},
    {1, Type::STRINGLIST, PropertyTypeCode::STRINGLIST},
    {2, Type::INTEGER, PropertyTypeCode::INTEGER},
    {3, Type::BOUNDED_INTEGER, PropertyTypeCode::BOUNDED_INTEGER},
    {4, Type::UNSIGNED_INTEGER, PropertyTypeCode::UNSIGNED_INTEGER},
    {5, Type::SHORT, PropertyTypeCode::SHORT},
    {6, Type::UNSIGNED_SHORT, PropertyTypeCode::UNSIGNED_SHORT},
    {7, Type::IDENTIFIER, PropertyTypeCode::IDENTIFIER},
    {8, Type::IDENTIFIERLIST, PropertyTypeCode::IDENTIFIERLIST},
    {9, Type::BOOLEAN, PropertyTypeCode::BOOLEAN},
    {10, Type::INHERITABLEBOOL, PropertyTypeCode::INHERITABLEBOOL},
    {11, Type::REAL, PropertyTypeCode::REAL},
    {12, Type::REALLIST, PropertyTypeCode::REALLIST},
    {13, Type::COEFF, PropertyTypeCode::COEFF},
    {14, Type::PERCENT, PropertyTypeCode::PERCENT},
    {15, Type::COLOR, PropertyTypeCode::COLOR},
    {16, Type::COLOR_ALPHA, PropertyTypeCode::COLOR_ALPHA},
    {17, Type::DATE, PropertyTypeCode::DATE},
    {18, Type::ANGLE, PropertyTypeCode::ANGLE},
    {19, Type::DISTANCE, PropertyTypeCode::DISTANCE},
    {24, Type::POINT2, PropertyTypeCode::POINT2},
    {25, Type::POINT3, PropertyTypeCode::POINT3},
    {26, Type::VECTOR3, PropertyTypeCode::VECTOR3},
    {27, Type::POINT3LIST, PropertyTypeCode::POINT3LIST},
    {28, Type::POINT4, PropertyTypeCode::POINT4},
    {29, Type::POINT4LIST, PropertyTypeCode::POINT4LIST},
    {30, Type::MATRIX4, PropertyTypeCode::MATRIX4},
    {31, Type::QUATERNION, PropertyTypeCode::QUATERNION},
    {32, Type::BOUNDS1D, PropertyTypeCode::BOUNDS1D},
    {33, Type::BOUNDS2D, PropertyTypeCode::BOUNDS2D},
    {34, Type::TEXTUREDEF, PropertyTypeCode::TEXTUREDEF},
    {35, Type::COLORORTEXTURE, PropertyTypeCode::COLORORTEXTURE},
    {36, Type::COEFFORTEXTURE, PropertyTypeCode::COEFFORTEXTURE},
    {37, Type::ENTITY, PropertyTypeCode::ENTITY},
    {38, Type::UNKNOWN, PropertyTypeCode::UNKNOWN},
    {42, Type::FILEPATH, PropertyTypeCode::FILEPATH},
    {49, Type::ENUM, PropertyTypeCode::ENUM},
    {50, Type::SOCKET_PROTOCOL, PropertyTypeCode::SOCKET_PROTOCOL},
    {51, Type::AXIS3, PropertyTypeCode::AXIS3},
};

TEST(PropertyTypeCodesTest, EveryNamedTypeKeepsItsCodeBothWays)
{
    for (const PinnedCode& pin : kPinnedCodes) {
        SCOPED_TRACE(pin.code);
        // Compares the constant with the written number, apart from the two functions, so a
        // constant that drifts shows up even if the functions still agree with each other.
        EXPECT_EQ(pin.constant, pin.code);
        EXPECT_EQ(importPropertyType(Type(pin.type)), pin.code);
        int subType = -7;
        EXPECT_EQ(int(exportPropertyType(pin.code, &subType)), pin.type);
        // Only the row for 49 reports a sub type, which is the code itself; the other named types
        // leave the marker alone.
        EXPECT_EQ(subType, pin.type == Type::ENUM ? pin.code : -7);
    }
}

TEST(PropertyTypeCodesTest, CodesOutsideThePinnedOnesAreUnknownOrEnumerations)
{
    // A stray code that maps to a named type would turn up here.
    for (int code = -3; code <= 120; ++code) {
        bool pinned = false;
        for (const PinnedCode& pin : kPinnedCodes)
            pinned = pinned || pin.code == code;
        if (pinned)
            continue;
        SCOPED_TRACE(code);
        // 49, 50 and 51 are pinned and were skipped above, so this is true from 52 on. Code 52
        // must give ENUM with sub type 52, while 45 must give UNKNOWN and leave -7.
        const bool enumeration = code >= 49;
        int subType = -7;
        EXPECT_EQ(int(exportPropertyType(code, &subType)), enumeration ? int(Type::ENUM) : int(Type::UNKNOWN));
        EXPECT_EQ(subType, enumeration ? code : -7);
    }
}

TEST(PropertyTypeCodesTest, EveryTypeNumberImportsToAPinnedCode)
{
    // The unnamed 20 and 21, and numbers past the named types, take the codes they always had.
    for (int type = -3; type <= 120; ++type) {
        SCOPED_TRACE(type);
        // This is the answer for a type without a row: -1, 20 and 21 give 38, and 41 gives 49. The
        // loop below then replaces it for named types, so it has to come second.
        int expected = type < 0 || type == 20 || type == 21 ? 38 : 49;
        for (const PinnedCode& pin : kPinnedCodes)
            if (pin.type == type)
                expected = pin.code;
        EXPECT_EQ(importPropertyType(Type(type)), expected);
    }
}

} // namespace
} // namespace Halvo::Core
