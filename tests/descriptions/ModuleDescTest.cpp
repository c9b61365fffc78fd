/*
 * Pins down how a module finds types, modules, functions and events by name, and who keeps those
 * objects alive. The fixture builds a small include graph and labels each type "Module:Type", so
 * lookup tests can compare readable labels instead of pointers. Failing calls go through
 * messageOf, which turns an exception into text holding class and message. Ownership tests hold
 * weak pointers, drop the strong ones step by step and check what expires, so the order of resets
 * and lookups matters there. The later tests use standalone modules and cover groups, type
 * replacement and the built-in logger function.
 */
#include "descriptions/ModuleDesc.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/Exception.h"
#include "descriptions/BaseTypeDesc.h"
#include "descriptions/DescriptionFixture.h"
#include "support/ErrorText.h"

namespace Halvo::Core {
namespace {

using Testing::addType;

// Tests here compare the class name too.
constexpr auto messageOf = [](auto&& call) { return Halvo::Testing::classAndMessageOf(call); };

// Main includes Alpha, Beta and Inc; Alpha includes Deep.
//   Main: Own        Alpha: T, A      Beta: T, V, B      Inc: I      Deep: Point, V, D
class TypeResolutionTest : public testing::Test
{
protected:
    // The default member initialisers below run before this body, so the modules already exist
    // here. GoogleTest builds a new fixture for each test, which lets a test add includes or drop
    // modules without affecting the others.
    TypeResolutionTest()
    {
        // Keyed by pointer, so the iteration order is arbitrary; that is harmless because each
        // label is unique. The map must stay local: its keys are extra strong references that
        // would keep Alpha and Deep alive in the lifetime test.
        const std::map<std::shared_ptr<ModuleDesc>, std::vector<std::string>> declared = {
            {main, {"Own"}},      {alpha, {"T", "A"}}, {beta, {"T", "V", "B"}},
            {inc, {"I"}},         {deep, {"Point", "V", "D"}},
        };
        for (const auto& [module, names] : declared) {
            for (const std::string& name : names)
                typesByLabel[module->name + ":" + name] = addType<BaseTypeDesc>(*module, name);
        }
        alpha->addIncludedModule(deep);
        for (const auto& module : {inc, beta, alpha}) // insertion order must not matter
            main->addIncludedModule(module);
    }

    // Maps a lookup result back to its label by pointer identity, so equally named types such as
    // Alpha:T and Beta:T stay distinct. Null gives "none"; a type the fixture did not register
    // gives "?".
    std::string labelOf(const std::shared_ptr<TypeDesc>& type) const
    {
        for (const auto& [label, candidate] : typesByLabel) {
            if (candidate == type)
                return label;
        }
        return type ? "?" : "none";
    }

