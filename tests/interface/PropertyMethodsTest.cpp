/*
 * Checks the property calls of the interface on a single thread, from the text a host passes in to
 * the form the core stores. The tests create entities through the interface, call it by id and
 * name, and compare the returned texts, infos and error messages, at times reading the core
 * property directly to see the stored form. Small node classes stand in for what ordinary nodes do
 * not show: an entity without custom properties, a property that belongs to another node, and a
 * listing that throws. Each test gets its session from withSceneSession, so ids and properties do
 * not carry over between tests.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "common/Exception.h"
#include "common/LogCapture.h"
#include "core/entity/DataBase.h"
#include "core/property/PropertyContainer.h"
#include "core/property/PropertyTool.h"
#include "core/session/HalvoCore.h"
#include "interface/SceneInterfaceSupport.h"
#include "support/InterfaceText.h"
#include "support/SceneProperties.h"

namespace Halvo::Testing {
namespace {

using CoreI::CoreInterface;
using CoreI::List;
using CoreI::PropertyInfo;
using CoreI::PropertyType;
using CoreI::String;

// Gives the id of an entity that has a Name but no holder for custom properties, which the tests
// use for the refusals of the custom property calls. The interface creates nodes by type, so this
// one is built directly and entered into the session by enter().
unsigned newBareNode()
{
    auto* bare = new BareNode;
    return bare->enter().getId();
}

// Goes past the interface to the core container of a property, whose valueToString gives the
// stored, quoted text that getProperty strips. The id must belong to a live entity, because the
// result of findEntity is used without a check.
Core::PropertyContainer coreProperty(unsigned id, const std::string& name)
{
    return Core::HalvoCore::get()->getDataBase().findEntity(id)->findProperty(name);
}

// Keeps the order of the list, so callers can compare it with an expected sequence. A list without
// data gives an empty vector whatever its count says.
std::vector<std::string> namesOf(const List<PropertyInfo>& infos)
{
    std::vector<std::string> names;
    for (std::uint64_t i = 0; infos.data != nullptr && i < infos.count; ++i)
        names.emplace_back(infos.data[i].name.c_str());
    return names;
}

// Names and file paths are stored quoted and escaped, while setProperty and getProperty take and
// return the bare text. A text must therefore survive escaping and unescaping unchanged, both in
// the value that setProperty returns and in a later read.
TEST(PropertyMethodsTest, TextsOfQuotedTypesRoundTripExactly)
{
    withSceneSession([](CoreInterface& core) {
        const unsigned node = core.createEntity(Node::kType);
        core.addCustomProperty(node, "Path", "", PropertyType::FILEPATH);
        // These are the texts where escaping easily slips: a backslash followed by the letter n
        // that must not become a line break, a final backslash that would swallow the closing
        // quote, a text that already looks escaped, the empty text and a real line break.
        const char* const texts[] = {"plain", "say \"hi\"", "back\\nslash", "ends with \\", "\\\"", "", "two\nlines"};
        for (const char* name : {"Name", "Path"}) {
            for (const char* value : texts) {
                SCOPED_TRACE(std::string(name) + " = " + value);
                EXPECT_EQ(text(core.setProperty(node, name, value)), value);
                EXPECT_EQ(text(core.getProperty(node, name)), value);
            }
        }
        // The stored form stays quoted.
        core.setProperty(node, "Name", "a\"b");
        EXPECT_EQ(coreProperty(node, "Name").valueToString(), "\"a\\\"b\"");
    });
}

// Runs each failing call on its own and compares the whole message. The node is named n1 first
// because several messages quote the entity's name, as in "unable to find 'Nope' n1's property".
TEST(PropertyMethodsTest, EveryFailureCarriesItsOwnMessage)
{
    withSceneSession([](CoreInterface& core) {
        const unsigned node = core.createEntity(Node::kType);
        core.setProperty(node, "Name", "n1");
        const unsigned bare = newBareNode();
        core.setProperty(bare, "Name", "bare");
        core.addCustomProperty(node, "Tag", "", PropertyType::STRING);
        // One row of the table: a label for the trace, the call that must fail, and its exact
        // message. The calls capture core, node and bare by reference, so they must run before
        // this lambda returns.
        struct Case
        {
            const char* what;
            std::function<void()> call;
            std::string message;
        } cases[] = {
            {"getProperty of id 0", [&] { core.getProperty(0, "Name"); }, "invalid entity identifier"},
            {"hasProperty of unknown id", [&] { core.hasProperty(999, "Name"); }, "invalid entity identifier"},
            {"listProperties of unknown id", [&] { core.listProperties(999); }, "invalid entity identifier"},
            {"supportCustomProperties", [&] { core.supportCustomProperties(999); }, "invalid entity identifier"},
            {"getProperty of a missing name", [&] { core.getProperty(node, "Nope"); },
             "unable to find 'Nope' n1's property"},
            {"setProperty of a missing name", [&] { core.setProperty(node, "Nope", "1"); },
             "unable to find 'Nope' n1's property"},
            {"setProperties of a missing name",
             [&] { core.setProperties(listOf<unsigned>({node}), textsOf({"Nope"}), textsOf({"1"})); },
             "unable to find 'Nope' n1's property"},
            {"getPropertyInfo of a missing name", [&] { core.getPropertyInfo(node, "Nope"); },
             "the property has not been found"},
            {"unsetProperty of a missing name", [&] { core.unsetProperty(node, "Nope"); },
             "the property has not been found"},
            {"an invalid value", [&] { core.setProperty(node, "Count", "abc"); },
             "unable to set property 'Count' of n1 to value 'abc'"},
            {"a read-only property", [&] { core.setProperty(node, "Id", "5"); }, "the property 'Id' is not editable"},
            {"a module name in lower case", [&] { core.getModuleProperty("core", "ThreadCount"); },
             "invalid module name 'core'"},
            {"listModuleProperties of an unknown module", [&] { core.listModuleProperties("Nowhere"); },
             "invalid module name 'Nowhere'"},
            {"the undo stack size", [&] { core.getModuleProperty("Core", "UndoRedoStackSize"); },
             "unable to find 'UndoRedoStackSize' Core's property"},
            {"getModulePropertyInfo of a missing name", [&] { core.getModulePropertyInfo("Scene", "Nope"); },
             "the property has not been found"},
            {"restore of a missing name", [&] { core.restoreModulePropertyDefaultValue("Scene", "Nope"); },
             "unable to find 'Nope' Scene's property"},
            {"addCustomProperty without holder", [&] { core.addCustomProperty(bare, "X", "", PropertyType::STRING); },
             "this entity does not support custom properties"},
            {"removeCustomProperty without holder", [&] { core.removeCustomProperty(bare, "X"); },
             "this entity does not support custom properties"},
            {"hasCustomProperty without holder", [&] { core.hasCustomProperty(bare, "X"); },
             "this entity does not support custom properties"},
            {"removeCustomProperty of a missing name", [&] { core.removeCustomProperty(node, "none"); },
             "cannot remove the user property 'none' because it does not exists"},
            {"a custom name of a declared property with another type",
             [&] {
                 // Count is a declared property, so the first call creates Custom:Count as a
                 // STRING. The second call arrives at the same prefixed name with INTEGER and is
                 // refused. A plain user property such as Tag, tested further down, is reused
                 // instead whatever type is asked for.
                 core.addCustomProperty(node, "Count", "", PropertyType::STRING);
                 core.addCustomProperty(node, "Count", "", PropertyType::INTEGER);
             },
             "the user property 'Custom:Count' already exists with a different type"},
            {"an invalid PropertyType", [&] { core.addCustomProperty(node, "X", "", PropertyType(41)); },
             "invalid value 41 for enum type Core.PropertyType"},
            {"setProperties counts",
             [&] { core.setProperties(listOf<unsigned>({node, node}), textsOf({"Count", "Count"}), textsOf({"1"})); },
             "entities, propertyNames, and propertyValues must have the exact same number of entries"},
            {"addCustomProperties names",
             [&] { core.addCustomProperties(listOf<unsigned>({node}), List<String>(), List<String>(), {}); },
             "entities and names must have the same size"},
            {"addCustomProperties values",
             [&] { core.addCustomProperties(listOf<unsigned>({node}), textsOf({"Y"}), textsOf({"1", "2"}), {}); },
             "values must have the same size than entities or be empty"},
            {"addCustomProperties types",
             [&] {
                 // One entity with two types: the types list must be empty or as long as the
                 // entities.
                 core.addCustomProperties(listOf<unsigned>({node}), textsOf({"Y"}), List<String>(),
                                          listOf<PropertyType>({PropertyType::STRING, PropertyType::STRING}));
             },
             "types must have the same size than entities or be empty"},
            {"addCustomProperties invalid type",
             [&] {
                 // The first pair, Y with STRING, is valid and the second is not. All types have
                 // to be checked before the first property is added, or Y would remain on the node
                 // after the failure.
                 core.addCustomProperties(listOf<unsigned>({node, node}), textsOf({"Y", "Z"}), List<String>(),
                                          listOf<PropertyType>({PropertyType::STRING, PropertyType(-1)}));
             },
             "invalid value -1 for enum type Core.PropertyType"},
        };
        // The rows run in table order on one session, so what a row leaves behind, such as
        // Custom:Count, is there for the later ones.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(interfaceMessageOf(c.call), c.message);
        }
        // The refused batches added nothing, not even before the invalid type.
        EXPECT_FALSE(core.hasCustomProperty(node, "Y"));
        EXPECT_FALSE(core.hasCustomProperty(node, "X"));
    });
}

// Batch reads do not raise for an unknown id or a missing property as the single calls do: the
// position gets the caller's default. Empty lists are valid input and give empty results.
TEST(PropertyMethodsTest, BatchReadsGiveTheDefaultForMissingEntitiesAndProperties)
{
    withSceneSession([](CoreInterface& core) {
        const unsigned with = core.createEntity(Node::kType);
        const unsigned without = core.createEntity(Node::kType);
        core.addCustomProperty(with, "Tag", "red", PropertyType::STRING);
        // Each answer stays at the position of its id: the node with Tag gives red, the unknown id
        // 31337 and the node without Tag both give none.
        EXPECT_EQ(textsIn(core.getProperties(listOf<unsigned>({with, 31337u, without}), "Tag", "none")),
                  std::vector<std::string>({"red", "none", "none"}));
        EXPECT_TRUE(textsIn(core.getProperties(List<unsigned>(), "Tag", "none")).empty());
        EXPECT_EQ(core.listPropertiesBatch(List<unsigned>()).count, 0u);
        core.setProperties(List<unsigned>(), List<String>(), List<String>());
    });
}

// A batch write is not undone as a whole. Positions before the failure keep their new values, and
// positions after it are left alone.
TEST(PropertyMethodsTest, SetPropertiesStopsAtTheFirstFailureKeepingEarlierPositions)
{
    withSceneSession([](CoreInterface& core) {
        const unsigned first = core.createEntity(Node::kType);
        const unsigned second = core.createEntity(Node::kType);
        const unsigned third = core.createEntity(Node::kType);
        // Position 0 sets Count to 3, position 1 has an unknown id and is passed over without an
        // error, and position 2 fails because x is no integer. Position 3 is not reached, so the
        // third node keeps 0. The message has two spaces after "of" because the second node was
        // not given a name.
        EXPECT_EQ(interfaceMessageOf([&] {
                      core.setProperties(listOf<unsigned>({first, 777u, second, third}),
                                         textsOf({"Count", "Count", "Count", "Count"}), textsOf({"3", "4", "x", "5"}));
                  }),
                  "unable to set property 'Count' of  to value 'x'");
        EXPECT_EQ(textsIn(core.getProperties(listOf<unsigned>({first, second, third}), "Count", "")),
                  std::vector<std::string>({"3", "0", "0"}));
    });
}

// Compares the members of PropertyInfo for a declared text, a read-only property, a custom
// property and a module property. The value comes back unquoted, whereas the default value keeps
// its stored quotes.
TEST(PropertyMethodsTest, PropertyInfoMembersPerRow)
{
    withSceneSession([](CoreInterface& core) {
        const unsigned node = core.createEntity(Node::kType);
        core.setProperty(node, "Name", "say \"hi\"");
        core.addCustomProperty(node, "Choice", "", PropertyType::ENUM);
        const PropertyInfo name = core.getPropertyInfo(node, "Name");
        EXPECT_EQ(text(name.name), "Name");
        EXPECT_EQ(name.type, PropertyType::STRING);
        EXPECT_EQ(text(name.value), "say \"hi\"");
        EXPECT_EQ(text(name.defaultValue), "\"\""); // not unquoted
        EXPECT_FALSE(name.user);
        EXPECT_TRUE(name.editable);
        EXPECT_TRUE(name.isSet);
        EXPECT_FALSE(name.delegated);
        // A property that is not delegated names its own entity as the owner.
        EXPECT_EQ(name.delegatedOwnerEntity, node);
        EXPECT_EQ(text(name.description), "Name of the node");

        const PropertyInfo id = core.getPropertyInfo(node, "Id");
        EXPECT_FALSE(id.editable);
        EXPECT_EQ(text(id.value), std::to_string(node));

        const PropertyInfo choice = core.getPropertyInfo(node, "Choice");
        // The user flag tells a custom property from a declared one.
        EXPECT_TRUE(choice.user);
        EXPECT_EQ(choice.type, PropertyType::ENUM);
        EXPECT_EQ(choice.subType, 49);

        const PropertyInfo units = core.getModulePropertyInfo("Scene", "Units");
        EXPECT_EQ(units.type, PropertyType::ENUM);
        EXPECT_EQ(units.subType, SceneModule::kUnitsCode);
        // A module property belongs to no entity, so its owner id is 0.
        EXPECT_EQ(units.delegatedOwnerEntity, 0u);
        EXPECT_FALSE(units.delegated);

        const std::vector<std::string> listed = namesOf(core.listProperties(node));
        // Declared properties come first, in a fixed order, and custom ones follow.
        EXPECT_EQ(listed, std::vector<std::string>({"Id", "Name", "Count", "Visible", "Created", "Target", "Choice"}));
    });
}

// A node whose property "Shared" shows the Count of another node: the other node is its effective
// owner.
class ForwardingTool : public Core::_PropertyTool
{
public:
    // Holds a reference to the target without owning it, so the target must outlive the tool. Text
    // conversion is handed to the tool of Count, which makes the forwarded property read and write
    // exactly like Count.
    explicit ForwardingTool(Node& target) : target(target) {}
    std::string valueToString(void* value, bool isVirtual) override
    {
        return Count_Tool_::get()->valueToString(value, isVirtual);
    }
    bool valueFromString(void* value, const std::string& text, bool isVirtual) override
    {
        return Count_Tool_::get()->valueFromString(value, text, isVirtual);
    }
    std::unique_ptr<Core::VirtualProperty> makeVirtual(void* value, bool isVirtual) override
    {
        return Count_Tool_::get()->makeVirtual(value, isVirtual);
    }
    // Ignores the owner passed in and names the target. That difference between the asking entity
    // and the effective owner is what PropertyInfo reports as delegated.
    Core::PropertiesOwner* getOwner(Core::PropertiesOwner*, void*, bool) override { return &target; }
    Core::PropertyContainer describe(Core::PropertiesOwner* owner, void* value, bool isVirtual) override
    {
        // Count's own tool fills in the container, then the name and the tool are replaced. The
        // tool has to be this one, because calls made through the container would otherwise reach
        // Count's tool and miss getOwner above.
        Core::PropertyContainer container = Count_Tool_::get()->describe(owner, value, isVirtual);
        container.name = "Shared";
        container.tool = this;
        return container;
    }

private:
    Node& target;
};

// Answers to the extra name Shared with the storage of the target's Count, and leaves other names
// to Node. The property can be found by name, but this class does not add it to listProperties.
class LinkedNode : public Node
{
public:
    explicit LinkedNode(Node& target) : target(target), tool(target) {}
    Core::PropertyContainer findProperty(const std::string& name) override
    {
        // The owner given is this node while the storage is the target's, so a write through
        // Shared lands in the target.
        if (name == "Shared")
            return tool.describe(this, target.count.storage(), false);
        return Node::findProperty(name);
    }

private:
    Node& target;
    ForwardingTool tool;
};

// Reads and writes Count of one node through Shared of another. Setting 41 on the target shows up
// through the link, and setting 42 through the link shows up on the target.
TEST(PropertyMethodsTest, ADelegatedPropertyNamesItsEffectiveOwner)
{
    withSceneSession([](CoreInterface& core) {
        Node& target = *Node::create();
        const unsigned linked = (new LinkedNode(target))->enter().getId();
        core.setProperty(target.getId(), "Count", "41");
        const PropertyInfo shared = core.getPropertyInfo(linked, "Shared");
        EXPECT_TRUE(shared.delegated);
        EXPECT_EQ(shared.delegatedOwnerEntity, target.getId());
        EXPECT_EQ(shared.type, PropertyType::INTEGER);
        EXPECT_EQ(text(shared.value), "41");
        EXPECT_EQ(text(core.setProperty(linked, "Shared", "42")), "42");
        EXPECT_EQ(text(core.getProperty(target.getId(), "Count")), "42");
    });
}

// InteractiveMode can be set and read by name although the listing of the Core module leaves it
// out. For the Scene module, restoring the default of Units returns the restored text, 0, and a
// later read agrees.
TEST(PropertyMethodsTest, CoreModulePropertiesListedAndReachedByName)
{
    withSceneSession([](CoreInterface& core) {
        EXPECT_EQ(namesOf(core.listModuleProperties("Core")),
                  std::vector<std::string>(
                      {"ThreadCount", "EnableDebugLog", "EnableUndoRedo", "EnableAnalytics", "EnableOocMode"}));
        EXPECT_FALSE(text(core.getModuleProperty("Core", "ThreadCount")).empty());
        EXPECT_EQ(text(core.setModuleProperty("Core", "InteractiveMode", "True")), "True");
        EXPECT_EQ(text(core.getModuleProperty("Core", "InteractiveMode")), "True");
        core.setModuleProperty("Core", "InteractiveMode", "False");
        EXPECT_EQ(text(core.setModuleProperty("Scene", "Units", "2")), "2");
        EXPECT_EQ(text(core.restoreModulePropertyDefaultValue("Scene", "Units")), "0");
        EXPECT_EQ(text(core.getModuleProperty("Scene", "Units")), "0");
    });
}

// The code alone selects the enumeration, without naming a module. A code that no module knows,
// 4321 here, gives empty values and labels rather than an error.
TEST(PropertyMethodsTest, EnumLabelsComeFromTheModuleThatKnowsTheCode)
{
    withSceneSession([](CoreInterface& core) {
        struct Case
        {
            int code;
            std::vector<int> values;
            std::vector<std::string> labels;
        } cases[] = {
            {50, {0, 1}, {"UDP", "TCP"}},
            {SceneModule::kUnitsCode, {0, 1, 2}, {"Millimeter", "Centimeter", "Meter"}},
            {4321, {}, {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.code);
            const CoreI::EnumPropertyInfo info = core.listEnumLabels(c.code);
            EXPECT_EQ(text(info.name), "");
            // Values and labels are parallel lists: for the units code, value 1 stands beside
            // Centimeter.
            EXPECT_EQ(vectorOf(info.values), c.values);
            EXPECT_EQ(textsIn(info.labels), c.labels);
        }
    });
}

// Follows custom properties from adding through reuse to removal. What happens on a second add
// depends on the name: a declared name leads to the prefixed property, and an existing user
// property is taken as it is.
TEST(PropertyMethodsTest, CustomPropertiesAreAddedReusedAndRemoved)
{
    withSceneSession([](CoreInterface& core) {
        const unsigned node = core.createEntity(Node::kType);
        EXPECT_TRUE(core.supportCustomProperties(node));
        EXPECT_FALSE(core.supportCustomProperties(newBareNode()));

        // A declared name gets the "Custom:" prefix; the same call again reuses it and sets the value.
        core.addCustomProperty(node, "Name", "one", PropertyType::STRING);
        core.addCustomProperty(node, "Name", "two", PropertyType::STRING);
        EXPECT_TRUE(core.hasCustomProperty(node, "Custom:Name"));
        EXPECT_EQ(text(core.getProperty(node, "Custom:Name")), "two");
        EXPECT_EQ(text(core.getProperty(node, "Name")), "");

        // An existing user property is given back whatever the type asked for, and its value is quoted
        // by its own type.
        core.addCustomProperty(node, "Tag", "a", PropertyType::STRING);
        core.addCustomProperty(node, "Tag", "7", PropertyType::INTEGER);
        EXPECT_EQ(core.getPropertyInfo(node, "Tag").type, PropertyType::STRING);
        EXPECT_EQ(text(core.getProperty(node, "Tag")), "7");

        // An empty value sets nothing; unsetting a user property changes nothing.
        core.addCustomProperty(node, "Empty", "", PropertyType::STRING);
        // The stored text is really empty here, without quotes. Compare the batch call in the next
        // test, which sets the empty value and so stores a pair of quotes.
        EXPECT_EQ(coreProperty(node, "Empty").valueToString(), "");
        core.unsetProperty(node, "Tag");
        EXPECT_EQ(text(core.getProperty(node, "Tag")), "7");

        EXPECT_TRUE(core.hasProperty(node, "Tag"));
        core.removeCustomProperty(node, "Tag");
        EXPECT_FALSE(core.hasCustomProperty(node, "Tag"));
        EXPECT_FALSE(core.hasProperty(node, "Tag"));
    });
}

// The batch form carries on past entities it cannot serve. The bare node is reported in the log,
// the unknown id 5555 does not stop the batch, and the third entity still gets the third name.
// With no types given, the new property is a STRING.
TEST(PropertyMethodsTest, AddCustomPropertiesLogsEntitiesWithoutHolderAndSetsEmptyValues)
{
    withSceneSession([](CoreInterface& core) {
        const unsigned bare = newBareNode();
        const unsigned node = core.createEntity(Node::kType);
        RecordingConsole console;
        {
            // The recording console is current just for this block, so the text searched
            // afterwards comes from the batch call.
            const CurrentConsole current(console);
            core.addCustomProperties(listOf<unsigned>({bare, 5555u, node}), textsOf({"A", "B", "C"}),
                                     textsOf({"x", "y", ""}), {});
        }
        EXPECT_NE(console.text().find("the entity " + std::to_string(bare) + " does not support custom properties"),
                  std::string::npos);
        EXPECT_TRUE(core.hasCustomProperty(node, "C"));
        EXPECT_EQ(core.getPropertyInfo(node, "C").type, PropertyType::STRING);
        EXPECT_EQ(coreProperty(node, "C").valueToString(), "\"\"");
    });
}

// Each list must equal what listProperties gives for the same id, in the order of the ids. The
// unknown id 999 keeps its position with an empty list, so the group stays at index 2.
TEST(PropertyMethodsTest, ListPropertiesBatchGivesOneListPerId)
{
    withSceneSession([](CoreInterface& core) {
        const unsigned node = core.createEntity(Node::kType);
        const unsigned group = core.createEntity(Group::kType);
        core.addCustomProperty(group, "Extra", "1", PropertyType::INTEGER);
        const List<List<PropertyInfo>> batch = core.listPropertiesBatch(listOf<unsigned>({node, 999u, group}));
        ASSERT_EQ(batch.count, 3u);
        EXPECT_EQ(namesOf(batch.data[0]), namesOf(core.listProperties(node)));
        EXPECT_TRUE(namesOf(batch.data[1]).empty());
        EXPECT_EQ(namesOf(batch.data[2]), namesOf(core.listProperties(group)));
        EXPECT_EQ(namesOf(batch.data[2]).back(), "Extra");
    });
}

// A node whose property listing fails.
class UnlistableNode : public Node
{
public:
    // Throws whatever the arguments are, so both a single and a batch listing fail on this node.
    void listProperties(std::vector<Core::PropertyContainer>&, bool) override
    {
        throw ExceptionCore("listing of node refused", "", "", 0);
    }
};

// The failing node sits at index 7 among 16 ordinary ones, so there are elements before and after
// it. The caller must get that element's own message, not a partial result.
TEST(PropertyMethodsTest, ListPropertiesBatchRaisesTheFailureOfAnElement)
{
    withSceneSession([](CoreInterface& core) {
        std::vector<unsigned> ids;
        for (int i = 0; i < 16; ++i)
            ids.push_back(core.createEntity(Node::kType));
        ids.insert(ids.begin() + 7, (new UnlistableNode)->enter().getId());
        EXPECT_EQ(interfaceMessageOf([&] { core.listPropertiesBatch(listOf(ids)); }), "listing of node refused");
    });
}

// Counts calls in the int that was registered as user data. That int must stay alive until the
// callback is removed.
void countChange(void* userData, const unsigned&, const String&, const int&)
{
    ++*static_cast<int*>(userData);
}

// Writing a text the property already holds succeeds and returns the text but counts as no change.
// The counter goes to 1 with the first write and stays there after the second.
TEST(PropertyMethodsTest, SettingTheHeldTextSucceedsWithoutAnEvent)
{
    withSceneSession([](CoreInterface& core) {
        const unsigned node = core.createEntity(Node::kType);
        int changes = 0;
        const unsigned id = core.addAfterEntityPropertyChangedCallback(&countChange, &changes);
        EXPECT_EQ(text(core.setProperty(node, "Name", "same")), "same");
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(text(core.setProperty(node, "Name", "same")), "same");
        EXPECT_EQ(changes, 1);
        core.removeAfterEntityPropertyChangedCallback(id);
    });
}

} // namespace
} // namespace Halvo::Testing
