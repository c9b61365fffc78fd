/*
 * Checks the registry of module descriptions from one thread: what registration adds to a module,
 * how names are refused or ignored, and which messages a removal sends in which order. The fixture
 * attaches a recording receiver to a registry, and tests compare its log or hook into a delivery
 * to look at the state at that moment. Weak pointers show when the registry was the last owner of
 * a description. The last tests cover the registry of the process and the lookup of description
 * files by name.
 */
#include "descriptions/ModuleDescList.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Exception.h"
#include "descriptions/BaseTypeDesc.h"
#include "descriptions/CoreFixture.h"

namespace Halvo::Core {
namespace {

using Testing::classAndMessageOf;

// Files a new function under the group and returns it, so a test can watch it. The module must
// already be owned by a shared pointer, because weak_from_this gives an empty pointer otherwise
// and the function would not know its module.
std::shared_ptr<FunctionDesc> addFunction(ModuleDesc& module, const std::string& name, const std::string& group,
                                          bool hidden = false)
{
    auto function = std::make_shared<FunctionDesc>(name, module.weak_from_this());
    function->hidden = hidden;
    module.addFunction(function, group);
    return function;
}

// Writes down every message as "function Module.name" or "module Module", and lets a test look at
// the registry or the description while the message is delivered.
class RecordingReceiver : public SynchronousReceiver
{
public:
    void handle(IEmitter*, IEmitter::IMessage* message) override
    {
        const auto* removal = dynamic_cast<const ModuleDescListMessage*>(message);
        // A fatal check leaves this method only, so a message of another type is reported and not
        // logged.
        ASSERT_NE(removal, nullptr);
        if (const auto* function = dynamic_cast<const FunctionRemovedMessage*>(removal)) {
            EXPECT_EQ(function->kind, ModuleDescListMessage::kFunctionRemoved);
            log.push_back("function " + function->moduleName + "." + function->functionName);
        } else if (const auto* module = dynamic_cast<const ModuleRemovedMessage*>(removal)) {
            EXPECT_EQ(module->kind, ModuleDescListMessage::kModuleRemoved);
            EXPECT_EQ(module->module->name, module->moduleName);
            log.push_back("module " + module->moduleName);
        }
        // Runs after the log entry was written, so a callback sees the current message in
        // log.size(). The test for an empty function is needed because calling one throws.
        if (onMessage)
            onMessage(*removal);
    }

    std::vector<std::string> log;
    std::function<void(const ModuleDescListMessage&)> onMessage;
};

class ModuleDescListTest : public testing::Test
{
protected:
    ModuleDescListTest() { registry.attach(&receiver); }

    // Left to each test rather than done in the constructor, so that a test can begin with an
    // empty registry.
    void registerCore() { registry.addModule(core, false); }

