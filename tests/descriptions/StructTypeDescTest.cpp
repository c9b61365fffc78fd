/*
 * Checks how a structure description reads a Python constructor call: parsePythonValue splits it
 * into items and says whether it names this structure, and getCppValue turns it into C++ text.
 * Parsing can end in true, false or an exception, and the items are compared in each of these
 * cases.
 */
#include "descriptions/StructTypeDesc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Exception.h"
#include "descriptions/DescriptionFixture.h"

namespace Halvo::Core {
namespace {

class StructTypeDescTest : public testing::Test, protected Testing::DescriptionFixture
{
protected:
    // The downcast is unchecked, so Point has to stay a StructTypeDesc in the fixture.
    const StructTypeDesc& point() const { return static_cast<const StructTypeDesc&>(*type("Point")); }
};

TEST_F(StructTypeDescTest, ParsePythonValueAcceptsTheModuleAndTypeOfThisStructure)
{
    using Items = std::vector<std::string>;
    struct Case
    {
        std::string text;
        std::string result; // "true", "false" or the exception message
        Items items;
    };
    const Case cases[] = {
        {"hvo.geom.Point(1, 2)", "true", {"1", "2"}},
        {"geom.Point(1, 2)", "true", {"1", "2"}},
        {"anything.Point(1, 2)", "true", {"1", "2"}}, // the module name is not compared
        {" hvo . geom . Point (1)", "true", {"1"}},
        {"hvo..geom.Point(1)", "true", {"1"}},
        {"hvo.geom.Point.more(1)", "true", {"1"}}, // pieces after the third are ignored
        {"geom.PointAlias(1)", "true", {"1"}},
        {"geom.Point()", "true", {}},
        {"geom.Point([1, 2], g.P(3, 4))", "true", {"[1, 2]", "g.P(3, 4)"}},
        {"other.geom.Point(1, 2)", "false", {"1", "2"}},
        {"geom.Size(1)", "false", {"1"}},
        {"geom. (1)", "false", {"1"}},
        {"1, 2", "false", {}},
        {"geom.Point(1, 2", "false", {}},
        {"Point(1, 2)", "Error in parsing python string", {"1", "2"}},
        {"(1, 2)", "Error in parsing python string", {"1", "2"}},
        {"geom.Unknown(1)", "Unknown type \"Unknown\" !", {"1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts empty for each case, because the items are compared even when the answer is false
        // or an exception: "other.geom.Point(1, 2)" is refused yet leaves 1 and 2, while the
        // unclosed "geom.Point(1, 2" leaves none.
        Items items;
        std::string result;
        try {
            result = point().parsePythonValue(c.text, items) ? "true" : "false";
        } catch (const Exception& exception) {
            result = exception.getMessage();
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(items, c.items);
    }
}

TEST_F(StructTypeDescTest, AValueWithMoreItemsThanFieldsIsRefused)
{
    // With no fields, zero items is the only count that fits, so a single item is already one too
    // many.
    auto empty = Testing::addType<StructTypeDesc>(*geom, "Empty");
    EXPECT_EQ(empty->getCppValue("geom.Empty()", *geom, false), "Empty()");
    // The item's own text makes no difference: 1 and x give the same message.
    for (const auto& [type, text] : {std::pair{empty, "geom.Empty(1)"}, std::pair{empty, "geom.Empty(x)"}}) {
        SCOPED_TRACE(text);
        try {
            type->getCppValue(text, *geom, false);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& exception) {
            EXPECT_EQ(exception.getClassName(), "Exception");
            EXPECT_EQ(exception.getMessage(), "Invalid struct syntax");
        }
    }
}

} // namespace
} // namespace Halvo::Core