    // These handles are strong references standing in for outside owners, so a test must reset
    // them before it can observe what the includes alone keep alive.
    std::shared_ptr<ModuleDesc> main = ModuleDesc::create("Main");
    std::shared_ptr<ModuleDesc> alpha = ModuleDesc::create("Alpha");
    std::shared_ptr<ModuleDesc> beta = ModuleDesc::create("Beta");
    std::shared_ptr<ModuleDesc> inc = ModuleDesc::create("Inc");
    std::shared_ptr<ModuleDesc> deep = ModuleDesc::create("Deep");
    // Also a strong owner of each type; it has to be cleared before a test can see a type expire.
    std::map<std::string, std::shared_ptr<TypeDesc>> typesByLabel;
};

TEST_F(TypeResolutionTest, FollowsOwnTypesThenIncludesDepthFirstInNameOrder)
{
    struct Case
    {
        std::string name;
        bool reportMissing;
        // Label expected from labelOf, "none" for a null result. Not compared when an exception is
        // expected.
        std::string found;
        std::string error; // empty when no exception is expected
    };
    // Main holds just Own, so other unqualified names go through the includes. "V" enters Alpha,
    // misses there, goes down to Deep and stops, so Beta:V is never reached. "Alpha.Deep.D" peels
    // off one qualifier per level: Alpha is an include of Main, Deep an include of Alpha, and D is
    // then found in Deep.
    const Case cases[] = {
        {"Own", false, "Main:Own", ""},
        {"T", true, "Alpha:T", ""},            // Alpha before Beta by name
        {"V", true, "Deep:V", ""},             // Alpha's include Deep before Beta
        {"B", true, "Beta:B", ""},
        {"Point", true, "Deep:Point", ""},     // two levels down
        {"t", false, "none", ""},              // names are case-sensitive
        {"Missing", false, "none", ""},
        {"Missing", true, "", "ExceptionCore: Unknown type \"Missing\" !"},
        {"", true, "", "ExceptionCore: Unknown type \"\" !"},
        // A qualifier naming an included module resolves there only.
        {"Beta.T", false, "Beta:T", ""},
        {"Alpha.V", true, "Deep:V", ""},
        {"Alpha.Deep.D", true, "Deep:D", ""},
        {"Beta.Point", true, "", "ExceptionCore: Unknown type \"Point\" !"},
        // ... and a miss there throws even when the caller asked for none.
        {"Inc.Point", false, "", "ExceptionCore: Unknown type \"Point\" !"},
        {"Alpha.Deep.Nope", false, "", "ExceptionCore: Unknown type \"Nope\" !"},
        // Any other qualifier is dropped, the module's own name included.
        {"Main.Own", true, "Main:Own", ""},
        {"Nowhere.Point", false, "Deep:Point", ""},
        {"Nowhere.Missing", false, "none", ""},
        {"Nowhere.Missing", true, "", "ExceptionCore: Unknown type \"Missing\" !"},
        {"Deep.D", true, "Deep:D", ""}, // Deep is not a direct include: qualifier dropped
    };
    for (const Case& c : cases) {
        // The flag is part of the trace because names such as "Missing" appear twice, once with
        // each setting.
        SCOPED_TRACE(c.name + (c.reportMissing ? " (reported)" : ""));
        if (c.error.empty()) {
            EXPECT_EQ(labelOf(main->getType(c.name, c.reportMissing)), c.found);
        } else {
            EXPECT_EQ(messageOf([&] { main->getType(c.name, c.reportMissing); }), c.error);
        }
    }
}

TEST_F(TypeResolutionTest, FindModuleSearchesOwnNameThenIncludesDepthFirst)
{
    EXPECT_EQ(main->findModule("Main"), main);
    EXPECT_EQ(main->findModule("Beta"), beta);
    // Main does not include Deep directly; the search reaches it through Alpha.
    EXPECT_EQ(main->findModule("Deep"), deep);
    EXPECT_EQ(std::as_const(*main).findModule("Deep"), deep);
    EXPECT_EQ(messageOf([&] { main->findModule("Nowhere"); }),
              "ExceptionCore: Unknown module Nowhere !");
    // The search follows includes downwards, so a module cannot find those that include it.
    EXPECT_EQ(messageOf([&] { deep->findModule("Main"); }), "ExceptionCore: Unknown module Main !");

    // The own name wins over an included module of the same name.
    auto twin = ModuleDesc::create("Main");
    // Accepted although both are called Main: the cycle check goes by module identity, not by
    // name.
    main->addIncludedModule(twin);
    EXPECT_EQ(main->findModule("Main"), main);
}

TEST_F(TypeResolutionTest, IncludedModuleNamesComeInNameOrder)
{
    EXPECT_EQ(main->getIncludedModuleNames(), (std::vector<std::string>{"Alpha", "Beta", "Inc"}));
    // A module without includes gives an empty list, not an error.
    EXPECT_TRUE(deep->getIncludedModuleNames().empty());
}

TEST_F(TypeResolutionTest, IncludeCyclesAreRefusedAndLeaveTheIncludesAsTheyWere)
{
    struct Case
    {
        std::shared_ptr<ModuleDesc> includer;
        std::shared_ptr<ModuleDesc> included;
    };
    // From shortest to longest loop: main includes itself; alpha and main, or deep and alpha,
    // would include each other directly; deep to main would close the chain Main, Alpha, Deep. The
    // last kind shows that the check must look beyond direct includes.
    const Case cases[] = {{main, main}, {deep, main}, {deep, alpha}, {alpha, main}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.includer->name + " <- " + c.included->name);
        // A copy taken before the attempt, so a module that was added and then reported as an
        // error would show up as a difference.
        const std::vector<std::string> before = c.includer->getIncludedModuleNames();
        EXPECT_EQ(messageOf([&] { c.includer->addIncludedModule(c.included); }),
                  "ExceptionCore: Module " + c.includer->name + " cannot include module " +
                      c.included->name + ": the includes would form a cycle");
        EXPECT_EQ(c.includer->getIncludedModuleNames(), before);
    }
    // A diamond is no cycle.
    EXPECT_NO_THROW(beta->addIncludedModule(deep));
    EXPECT_EQ(labelOf(main->getType("D", true)), "Deep:D");
}

TEST_F(TypeResolutionTest, ModuleDroppedByItsOwnerStaysAliveForItsIncluders)
{
    std::weak_ptr<ModuleDesc> watchDeep = deep;
    std::weak_ptr<ModuleDesc> watchAlpha = alpha;
    std::weak_ptr<TypeDesc> watchPoint = typesByLabel["Deep:Point"];
    // Drops the fixture's references to the types, leaving the modules as their owners. Without
    // this, watchPoint could not expire at the end.
    typesByLabel.clear();
    deep.reset(); // as a registry removing it would
    alpha.reset();
    // Has to come first: with Deep gone, both sides of the next comparison could be null and match
    // by accident.
    ASSERT_FALSE(watchDeep.expired());
    EXPECT_EQ(main->getType("Point", true)->getOwnModule(), watchDeep.lock());

    // Nothing keeps the graph alive once its last holder is gone.
    main.reset();
    EXPECT_TRUE(watchAlpha.expired());
    EXPECT_TRUE(watchDeep.expired());
    EXPECT_TRUE(watchPoint.expired());
}

TEST(ModuleDescTest, StartsEmptyAndStable)
{
    auto module = ModuleDesc::create("Geom");
    EXPECT_EQ(module->name, "Geom");
    EXPECT_EQ(module->version, "2024.3.0.2");
    EXPECT_EQ(module->state, kStabilityStable);
    EXPECT_FALSE(module->exportSymbols);
    EXPECT_TRUE(module->description.empty() && module->nameSpace.empty() && module->author.empty());
    // Even the group named "" is absent at first; groups appear when something asks for them.
    EXPECT_TRUE(module->groups.empty() && module->types.empty() && module->constants.empty());
}

TEST(ModuleDescTest, GetGroupMakesAGroupOnceAndKeepsIt)
{
    auto module = ModuleDesc::create("Geom");
    GroupDesc& group = module->getGroup("Edit");
    group.description = "editing";
    // Compares addresses, so a second call has to return the same object, not an equal copy.
    // Callers may therefore keep the reference while other calls look the group up again.
    EXPECT_EQ(&module->getGroup("Edit"), &group);
    EXPECT_EQ(module->getGroup("Edit").description, "editing");
    EXPECT_EQ(group.name, "Edit");
    EXPECT_EQ(module->groups.size(), 1u);
}

TEST(ModuleDescTest, AddFunctionReplacesByNameAndFindFunctionTakesTheFirstGroupByName)
{
    auto module = ModuleDesc::create("Geom");
    auto other = ModuleDesc::create("Other");
    // All three start out bound to Other, so the getModule check below proves that addFunction
    // rebinds a function to the module it is added to.
    auto first = std::make_shared<FunctionDesc>("move", other);
    auto second = std::make_shared<FunctionDesc>("move", other);
    auto inLaterGroup = std::make_shared<FunctionDesc>("move", other);
    module->addFunction(first, "B");
    module->addFunction(second, "B");
    module->addFunction(inLaterGroup, "C");

    EXPECT_EQ(module->groups.at("B")->functions.size(), 1u);
    EXPECT_EQ(module->groups.at("B")->functions.at("move"), second);
    EXPECT_EQ(second->getModule(), module);
    // Both B and C hold a "move"; B comes first by name.
    EXPECT_EQ(module->findFunction("move"), second);
    EXPECT_EQ(module->findFunction("none"), nullptr);

    // The replaced function stays valid for whoever holds it.
    EXPECT_EQ(first->name, "move");
    // Creates an empty group that sorts before B, so the search has to go on past a group without
    // the name.
    module->getGroup("A");
    second->hidden = true; // hidden entries are still found by name
    EXPECT_EQ(module->findFunction("move"), second);
}

TEST(ModuleDescTest, FindEventTakesTheFirstGroupByName)
{
    auto module = ModuleDesc::create("Geom");
    auto late = std::make_shared<EventDesc>();
    auto early = std::make_shared<EventDesc>();
    // Z is filled before A, so finding the event from A shows that name order decides, not
    // insertion order.
    module->getGroup("Z").events["changed"] = late;
    module->getGroup("A").events["changed"] = early;
    EXPECT_EQ(module->findEvent("changed"), early);
    EXPECT_EQ(module->findEvent("other"), nullptr);
}

TEST(ModuleDescTest, RemoveFunctionRemovesTheNameFromEveryGroup)
{
    auto module = ModuleDesc::create("Geom");
    auto kept = std::make_shared<FunctionDesc>("scale", module);
    std::weak_ptr<FunctionDesc> watch;
    {
        auto removed = std::make_shared<FunctionDesc>("move", module);
        watch = removed;
        module->addFunction(removed, "A");
        module->addFunction(std::make_shared<FunctionDesc>("move", module), "B");
        module->addFunction(kept, "B");
    }
    module->removeFunction("move");
    // Removing an unknown name is a silent no-op.
    module->removeFunction("absent");
    // The emptied group itself remains; at() would throw if it had been removed with its last
    // function.
    EXPECT_TRUE(module->groups.at("A")->functions.empty());
    EXPECT_EQ(module->groups.at("B")->getFunctionNames(), std::vector<std::string>{"scale"});
    EXPECT_TRUE(watch.expired());
}

TEST(ModuleDescTest, FunctionOutlivingItsModuleSeesNoModule)
{
    auto module = ModuleDesc::create("Geom");
    // Starts with no module at all, so the link seen below comes from addFunction. It is a weak
    // link, which is why it reads as null once the module is gone.
    auto function = std::make_shared<FunctionDesc>("move", std::weak_ptr<ModuleDesc>());
    module->addFunction(function, "");
    EXPECT_EQ(function->getModule(), module);
    module.reset();
    EXPECT_EQ(function->getModule(), nullptr);
}

TEST(ModuleDescTest, SetTypeReplacesTheEntryAndKeepsTheOldTypeAliveForItsUsers)
{
    auto module = ModuleDesc::create("Geom");
    auto other = ModuleDesc::create("Other");
    auto old = std::make_shared<BaseTypeDesc>("Float");
    module->setType("Float", old);
    auto parameter = std::make_unique<ParameterDesc>("x", module->getType("Float", true), false);
    std::weak_ptr<TypeDesc> watchOld = old;
    // From here the old type is held by the module's entry and by the parameter; replacing the
    // entry leaves the parameter as the last holder.
    old.reset();

    auto replacement = std::make_shared<BaseTypeDesc>("Float");
    // Gives the type a different own module beforehand, so the check below shows that the latest
    // setType decides it.
    other->setType("Float", replacement); // entered elsewhere first
    module->setType("Float", replacement);
    EXPECT_EQ(module->types.size(), 1u);
    EXPECT_EQ(module->getType("Float", true), replacement);
    EXPECT_EQ(replacement->getOwnModule(), module);

    ASSERT_FALSE(watchOld.expired());
    EXPECT_EQ(parameter->type, watchOld.lock());
    parameter.reset();
    EXPECT_TRUE(watchOld.expired());
}

TEST(ModuleDescTest, ConfigureFunctionLoggerIsBuiltFromTheCoreTypes)
{
    Testing::DescriptionFixture fixture;
    auto module = ModuleDesc::create("Geom");
    module->addConfigureFunctionLogger(*fixture.core);

    const std::shared_ptr<FunctionDesc> function = module->findFunction("configureFunctionLogger");
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(module->groups.at("")->functions.at("configureFunctionLogger"), function);
    EXPECT_EQ(function->getModule(), module);
    EXPECT_TRUE(function->builtIn && function->disableLogger && function->disableRemote);
    EXPECT_TRUE(function->undoRedo);
    EXPECT_FALSE(function->isPrivate || function->isStatic || function->hidden);
    EXPECT_EQ(function->state, kStabilityStable);
    EXPECT_TRUE(function->returns.empty());

    const char* const names[] = {"functionName", "enableFunction", "enableParameters",
                                 "enableExecutionTime"};
    const char* const types[] = {"String", "Boolean", "Boolean", "Boolean"};
    ASSERT_EQ(function->parameters.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(function->parameters[i]->name, names[i]);
        // Compares pointers: the parameters share the core module's type objects instead of
        // getting equal copies.
        EXPECT_EQ(function->parameters[i]->type, fixture.core->getType(types[i], true));
        EXPECT_FALSE(function->parameters[i]->optional);
    }
    EXPECT_EQ(function->parameterGroupNames, std::vector<std::string>{""});
    // One inner list per group name, holding indexes into parameters; here the single unnamed
    // group covers all four, 0 to 3.
    EXPECT_EQ(function->parameterGroupMembers,
              (std::vector<std::vector<std::uint64_t>>{{0, 1, 2, 3}}));
}

TEST(ModuleDescTest, ConfigureFunctionLoggerWithoutCoreTypesChangesNothing)
{
    auto core = ModuleDesc::create("Core");
    // With String present, the lookup gets past the first parameter and fails at Boolean; the
    // empty core below fails at String already.
    addType<BaseTypeDesc>(*core, "String");
    auto module = ModuleDesc::create("Geom");
    EXPECT_EQ(messageOf([&] { module->addConfigureFunctionLogger(*core); }),
              "ExceptionCore: Unknown type \"Boolean\" !");
    // Not even the "" group was created, so the types are resolved before the module is touched
    // and a failed call leaves nothing half-built.
    EXPECT_TRUE(module->groups.empty());

    auto empty = ModuleDesc::create("Core");
    EXPECT_EQ(messageOf([&] { module->addConfigureFunctionLogger(*empty); }),
              "ExceptionCore: Unknown type \"String\" !");
    EXPECT_TRUE(module->groups.empty());
}

} // namespace
} // namespace Halvo::Core
