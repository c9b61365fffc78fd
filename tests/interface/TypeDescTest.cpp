/*
 * Checks the data structures that describe a type: the kind numbers, the default values, deep
 * copying and the order of constructor arguments. A TypeDesc carries a kind in type and a
 * TypeDescDef holding seven alternatives side by side, with typeIndex telling which one applies.
 * The two numbers are counted differently, so the tests set and compare them separately.
 */
#include "HalvoCore/interface/TypeDesc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "interface/Samples.h"

namespace Halvo::CoreI {
namespace {

using samples::render;
using samples::sample;
using samples::sampleList;

// Structures are 5 and arrays 6 here, while the definition lists the array before the structure. A
// cast between kind and typeIndex would therefore mix up these two.
TEST(TypeDescTest, KindNumbersCountStructuresBeforeArrays)
{
    struct Case
    {
        TypeDescType kind;
        std::int32_t number;
    };
    const Case cases[] = {
        {TypeDescType::UNKNOWN, 0}, {TypeDescType::BASE, 1},   {TypeDescType::ALIAS, 2},
        {TypeDescType::ENUM, 3},    {TypeDescType::LIST, 4},   {TypeDescType::STRUCT, 5},
        {TypeDescType::ARRAY, 6},   {TypeDescType::SELECT, 7}, {TypeDescType::FUNCPTR, 8},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.number);
        EXPECT_EQ(static_cast<std::int32_t>(test.kind), test.number);
    }
}

// Index 0 selects none of the alternatives, and they must still be readable: empty texts, null
// data and zero counts.
TEST(TypeDescTest, DefaultIsUnknownWithEveryAlternativeEmpty)
{
    const TypeDesc desc;
    EXPECT_EQ(desc.type, 0);
    EXPECT_STREQ(desc.name.c_str(), "");
    EXPECT_STREQ(desc.module.c_str(), "");
    EXPECT_STREQ(desc.description.c_str(), "");
    const TypeDescDef& definition = desc.definition;
    EXPECT_EQ(definition.typeIndex, 0);
    EXPECT_STREQ(definition.aliasType.alias.c_str(), "");
    EXPECT_EQ(definition.enumType.values.data, nullptr);
    EXPECT_EQ(definition.enumType.labels.count, 0u);
    EXPECT_STREQ(definition.enumType.valueType.c_str(), "");
    EXPECT_STREQ(definition.listType.listType.c_str(), "");
    EXPECT_STREQ(definition.arrayType.arrayType.c_str(), "");
    EXPECT_EQ(definition.arrayType.size, 0);
    EXPECT_EQ(definition.structType.fields.count, 0u);
    EXPECT_EQ(definition.selectType.types.count, 0u);
}

TEST(TypeDescTest, CopyCarriesAllSevenAlternativesWhateverTheIndex)
{
    // An alias type whose other alternatives also hold something: none may be dropped.
    auto source = std::make_unique<TypeDesc>(sample<TypeDesc>(1));
    // Kind and index are both 2 for an alias, the numberings agreeing up to the list.
    source->type = static_cast<int>(TypeDescType::ALIAS);
    source->definition.typeIndex = 2;
    // Rendered now, because the source is destroyed before the comparison.
    const std::string expected = render(*source);

    const TypeDesc copy(*source);
    TypeDesc assigned;
    assigned = *source;
    // Copies that shared buffers with the source would be left pointing at freed memory from here
    // on.
    source.reset();

    EXPECT_EQ(render(copy), expected);
    EXPECT_EQ(render(assigned), expected);
    // Fixed figures show that the alternatives not selected really held something; two equal
    // renderings alone would also match if the sample were empty.
    EXPECT_EQ(copy.definition.arrayType.size, 4);
    EXPECT_EQ(copy.definition.structType.fields.count, 2u);
    EXPECT_EQ(copy.definition.selectType.types.count, 2u);
    EXPECT_EQ(copy.definition.enumType.values.count, 2u);
}

TEST(TypeDescTest, MemberwiseConstructionKeepsTheOrderOfTheMembers)
{
    // Each argument is a different word, so two members of the same text type that were swapped
    // would show up at once.
    const Field field("name", "type", "module", "default", "description", "disable", sampleList<StringPair>(1));
    EXPECT_STREQ(field.name.c_str(), "name");
    EXPECT_STREQ(field.type.c_str(), "type");
    EXPECT_STREQ(field.module.c_str(), "module");
    EXPECT_STREQ(field.defaultValue.c_str(), "default");
    EXPECT_STREQ(field.description.c_str(), "description");
    EXPECT_STREQ(field.disableValue.c_str(), "disable");
    EXPECT_EQ(render(field.predefinedValues), render(sampleList<StringPair>(1)));

    const SelType alternative("name", "type", "default", "description");
    EXPECT_STREQ(alternative.name.c_str(), "name");
    EXPECT_STREQ(alternative.type.c_str(), "type");
    EXPECT_STREQ(alternative.defaultValue.c_str(), "default");
    EXPECT_STREQ(alternative.description.c_str(), "description");

    // An array has kind 6 but index 5, being the fifth alternative in the argument list. The other
    // six are left at their defaults.
    const TypeDesc desc("name", "module", static_cast<int>(TypeDescType::ARRAY), "description",
                        TypeDescDef(5, BaseTypeDesc(), AliasTypeDesc(), EnumTypeDesc(), ListTypeDesc(),
                                    ArrayTypeDesc("int", 3), StructTypeDesc(), SelectTypeDesc()));
    EXPECT_STREQ(desc.name.c_str(), "name");
    EXPECT_STREQ(desc.module.c_str(), "module");
    EXPECT_EQ(desc.type, 6);
    EXPECT_STREQ(desc.description.c_str(), "description");
    EXPECT_EQ(desc.definition.typeIndex, 5);
    EXPECT_STREQ(desc.definition.arrayType.arrayType.c_str(), "int");
    EXPECT_EQ(desc.definition.arrayType.size, 3);
}

} // namespace
} // namespace Halvo::CoreI
