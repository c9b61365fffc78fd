/*
 * Builds small modules through ModuleDesc, takes a group from them and checks what the group lists
 * and what it erases. Functions enter through the module, which files them under a group name,
 * while events are put straight into the group's map. The expected lists pin byte order and the
 * omission of hidden entries.
 */
#include "descriptions/GroupDesc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "descriptions/ModuleDesc.h"

namespace Halvo::Core {
namespace {

std::vector<std::string> namesOf(const std::vector<std::shared_ptr<FunctionDesc>>& functions)
{
    std::vector<std::string> names;
    for (const auto& function : functions)
        names.push_back(function->name);
    return names;
}

TEST(GroupDescTest, ListingsGoInByteOrderAndSkipHiddenEntries)
{
    auto module = ModuleDesc::create("Geom");
    for (const char* name : {"scale", "Move", "hide", "apply"}) {
        auto function = std::make_shared<FunctionDesc>(name, module);
        function->hidden = std::string(name) == "hide";
        module->addFunction(function, "Edit");
    }
    GroupDesc& group = module->getGroup("Edit");
    for (const char* name : {"secret", "changed", "Added"}) {
        auto event = std::make_shared<EventDesc>();
        event->name = name;
        event->hidden = std::string(name) == "secret";
        // The map key has to equal the event's name, because nothing but this line ties the two
        // together.
        group.events[name] = event;
    }

    // Upper-case letters sort before lower-case ones, so "Move" precedes "apply", and "hide" is
    // left out.
    const std::vector<std::string> visible{"Move", "apply", "scale"};
    EXPECT_EQ(namesOf(group.getFunctions()), visible);
    EXPECT_EQ(group.getFunctionNames(), visible);
    std::vector<std::string> events;
    for (const auto& event : group.getEvents())
        events.push_back(event->name);
    EXPECT_EQ(events, (std::vector<std::string>{"Added", "changed"}));
    // Hiding affects the listings alone; a lookup by name still finds the function.
    EXPECT_NE(module->findFunction("hide"), nullptr);
}

TEST(GroupDescTest, RemoveFunctionErasesOnlyThatName)
{
    auto module = ModuleDesc::create("Geom");
    module->addFunction(std::make_shared<FunctionDesc>("a", module), "G");
    module->addFunction(std::make_shared<FunctionDesc>("b", module), "G");
    GroupDesc& group = module->getGroup("G");
    group.removeFunction("a");
    // Removing a name the group does not hold must pass without an exception and leave "b" in
    // place.
    group.removeFunction("zzz");
    EXPECT_EQ(group.getFunctionNames(), std::vector<std::string>{"b"});
}

} // namespace
} // namespace Halvo::Core
