/*
 * Checks the conversions between interface values and protocol-buffer messages directly, with no
 * server or session involved. Functions named to... are given interface values and those named
 * from... wire values; a value outside the accepted set must raise an interface exception, whose
 * message interfaceMessageOf captures. The cases cover enum ranges, text with embedded NULs,
 * lists, records with unset fields and definitions with several alternatives present.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "remote/WireConversions.h"
#include "support/InterfaceText.h"

namespace Halvo::Core::Wire {
namespace {

using Testing::interfaceMessageOf;
using Testing::kNothingRaised;

// The two Verbose numberings differ in one place: interface 5 is wire 3, and back. So 3 is refused
// in one direction and accepted in the other. For PropertyType the cases sit on both edges of the
// range: 0 and 40 pass unchanged, -1 and 41 are refused.
TEST(WireConversionsTest, EnumsMapOnlyTheirAcceptedValues)
{
    struct Case
    {
        const char* conversion;
        std::int32_t given;
        std::int32_t expected; // -1: refused
        const char* refusal; // "": accepted
    } const cases[] = {
        {"toVerbose", 0, 0, ""},
        {"toVerbose", 2, 2, ""},
        {"toVerbose", 5, 3, ""},
        {"toVerbose", 3, -1, "invalid Verbose value"},
        {"toVerbose", 4, -1, "invalid Verbose value"},
        {"fromVerbose", 3, 5, ""},
        {"fromVerbose", 4, -1, "invalid Verbose value"},
        {"fromVerbose", -1, -1, "invalid Verbose value"},
        {"toPropertyType", 40, 40, ""},
        {"toPropertyType", 0, 0, ""},
        {"toPropertyType", 41, -1, "invalid PropertyType value"},
        {"toPropertyType", -1, -1, "invalid PropertyType value"},
        {"fromPropertyType", 41, -1, "invalid PropertyType value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.conversion) + " " + std::to_string(c.given));
        std::int32_t result = -1;
        const std::string conversion = c.conversion;
        const std::string failure = interfaceMessageOf([&] {
            // The last branch takes every name not matched before it, so a case for a further
            // conversion needs a branch of its own.
            if (conversion == "toVerbose")
                result = toVerbose(c.given);
            else if (conversion == "fromVerbose")
                result = fromVerbose(c.given);
            else if (conversion == "toPropertyType")
                result = toPropertyType(c.given);
            else
                result = fromPropertyType(c.given);
        });
        EXPECT_EQ(failure, *c.refusal != '\0' ? c.refusal : kNothingRaised);
        // A refused conversion raises before it assigns, so there is no result to compare.
        if (c.expected >= 0) {
            EXPECT_EQ(result, c.expected);
        }
    }
}

TEST(WireConversionsTest, TextGoesOutUpToItsFirstNulAndComesBackWhole)
{
    // The explicit length 5 keeps the bytes after the NUL; built from the bare literal, the string
    // would end at "ab" and the cut would go untested.
    const CoreI::String cut(std::string("ab\0cd", 5));
    EXPECT_EQ(toText(cut), "ab");
    const CoreI::String whole = fromText(std::string("ab\0cd", 5));
    // Five bytes of text plus the closing NUL that the size includes.
    EXPECT_EQ(whole.size, 6u);
    EXPECT_EQ(std::string(whole.data, whole.size), std::string("ab\0cd\0", 6));
    EXPECT_EQ(fromText("abc").size, 4u);

    CoreI::List<CoreI::String> texts(2);
    texts.data[0] = cut;
    texts.data[1] = "x";
    // The conversion returns a raw pointer that the caller owns. Each element follows the same
    // rule as a single text, so "ab\0cd" arrives as "ab".
    std::unique_ptr<Proto::StringList> wire(toStringList(texts));
    ASSERT_EQ(wire->list_size(), 2);
    EXPECT_EQ(wire->list(0), "ab");
    EXPECT_EQ(wire->list(1), "x");
}

TEST(WireConversionsTest, ARefusedTypeInAListRefusesTheWholeList)
{
    CoreI::List<CoreI::PropertyType> types(3);
    types.data[0] = 1;
    types.data[1] = 2;
    types.data[2] = 41;
    // The first two types are valid and the third raises, so no shortened list comes back. The
    // delete matters only if nothing is raised: the returned list is then freed and the comparison
    // fails.
    EXPECT_EQ(interfaceMessageOf([&] { delete toPropertyTypeList(types); }), "invalid PropertyType value");
}

TEST(WireConversionsTest, RecordsTakeEveryFieldAndUnsetOnesReadAsEmpty)
{
    const CoreI::PropertyInfo empty = fromPropertyInfo(Proto::PropertyInfo());
    EXPECT_STREQ(empty.name.c_str(), "");
    EXPECT_EQ(static_cast<std::int32_t>(empty.type), 0);
    EXPECT_FALSE(empty.editable);
    EXPECT_EQ(empty.delegatedOwnerEntity, 0u);

    EXPECT_EQ(fromEventDesc(Proto::EventDesc()).parameters.count, 0u);
    EXPECT_EQ(fromStringList(Proto::StringList()).count, 0u);

    // Builds {{1, 2}, {}}: the empty inner list must keep its place, so the outer count is 2 and
    // not 1.
    Proto::IntListList lists;
    lists.add_list()->add_list(1);
    lists.mutable_list(0)->add_list(2);
    lists.add_list();
    const CoreI::List<CoreI::List<int>> converted = fromIntListList(lists);
    ASSERT_EQ(converted.count, 2u);
    ASSERT_EQ(converted.data[0].count, 2u);
    EXPECT_EQ(converted.data[0].data[1], 2);
    EXPECT_EQ(converted.data[1].count, 0u);

    Proto::FunctionDesc function;
    // A proto3 enum field can hold numbers its enum does not name, so the range check has to
    // happen in the conversion.
    function.set_stability(static_cast<Proto::Stability>(6));
    EXPECT_EQ(interfaceMessageOf([&] { fromFunctionDesc(function); }), "invalid Stability value");
    Proto::TypeDesc type;
    type.set_type(static_cast<Proto::TypeDescType>(9));
    EXPECT_EQ(interfaceMessageOf([&] { fromTypeDesc(type); }), "invalid TypeDescType value");
    // An unset enum field reads as 0, which has to be an accepted value for a default record to
    // convert.
    EXPECT_EQ(static_cast<int>(fromFunctionDesc(Proto::FunctionDesc()).stability), 0);
}

// The type index does not select what is converted: with index 3, the alias, enum and array parts
// are all filled because all are present. With index 2 and no part present, the index is kept and
// the parts read as empty.
TEST(WireConversionsTest, EveryPresentAlternativeOfADefinitionIsFilled)
{
    Proto::TypeDescDef both;
    both.set_typeindex(3);
    both.mutable_aliastype()->set_alias("Base");
    both.mutable_enumtype()->mutable_values()->add_list(7);
    both.mutable_arraytype()->set_arraytype("int");
    both.mutable_arraytype()->set_size(4);
    const CoreI::TypeDescDef definition = fromTypeDescDef(both);
    EXPECT_EQ(definition.typeIndex, 3);
    EXPECT_STREQ(definition.aliasType.alias.c_str(), "Base");
    ASSERT_EQ(definition.enumType.values.count, 1u);
    EXPECT_EQ(definition.enumType.values.data[0], 7);
    EXPECT_STREQ(definition.arrayType.arrayType.c_str(), "int");
    EXPECT_EQ(definition.arrayType.size, 4);

    Proto::TypeDescDef none;
    none.set_typeindex(2);
    const CoreI::TypeDescDef empty = fromTypeDescDef(none);
    EXPECT_EQ(empty.typeIndex, 2);
    EXPECT_STREQ(empty.aliasType.alias.c_str(), "");
    EXPECT_EQ(empty.enumType.values.count, 0u);
    EXPECT_EQ(empty.arrayType.size, 0);
}

} // namespace
} // namespace Halvo::Core::Wire
