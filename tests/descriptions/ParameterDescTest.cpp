/*
 * Checks how a parameter description finds an attribute, from its own ones outward through its
 * type and the types that one aliases, and what a newly built parameter holds.
 */
#include "descriptions/ParameterDesc.h"

#include <gtest/gtest.h>

#include <string>

#include "common/Exception.h"
#include "descriptions/DescriptionFixture.h"

namespace Halvo::Core {
namespace {

// Parameter p of type Span, an alias of Length, an alias of Float.
TEST(ParameterDescTest, AttributesComeFromTheNearestHolderAlongTheTypeChain)
{
    Testing::DescriptionFixture fixture;
    fixture.core->getType("Float", true)->setAttribute("unit", "none");
    fixture.core->getType("Float", true)->setAttribute("min", "0");
    fixture.type("Length")->setAttribute("unit", "mm");
    fixture.type("Span")->setAttribute("kind", "span");
    ParameterDesc parameter("p", fixture.type("Span"), false);
    parameter.setAttribute("kind", "own");
    parameter.setAttribute("kind", "replaced");

    struct Case
    {
        std::string key;
        std::string value;
    };
    // One key per distance: kind stops at the parameter although Span has one too, unit stops at
    // Length before reaching Float's "none", and min is found only at Float.
    const Case cases[] = {{"kind", "replaced"}, {"unit", "mm"}, {"min", "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(parameter.getAttribute(c.key), c.value);
    }
    try {
        parameter.getAttribute("max");
        ADD_FAILURE() << "no exception";
    } catch (const Exception& exception) {
        EXPECT_EQ(exception.getClassName(), "Exception");
        EXPECT_EQ(exception.getMessage(), "Attribute 'max' not found");
    }
}

TEST(ParameterDescTest, StartsWithItsDefaults)
{
    // A null type is accepted at construction; its absence shows only as an Exception, once a
    // lookup finds nothing in the parameter itself.
    ParameterDesc parameter("p", nullptr, true);
    EXPECT_TRUE(parameter.optional);
    EXPECT_EQ(parameter.state, kStabilityStable);
    EXPECT_TRUE(parameter.defaultValue.empty() && parameter.disableValue.empty());
    EXPECT_THROW(parameter.getAttribute("x"), Exception); // no type to ask
}

} // namespace
} // namespace Halvo::Core
