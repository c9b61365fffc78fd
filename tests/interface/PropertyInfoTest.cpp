/*
 * Checks the default state, constructor argument order and copy behaviour of the property records.
 * The first two tests read members directly, while the last compares whole records through their
 * rendered text. The tests share no state, so they can run in any order.
 */
#include "HalvoCore/interface/PropertyInfo.h"

#include <gtest/gtest.h>

#include "interface/Samples.h"

namespace Halvo::CoreI {
namespace {

using samples::render;
using samples::sampleList;

TEST(PropertyInfoTest, DefaultIsAnUnknownEditablePropertyNotSet)
{
    const PropertyInfo info;
    EXPECT_EQ(info.type, PropertyType::UNKNOWN);
    EXPECT_EQ(info.subType, 0);
    EXPECT_TRUE(info.editable);
    EXPECT_FALSE(info.user);
    EXPECT_FALSE(info.isSet);
    EXPECT_FALSE(info.delegated);
    EXPECT_EQ(info.delegatedOwnerEntity, 0u);
    // Going through pointers lets one loop check the members themselves rather than copies.
    for (const String* text : {&info.name, &info.value, &info.defaultValue, &info.group, &info.description})
        EXPECT_STREQ(text->c_str(), "");
}

TEST(PropertyInfoTest, MemberwiseConstructionKeepsTheOrderOfTheMembers)
{
    // Each argument differs from the default expected above, such as 51 against 0 and editable
    // false against true, so an ignored one fails.
    const PropertyInfo info("name", PropertyType::DATE, 51, "value", true, "default", false, true, true, 12u,
                            "group", "description");
    EXPECT_STREQ(info.name.c_str(), "name");
    EXPECT_EQ(info.type, PropertyType::DATE);
    EXPECT_EQ(info.subType, 51);
    EXPECT_STREQ(info.value.c_str(), "value");
    EXPECT_TRUE(info.user);
    EXPECT_STREQ(info.defaultValue.c_str(), "default");
    EXPECT_FALSE(info.editable);
    EXPECT_TRUE(info.isSet);
    EXPECT_TRUE(info.delegated);
    EXPECT_EQ(info.delegatedOwnerEntity, 12u);
    EXPECT_STREQ(info.group.c_str(), "group");
    EXPECT_STREQ(info.description.c_str(), "description");
}

TEST(PropertyInfoTest, EnumLabelsCopyDeeply)
{
    const EnumPropertyInfo empty;
    EXPECT_STREQ(empty.name.c_str(), "");
    EXPECT_EQ(empty.values.data, nullptr);
    EXPECT_EQ(empty.labels.data, nullptr);

    // Lengths need not agree: the record carries what it is given.
    auto source = std::make_unique<EnumPropertyInfo>("Colors", sampleList<int>(1), List<String>(1));
    source->labels.data[0] = "red";
    // Rendered while the source is alive, because it is gone by the time of the comparisons.
    const std::string expected = render(*source);
    EnumPropertyInfo copy(*source);
    EnumPropertyInfo assigned;
    // Covers assignment separately from the copy constructor used for copy.
    assigned = *source;
    // Destroyed before comparing, so copies that merely shared its storage would be left dangling.
    source.reset();
    EXPECT_EQ(render(copy), expected);
    EXPECT_EQ(render(assigned), expected);
}

} // namespace
} // namespace Halvo::CoreI
