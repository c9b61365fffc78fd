/*
 * Checks the conversions between stored property type codes and the interface's property types,
 * with one table for each direction and then a sweep through both. Export turns a code into a type
 * and can report an enumeration's code through an optional pointer, while import turns a type into
 * a code. The two are not inverses for every input: code 20 exports as UNKNOWN, and UNKNOWN
 * imports as 38.
 */
#include "core/PropertyTypeCodes.h"

#include <gtest/gtest.h>

namespace Halvo::Core {
namespace {

using Type = CoreI::PropertyType;

TEST(PropertyTypeCodesTest, ExportsEveryCode)
{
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
        // The start value -7 is no code in the table, so an untouched sub type can be told from a
        // written one: code 49 must leave 49 here, code 0 must leave -7.
        int subType = -7;
        EXPECT_EQ(int(exportPropertyType(c.code, &subType)), c.type);
        EXPECT_EQ(subType, c.enumeration ? c.code : -7);
        EXPECT_EQ(int(exportPropertyType(c.code)), c.type);
    }
}

TEST(PropertyTypeCodesTest, ImportsEveryType)
{
    struct Case
    {
        // A plain int lets raw values such as -1 and INT32_MIN stand beside the enumerators; the
        // call casts them.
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
        // Types 20 and 21 both import as 38, so at most one of them could come back.
        if (type == 20 || type == 21)
            continue; // no code of their own
        SCOPED_TRACE(type);
        EXPECT_EQ(int(exportPropertyType(importPropertyType(Type(type)))), type);
    }
}

} // namespace
} // namespace Halvo::Core
