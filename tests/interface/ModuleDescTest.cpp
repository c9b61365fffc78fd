/*
 * Checks the descriptor types that describe a module: the fixed numbers of the stability levels,
 * what a default-constructed descriptor holds, the argument order of two constructors, and
 * assignment between whole modules. The assignment test compares rendered text, so a difference
 * anywhere in what render prints fails it.
 */
#include "HalvoCore/interface/ModuleDesc.h"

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

TEST(ModuleDescTest, StabilityNumbers)
{
    // The numbers are pinned one by one: an enumerator inserted before BETA, say, would shift
    // STABLE from 3 to 4 and fail here.
    EXPECT_EQ(static_cast<std::int32_t>(Stability::DEVELOPMENT), 0);
    EXPECT_EQ(static_cast<std::int32_t>(Stability::EXPERIMENTAL), 1);
    EXPECT_EQ(static_cast<std::int32_t>(Stability::BETA), 2);
    EXPECT_EQ(static_cast<std::int32_t>(Stability::STABLE), 3);
    EXPECT_EQ(static_cast<std::int32_t>(Stability::DEPRECATED), 4);
    EXPECT_EQ(static_cast<std::int32_t>(Stability::OBSOLETE), 5);
}

TEST(ModuleDescTest, DefaultsAreEmptyAndStable)
{
    const FunctionDesc function;
    // STABLE is 3, so a descriptor that was merely zero-filled would read as DEVELOPMENT and fail.
    EXPECT_EQ(function.stability, Stability::STABLE);
    EXPECT_STREQ(function.name.c_str(), "");
    EXPECT_EQ(function.parameters.data, nullptr);
    EXPECT_EQ(function.returns.count, 0u);

    const ModuleDesc module;
    EXPECT_EQ(module.stability, Stability::STABLE);
    EXPECT_STREQ(module.author.c_str(), "");
    EXPECT_EQ(module.groups.count, 0u);
    EXPECT_EQ(module.types.count, 0u);
    EXPECT_EQ(module.constants.count, 0u);
    EXPECT_EQ(module.dependencies.count, 0u);

    const ParameterDesc parameter;
    EXPECT_FALSE(parameter.optional);
    EXPECT_EQ(parameter.type.type, 0);
    EXPECT_EQ(parameter.attributes.count, 0u);
}

TEST(ModuleDescTest, EventNamesItsModuleFirst)
{
    // The module comes first here but second in FunctionDesc below; both arguments are string
    // literals, so swapping them would still compile.
    const EventDesc event("module", "name", "description", sampleList<ParameterDesc>(1));
    EXPECT_STREQ(event.module.c_str(), "module");
    EXPECT_STREQ(event.name.c_str(), "name");
    EXPECT_STREQ(event.description.c_str(), "description");
    EXPECT_EQ(event.parameters.count, 2u);

    const FunctionDesc function("name", "module", List<ParameterDesc>(), List<ParameterDesc>(1), "description",
                                Stability::DEPRECATED);
    EXPECT_STREQ(function.name.c_str(), "name");
    EXPECT_STREQ(function.module.c_str(), "module");
    EXPECT_EQ(function.parameters.count, 0u);
    EXPECT_EQ(function.returns.count, 1u);
    EXPECT_EQ(function.stability, Stability::DEPRECATED);
}

TEST(ModuleDescTest, AssignmentRebuildsTextsAndListsAndCopiesStability)
{
    auto source = std::make_unique<ModuleDesc>(sample<ModuleDesc>(1));
    const std::string expected = render(*source);

    ModuleDesc target = sample<ModuleDesc>(2);
    // Five groups against the source's two: the assignment has to replace a longer list, not just
    // fill it.
    target.groups = List<GroupDesc>(5); // different sizes on both sides
    target = *source;
    // Compared while both objects are alive, since equal pointers would mean a shared buffer.
    EXPECT_NE(target.name.data, source->name.data);
    EXPECT_NE(target.groups.data, source->groups.data);
    EXPECT_NE(target.dependencies.data, source->dependencies.data);
    // With the source destroyed, the rendering below can match only if the target holds its own
    // contents.
    source.reset();

    EXPECT_EQ(render(target), expected);
    EXPECT_EQ(target.stability, Stability::OBSOLETE);
    EXPECT_EQ(target.groups.count, 2u);
}

} // namespace
} // namespace Halvo::CoreI