    // Before the registry: the registry detaches it when destroyed.
    RecordingReceiver receiver;
    ModuleDescList registry;
    std::shared_ptr<ModuleDesc> core = Testing::loadCoreFixture();
};

TEST_F(ModuleDescListTest, EveryModuleReachesCoreWithoutADuplicateInclude)
{
    // "Direct" includes Core itself, "Indirect" reaches it through "Direct", and "Alone" has no
    // way to it. Registration may add an include to the last one only.
    registerCore();
    auto direct = ModuleDesc::create("Direct");
    direct->addIncludedModule(core);
    auto indirect = ModuleDesc::create("Indirect");
    indirect->addIncludedModule(direct);
    auto alone = ModuleDesc::create("Alone");
    for (const auto& module : {direct, indirect, alone})
        registry.addModule(module, false);

    EXPECT_TRUE(core->getIncludedModuleNames().empty());
    EXPECT_EQ(direct->getIncludedModuleNames(), std::vector<std::string>{"Core"});
    EXPECT_EQ(indirect->getIncludedModuleNames(), std::vector<std::string>{"Direct"});
    ASSERT_EQ(alone->getIncludedModuleNames(), std::vector<std::string>{"Core"});
    EXPECT_EQ(alone->getIncludedModules().at("Core"), core);
    EXPECT_EQ(alone->getType("String", true), core->getType("String", true));
    for (const char* name : {"Core", "Direct", "Indirect", "Alone"}) {
        EXPECT_TRUE(registry.hasModule(name)) << name;
        EXPECT_EQ(registry.getModule(name)->name, name);
    }
    // Names are compared with their case.
    EXPECT_FALSE(registry.hasModule("core"));
}

TEST_F(ModuleDescListTest, AnIncludedCoreOtherThanTheRegisteredOneIsKept)
{
    registerCore();
    // Same name as the registered Core but another object. Registration must not swap it or add a
    // second include beside it.
    auto ownCore = ModuleDesc::create("Core");
    auto module = ModuleDesc::create("Module");
    module->addIncludedModule(ownCore);
    registry.addModule(module, false);
    EXPECT_EQ(module->getIncludedModules().at("Core"), ownCore);
}

TEST_F(ModuleDescListTest, ATakenNameLeavesTheFirstRegistrationAndTheModuleAlone)
{
    registerCore();
    auto first = ModuleDesc::create("Geom");
    registry.addModule(first, false);
    auto second = ModuleDesc::create("Geom");
    // Asks for the logger function too, so that the checks below can show the name is tested
    // before anything is added to the module.
    EXPECT_EQ(classAndMessageOf([&] { registry.addModule(second, true); }),
              "Exception: A module with this name (Geom) already exists");
    EXPECT_EQ(registry.getModule("Geom"), first);
    EXPECT_TRUE(second->getIncludedModuleNames().empty());
    EXPECT_TRUE(second->groups.empty());
}

// A failed registration leaves the registry and the module as they were.
TEST_F(ModuleDescListTest, AFailedRegistrationChangesNothing)
{
    // One way to make a registration fail: setUp prepares the list, and for the cycle also uses
    // the module that is about to be registered.
    struct Case
    {
        const char* label;
        std::function<void(ModuleDescList&, const std::shared_ptr<ModuleDesc>&)> setUp;
        bool addLoggerFunction;
        std::string error;
    };
    const Case cases[] = {
        {"no Core registered", [](ModuleDescList&, const std::shared_ptr<ModuleDesc>&) {}, false,
         "Exception: Unknown module Core"},
        {"Core without Boolean",
         [](ModuleDescList& list, const std::shared_ptr<ModuleDesc>&) {
             // This Core knows "String" but not "Boolean". The logger function's first parameter
             // can therefore be typed and the second cannot, so the failure comes midway and
             // nothing half-built may stay in the module.
             auto thinCore = ModuleDesc::create("Core");
             thinCore->setType("String", std::make_shared<BaseTypeDesc>("String"));
             list.addModule(thinCore, false);
         },
         true, "ExceptionCore: Unknown type \"Boolean\" !"},
        {"Core includes the module",
         [](ModuleDescList& list, const std::shared_ptr<ModuleDesc>& module) {
             auto loopCore = ModuleDesc::create("Core");
             // Core already leads to the plugin here. Giving the plugin the missing include of
             // Core would close the ring Plugin, Core, Plugin.
             loopCore->addIncludedModule(module);
             list.addModule(loopCore, false);
         },
         false, "ExceptionCore: Module Plugin cannot include module Core: the includes would form a cycle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A list of its own for each case, since the cases register different modules under the
        // name "Core".
        ModuleDescList list;
        auto module = ModuleDesc::create("Plugin");
        c.setUp(list, module);
        EXPECT_EQ(classAndMessageOf([&] { list.addModule(module, c.addLoggerFunction); }), c.error);
        EXPECT_FALSE(list.hasModule("Plugin"));
        EXPECT_TRUE(module->getIncludedModuleNames().empty());
        EXPECT_TRUE(module->groups.empty());
    }
}

TEST_F(ModuleDescListTest, TheLoggerFunctionIsTypedWithTheCoreModule)
{
    registerCore();
    auto module = ModuleDesc::create("Plugin");
    registry.addModule(module, true);

    const std::shared_ptr<FunctionDesc> function = module->findFunction("configureFunctionLogger");
    ASSERT_NE(function, nullptr);
    // The function is filed in the group with the empty name.
    EXPECT_EQ(module->getGroup("").functions.count("configureFunctionLogger"), 1u);
    EXPECT_TRUE(function->builtIn);
    EXPECT_TRUE(function->disableLogger);
    EXPECT_TRUE(function->disableRemote);
    const char* names[] = {"functionName", "enableFunction", "enableParameters", "enableExecutionTime"};
    const char* types[] = {"String", "Boolean", "Boolean", "Boolean"};
    // Fatal, because the loop below indexes four parameters.
    ASSERT_EQ(function->parameters.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(function->parameters[i]->name, names[i]);
        // Compares pointers: the parameter must share the type object of the registered Core, not
        // hold an equal one.
        EXPECT_EQ(function->parameters[i]->type, core->getType(types[i], true));
        EXPECT_FALSE(function->parameters[i]->optional);
    }

    // "Core" itself types the function with its own types.
    ModuleDescList list;
    list.addModule(core, true);
    EXPECT_NE(core->findFunction("configureFunctionLogger"), nullptr);
}

TEST_F(ModuleDescListTest, UnknownNamesAreReportedOrIgnored)
{
    registerCore();
    EXPECT_EQ(classAndMessageOf([&] { registry.getModule("Nowhere"); }), "Exception: Unknown module Nowhere");
    // Unlike getModule, a removal treats an unknown name as nothing to do, and "core" is unknown
    // because of its case.
    registry.removeModule("Nowhere");
    registry.removeModule("core");
    // Another description of a registered name is not the registered one.
    registry.removeModuleDesc(*ModuleDesc::create("Core"));
    EXPECT_TRUE(receiver.log.empty());
    EXPECT_TRUE(registry.hasModule("Core"));
}

// Group A lists f and g, group B lists f again and a hidden h: f is announced once, h never, and
// the module last, still whole but for its visible functions.
TEST_F(ModuleDescListTest, RemovalAnnouncesVisibleFunctionsThenTheModule)
{
    registerCore();
    auto module = ModuleDesc::create("Geom");
    addFunction(*module, "f", "A");
    addFunction(*module, "g", "A");
    addFunction(*module, "f", "B");
    // Kept as a weak pointer so that the test itself does not hold the function alive; the last
    // check relies on that.
    std::weak_ptr<FunctionDesc> hidden = addFunction(*module, "h", "B", true);
    registry.addModule(module, false);
    std::weak_ptr<ModuleDesc> watched = module;

    std::vector<std::string> seen;
    receiver.onMessage = [&](const ModuleDescListMessage& message) {
        // Still registered while the messages go out; the function announced is still there.
        EXPECT_TRUE(registry.hasModule("Geom"));
        if (const auto* function = dynamic_cast<const FunctionRemovedMessage*>(&message)) {
            EXPECT_NE(registry.getModule("Geom")->findFunction(function->functionName), nullptr);
        }
        if (const auto* removed = dynamic_cast<const ModuleRemovedMessage*>(&message)) {
            // When the module is announced, "f" has to be gone from both groups that listed it,
            // although it was announced once.
            EXPECT_EQ(removed->module->findFunction("f"), nullptr);
            EXPECT_EQ(removed->module->findFunction("g"), nullptr);
            EXPECT_NE(removed->module->findFunction("h"), nullptr);
            // The groups themselves stay, even "A", whose functions have all been removed.
            EXPECT_EQ(removed->module->groups.size(), 2u);
        }
    };
    // Leaves the registry as the owner. With this reference still held, the module could not
    // expire after the removal.
    module.reset();
    registry.removeModule("Geom");

    EXPECT_EQ(receiver.log, (std::vector<std::string>{"function Geom.f", "function Geom.g", "module Geom"}));
    EXPECT_FALSE(registry.hasModule("Geom"));
    EXPECT_TRUE(watched.expired());
    EXPECT_TRUE(hidden.expired());
}

TEST_F(ModuleDescListTest, ARemovedModuleStaysValidForItsHolders)
{
    registerCore();
    auto module = ModuleDesc::create("Geom");
    addFunction(*module, "f", "");
    registry.addModule(module, false);
    auto other = ModuleDesc::create("User");
    other->addIncludedModule(module);
    registry.addModule(other, false);

    const std::shared_ptr<ModuleDesc> held = registry.getModule("Geom");
    registry.removeModuleDesc(*held);
    EXPECT_FALSE(registry.hasModule("Geom"));
    EXPECT_EQ(held->name, "Geom");
    // A holder keeps the object, but it is the same object the removal worked on, so its visible
    // functions are gone.
    EXPECT_EQ(held->findFunction("f"), nullptr);
    // Removal does not touch the includes of other modules.
    EXPECT_EQ(other->findModule("Geom"), held);
    // "User" was given no include of Core, because it already reached it through "Geom". This
    // lookup therefore shows that the removed module still passes its own includes on.
    EXPECT_EQ(other->getType("String", true), core->getType("String", true));
}

// Receivers run on the removing thread with the registry's lock held; they may use the registry.
TEST_F(ModuleDescListTest, ReceiversMayCallTheRegistryBack)
{
    registerCore();
    auto module = ModuleDesc::create("Geom");
    addFunction(*module, "f", "");
    addFunction(*module, "g", "");
    registry.addModule(module, false);
    receiver.onMessage = [&](const ModuleDescListMessage&) {
        // Removing the module again from inside its own removal announces nothing twice.
        registry.removeModule("Geom");
        // The number is the count of messages logged so far, giving Added1, Added2 and Added3. The
        // names differ only if the nested removal above delivers nothing; otherwise the log would
        // already have grown and a name would come up twice, which raises.
        registry.addModule(ModuleDesc::create("Added" + std::to_string(receiver.log.size())), false);
    };
    registry.removeModule("Geom");
    EXPECT_EQ(receiver.log, (std::vector<std::string>{"function Geom.f", "function Geom.g", "module Geom"}));
    EXPECT_FALSE(registry.hasModule("Geom"));
    // Shows that the log held one entry when the first callback came back from its nested removal,
    // so a module added during a delivery stays registered.
    EXPECT_TRUE(registry.hasModule("Added1"));
}

TEST_F(ModuleDescListTest, ListsTheRegisteredModulesInByteOrderAsACopy)
{
    EXPECT_TRUE(registry.getModules().empty());
    registerCore();
    for (const char* name : {"geom", "Geom", "Alpha", "alpha"})
        registry.addModule(ModuleDesc::create(name), false);

    // Taken before the changes below, which must not show up in it.
    const ModuleDescList::Modules modules = registry.getModules();
    std::vector<std::string> names;
    for (const auto& [name, module] : modules) {
        names.push_back(name);
        EXPECT_EQ(module, registry.getModule(name));
    }
    // Upper-case letters before lower-case ones.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Core", "Geom", "alpha", "geom"}));

    // The copy keeps what it had, and the descriptions with it.
    registry.removeModule("Geom");
    registry.addModule(ModuleDesc::create("Later"), false);
    EXPECT_EQ(modules.size(), 5u);
    EXPECT_EQ(modules.at("Geom")->name, "Geom");
    // A fresh listing does follow the changes.
    EXPECT_EQ(registry.getModules().count("Geom"), 0u);
    EXPECT_EQ(registry.getModules().count("Later"), 1u);
}

TEST_F(ModuleDescListTest, DestroyingTheRegistrySendsNothing)
{
    std::weak_ptr<ModuleDesc> watched;
    {
        // Declared before the list, so it is destroyed after it; the list detaches the receiver in
        // its destructor and needs it alive then.
        RecordingReceiver local;
        ModuleDescList list;
        list.attach(&local);
        list.addModule(core, false);
        auto module = ModuleDesc::create("Geom");
        addFunction(*module, "f", "");
        list.addModule(module, false);
        watched = module;
        // From here on the list is the owner, and its destruction at the end of the block has to
        // release the module.
        module.reset();
        // Set last, so that what follows is the destruction alone and any message fails the test.
        local.onMessage = [](const ModuleDescListMessage&) { ADD_FAILURE() << "message at destruction"; };
    }
    EXPECT_TRUE(watched.expired());
}

TEST(ModuleDescListInstanceTest, OneRegistryPerProcess)
{
    ModuleDescList& list = ModuleDescList::instance();
    // Compares addresses, because two calls must give the same object and not equal ones.
    EXPECT_EQ(&list, &ModuleDescList::instance());
    // Other tests of the same process may use the registry too: a name of this test's own.
    const std::string name = "InstanceTestModule";
    auto module = ModuleDesc::create(name);
    // The process-wide registry may have no Core. A module that brings its own include can be
    // registered without one.
    module->addIncludedModule(Testing::loadCoreFixture());
    list.addModule(module, false);
    EXPECT_EQ(list.getModule(name), module);
    // Takes the module out again so that the shared registry is left without this test's name.
    list.removeModule(name);
    EXPECT_FALSE(list.hasModule(name));
}

TEST(FindModuleDescFileTest, AnswersFromTheMapOrTheFallback)
{
    const std::map<std::string, std::string> includes = {{"Geom", "/data/geom.xml"}, {"Empty", ""}};
    EXPECT_EQ(findModuleDescFile(includes, "Geom", "none"), "/data/geom.xml");
    // A key that is present answers with its value even if that is empty. The fallback is for
    // absent keys, and "geom" is absent because case counts.
    EXPECT_EQ(findModuleDescFile(includes, "Empty", "none"), "");
    EXPECT_EQ(findModuleDescFile(includes, "geom", "none"), "none");
    EXPECT_EQ(findModuleDescFile({}, "Geom", ""), "");
}

} // namespace
} // namespace Halvo::Core
