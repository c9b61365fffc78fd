/*
 * Checks the defaults of a new function description and the way its parameters are sorted into
 * named groups. Parameters stay in one list in the order they were added, while each group keeps
 * indices into that list.
 */
#include "descriptions/FunctionDesc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "descriptions/ModuleDesc.h"

namespace Halvo::Core {
namespace {

using Members = std::vector<std::vector<std::uint64_t>>;

// The type is left null because these tests look at names, order and groups alone.
std::unique_ptr<ParameterDesc> parameter(const std::string& name)
{
    return std::make_unique<ParameterDesc>(name, nullptr, false);
}

TEST(FunctionDescTest, StartsWithItsDefaults)
{
    auto module = ModuleDesc::create("Geom");
    FunctionDesc function("move", module);
    EXPECT_EQ(function.name, "move");
    EXPECT_EQ(function.getModule(), module);
    EXPECT_EQ(function.state, kStabilityStable);
    EXPECT_TRUE(function.undoRedo);
    EXPECT_FALSE(function.isPrivate || function.isStatic || function.builtIn || function.hidden ||
                 function.disableLogger || function.disableRemote);
}

// addParameter returns the position in the whole parameter list, not the position within the
// group.
TEST(FunctionDescTest, ParametersJoinTheirGroupsInOrderOfFirstUse)
{
    FunctionDesc function("move", std::weak_ptr<ModuleDesc>());
    struct Step
    {
        const char* parameter;
        const char* group;
        std::uint64_t index;
    };
    const Step steps[] = {{"a", "", 0}, {"b", "position", 1}, {"c", "", 2}, {"d", "Position", 3},
                          {"e", "position", 4}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.parameter);
        EXPECT_EQ(function.addParameter(parameter(step.parameter), step.group), step.index);
    }
    EXPECT_EQ(function.parameterGroupNames,
              (std::vector<std::string>{"", "position", "Position"})); // exact comparison
    // Entry i lists the members of the group named at position i. "e" is the fifth parameter, so
    // index 4 joins "b" under "position".
    EXPECT_EQ(function.parameterGroupMembers, (Members{{0, 2}, {1, 4}, {3}}));
    ASSERT_EQ(function.parameters.size(), 5u);
    EXPECT_EQ(function.parameters[3]->name, "d");

    EXPECT_EQ(function.getParameterGroup("Position"), 2u);
    // Asking for an unknown group creates it: "new" is appended as group 3 with no members.
    EXPECT_EQ(function.getParameterGroup("new"), 3u);
    EXPECT_EQ(function.parameterGroupMembers.back(), std::vector<std::uint64_t>{});
}

} // namespace
} // namespace Halvo::Core
