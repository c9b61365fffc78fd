/*
 * Checks how module descriptions written in XML come back through the interface's calls. A test
 * writes a description file, registers it with getModuleDescFromXML, then compares the converted
 * types, functions, events, groups and modules with the XML text. One shared XML body feeds most
 * of the tests, so a change to it shifts the counts and orders they expect. The remaining checks
 * cover error messages, reading a file without registering it, and the order in which modules that
 * include one another can be removed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "common/TemporaryDirectory.h"
#include "descriptions/ModuleDescList.h"
#include "interface/SceneInterfaceSupport.h"
#include "support/InterfaceText.h"

namespace Halvo::Testing {
namespace {

using CoreI::CoreInterface;
using CoreI::List;
using CoreI::String;
using CoreI::TypeDescType;

// Copies an interface list of pairs into standard strings in the list's own order, so a comparison
// also checks the order. A null data pointer gives an empty result whatever the count says.
std::vector<std::pair<std::string, std::string>> pairsIn(const List<CoreI::StringPair>& pairs)
{
    std::vector<std::pair<std::string, std::string>> result;
    for (std::uint64_t i = 0; pairs.data != nullptr && i < pairs.count; ++i)
        result.emplace_back(pairs.data[i].key.c_str(), pairs.data[i].value.c_str());
    return result;
}

// The registry is process-wide and never emptied: every test registers modules of its own names,
// after the tests' "Core", which every description includes.
class DescriptionMethodsTest : public ::testing::Test
{
protected:
    // The description file of a module named name with the given body, written under a directory of
    // this test; addToModules registers it.
    std::string write(const std::string& name, const std::string& body,
                      const std::string& header = "author='Tester' state='beta' description='Test module'")
    {
        const std::string path = directory / (name + ".xml");
        // The header text becomes attributes of the module tag, so a test can replace author,
        // state and description together. An empty body still leaves a module whose one dependency
        // is Core.
        writeTextFile(path, "<?xml version='1.0' encoding='UTF-8'?>\n<module name='" + name +
                                                 "' " + header + "><include module='Core'/>" + body + "</module>");
        return path;
    }

    // Registers Core unless an earlier test in this process has done so. The check is needed
    // because registering a name a second time raises an error.
    static void ensureCore(CoreInterface& core)
    {
        if (!Core::ModuleDescList::instance().hasModule("Core"))
            core.getModuleDescFromXML((std::string(HALVO_TEST_DATA_DIR) + "/descriptions/Core.xml").c_str(), true);
    }

    // The test framework builds a new fixture object for each test, so each test writes its files
    // in a directory object of its own.
    TemporaryDirectory directory;
};

// Module body with eight types, one for each kind the tests tell apart, plus one constant and one
// group of two functions and an event. Types and attributes are deliberately out of alphabetical
// order, as in 'unit:m;scale:2', so that sorted results can be told from declaration order. The
// tests rely on these counts: adding a type here means changing the expected 8 and the list of
// names.
const char* const kEveryKind = R"(
  <decltype name='Plain' description='A base type' attributes='unit:m;scale:2'/>
  <decltype name='Length' type='Float' description='An alias'/>
  <decltype name='Color'><enum type='Int'><value value='0' name='RED'/><value value='-2' name='BLUE'/></enum></decltype>
  <decltype name='Lengths'><list type='Length'/></decltype>
  <decltype name='Point'><struct>
    <field name='x' type='Length' default='0' disableValue='-1' description='left'>
      <value name='origin' value='0'/></field>
    <field name='y' type='Float'/>
  </struct></decltype>
  <decltype name='Triple'><array type='Float' size='3'/></decltype>
  <decltype name='Size'><select><type name='Radius' type='Float' default='1' description='Round'/></select></decltype>
  <decltype name='Handler'><callback><parameters><p type='Int' name='id'/></parameters></callback></decltype>
  <constant name='Pi' type='Float' value='3.14' description='Half a turn'/>
  <group name='Shapes' description='Shape functions'>
    <function name='move' description='Moves' state='experimental'>
      <parameters><p type='Int' name='id' optional='true' default='0' disableValue='-1' attributes='b:2;a:1'>
        <value name='first' value='1'/><value name='zero' value='0'/></p></parameters>
      <returns><r type='Bool' name='done'/></returns>
    </function>
    <function name='stop'/>
    <event name='moved' description='After a move.'><parameters><p type='Int' name='id'/></parameters></event>
  </group>)";

TEST_F(DescriptionMethodsTest, EveryTypeKindConvertsWithItsIndexAndDefinition)
{
    withSceneSession([&](CoreInterface& core) {
        ensureCore(core);
        core.getModuleDescFromXML(write("DescKinds", kEveryKind).c_str(), true);
        // Pairs the kind reported by a type with the index of the alternative filled in its
        // definition. The two are checked separately: a callback is FUNCPTR with index 0, and
        // Triple has index 5 although Point, declared before it, has 6.
        struct Case
        {
            const char* name;
            TypeDescType type;
            int typeIndex;
        } cases[] = {
            {"Plain", TypeDescType::BASE, 1},   {"Length", TypeDescType::ALIAS, 2},
            {"Color", TypeDescType::ENUM, 3},   {"Lengths", TypeDescType::LIST, 4},
            {"Point", TypeDescType::STRUCT, 6}, {"Triple", TypeDescType::ARRAY, 5},
            {"Size", TypeDescType::SELECT, 7},  {"Handler", TypeDescType::FUNCPTR, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const CoreI::TypeDesc type = core.getType("DescKinds", c.name);
            EXPECT_EQ(text(type.name), c.name);
            EXPECT_EQ(text(type.module), "DescKinds");
            EXPECT_EQ(type.type, static_cast<int>(c.type));
            EXPECT_EQ(type.definition.typeIndex, c.typeIndex);
        }
        EXPECT_EQ(text(core.getType("DescKinds", "Length").definition.aliasType.alias), "Float");
        const CoreI::EnumTypeDesc color = core.getType("DescKinds", "Color").definition.enumType;
        // Values and labels are parallel lists in declaration order: 0 goes with RED and -2 with
        // BLUE. Sorting the values would put -2 first and break the pairing.
        EXPECT_EQ(vectorOf(color.values), std::vector<int>({0, -2}));
        EXPECT_EQ(textsIn(color.labels), std::vector<std::string>({"RED", "BLUE"}));
        EXPECT_EQ(text(color.valueType), "Int");
        // The element type is reported by the name written in the XML. Length is itself an alias
        // of Float, but the alias isn't followed here.
        EXPECT_EQ(text(core.getType("DescKinds", "Lengths").definition.listType.listType), "Length");
        const CoreI::ArrayTypeDesc triple = core.getType("DescKinds", "Triple").definition.arrayType;
        EXPECT_EQ(text(triple.arrayType), "Float");
        EXPECT_EQ(triple.size, 3);
        const List<CoreI::Field> fields = core.getType("DescKinds", "Point").definition.structType.fields;
        // Stops the test here on a wrong count, since the lines below index the list directly.
        ASSERT_EQ(fields.count, 2u);
        EXPECT_EQ(text(fields.data[0].name), "x");
        EXPECT_EQ(text(fields.data[0].type), "Length");
        EXPECT_EQ(text(fields.data[0].defaultValue), "0");
        EXPECT_EQ(text(fields.data[0].disableValue), "-1");
        EXPECT_EQ(pairsIn(fields.data[0].predefinedValues),
                  (std::vector<std::pair<std::string, std::string>>{{"origin", "0"}}));
        EXPECT_EQ(text(fields.data[1].name), "y");
        const List<CoreI::SelType> select = core.getType("DescKinds", "Size").definition.selectType.types;
        ASSERT_EQ(select.count, 1u);
        EXPECT_EQ(text(select.data[0].name), "Radius");
        EXPECT_EQ(text(select.data[0].type), "Float");
        EXPECT_EQ(text(select.data[0].defaultValue), "1");
        // The other alternatives stay empty.
        EXPECT_EQ(core.getType("DescKinds", "Color").definition.structType.fields.count, 0u);

        // The attribute text is split at the semicolons and then at the colons, and the pairs come
        // back ordered by key. So 'unit:m;scale:2' gives scale=2 first and unit=m second.
        EXPECT_EQ(pairsIn(core.getTypeAttributes("DescKinds", "Plain")),
                  (std::vector<std::pair<std::string, std::string>>{{"scale", "2"}, {"unit", "m"}}));
        // An empty module name searches every registered module.
        EXPECT_EQ(text(core.getType("", "Triple").module), "DescKinds");
        std::vector<std::string> typeNames;
        const List<CoreI::TypeDesc> types = core.getModuleTypes("DescKinds");
        for (std::uint64_t i = 0; i < types.count; ++i)
            typeNames.emplace_back(types.data[i].name.c_str());
        // Names come in alphabetical order, not in the order of the XML: Plain is declared first
        // and listed fifth. Types of the included Core module don't appear.
        EXPECT_EQ(typeNames, std::vector<std::string>({"Color", "Handler", "Length", "Lengths", "Plain", "Point",
                                                       "Size", "Triple"}));
    });
}

TEST_F(DescriptionMethodsTest, FunctionsEventsAndGroupsConvertMemberByMember)
{
    withSceneSession([&](CoreInterface& core) {
        ensureCore(core);
        core.getModuleDescFromXML(write("DescGroups", kEveryKind).c_str(), true);
        const CoreI::FunctionDesc move = core.getFunction("DescGroups", "move");
        EXPECT_EQ(text(move.name), "move");
        EXPECT_EQ(text(move.module), "DescGroups");
        // The function's own state decides here: the module header says beta, but move is marked
        // experimental.
        EXPECT_EQ(move.stability, CoreI::Stability::EXPERIMENTAL);
        ASSERT_EQ(move.parameters.count, 1u);
        const CoreI::ParameterDesc& id = move.parameters.data[0];
        EXPECT_EQ(text(id.name), "id");
        // A parameter's type is a converted description, so its name is a member of it, while a
        // struct field carries just the type's text.
        EXPECT_EQ(text(id.type.name), "Int");
        EXPECT_TRUE(id.optional);
        EXPECT_EQ(text(id.defaultValue), "0");
        EXPECT_EQ(text(id.disableValue), "-1");
        EXPECT_EQ(pairsIn(id.attributes), (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}}));
        EXPECT_EQ(pairsIn(id.predefinedValues),
                  (std::vector<std::pair<std::string, std::string>>{{"first", "1"}, {"zero", "0"}}));
        ASSERT_EQ(move.returns.count, 1u);
        EXPECT_EQ(text(move.returns.data[0].name), "done");

        const CoreI::EventDesc moved = core.getEvent("DescGroups", "moved");
        EXPECT_EQ(text(moved.module), "DescGroups");
        EXPECT_EQ(text(moved.name), "moved");
        // The XML gives this event the description 'After a move.', yet the converted event
        // carries an empty one. The group's description below does come through.
        EXPECT_EQ(text(moved.description), "");
        EXPECT_EQ(moved.parameters.count, 1u);
        EXPECT_EQ(core.getEvents("DescGroups", "Shapes").count, 1u);

        const CoreI::GroupDesc shapes = core.getGroup("DescGroups", "Shapes");
        EXPECT_EQ(text(shapes.description), "Shape functions");
        ASSERT_EQ(shapes.functions.count, 2u);
        EXPECT_EQ(text(shapes.functions.data[1].name), "stop");
        EXPECT_EQ(core.getFunctions("DescGroups", "Shapes").count, 2u);

        // Asking for a group the module lacks adds it empty.
        const CoreI::GroupDesc added = core.getGroup("DescGroups", "Later");
        EXPECT_EQ(text(added.name), "Later");
        EXPECT_EQ(added.functions.count, 0u);
        // The group added by the query stays in the module, so a later listing shows two groups.
        // They are ordered by name, which puts the new Later before Shapes.
        const List<CoreI::GroupDesc> groups = core.getGroups("DescGroups");
        ASSERT_EQ(groups.count, 2u);
        EXPECT_EQ(text(groups.data[0].name), "Later");
        EXPECT_EQ(text(groups.data[1].name), "Shapes");
    });
}

TEST_F(DescriptionMethodsTest, EveryFailureCarriesItsOwnMessage)
{
    withSceneSession([&](CoreInterface& core) {
        ensureCore(core);
        const std::string path = write("DescFailures", kEveryKind);
        core.getModuleDescFromXML(path.c_str(), true);
        // Each call is stored unevaluated so that interfaceMessageOf can run it and catch what it
        // raises. Messages are compared in full, including the trailing space when getType gets no
        // module name. A missing group has no row, because getGroup adds it instead of failing.
        struct Case
        {
            const char* what;
            std::function<void()> call;
            std::string message;
        } cases[] = {
            {"getFunction of an unknown function", [&] { core.getFunction("DescFailures", "fly"); },
             "Function not found"},
            {"getFunction of an unknown module", [&] { core.getFunction("DescNowhere", "move"); },
             "Unknown module DescNowhere"},
            {"getEvent of an unknown event", [&] { core.getEvent("DescFailures", "flown"); }, "Event not found"},
            {"getGroups of an unknown module", [&] { core.getGroups("DescNowhere"); }, "Unknown module DescNowhere"},
            {"getModuleTypes of an unknown module", [&] { core.getModuleTypes("DescNowhere"); },
             "Unknown module DescNowhere"},
            {"getType of an unknown type", [&] { core.getType("DescFailures", "Nothing"); },
             "Unknown type \"Nothing\" !"},
            {"getType in every module of an unknown type", [&] { core.getType("", "Nothing"); }, "Unknown module "},
            {"getTypeAttributes of an unknown type", [&] { core.getTypeAttributes("DescFailures", "Nothing"); },
             "Unknown type \"Nothing\" !"},
            {"registering a name twice", [&] { core.getModuleDescFromXML(path.c_str(), true); },
             "A module with this name (DescFailures) already exists"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(interfaceMessageOf(c.call), c.message);
        }
    });
}

TEST_F(DescriptionMethodsTest, FileAndRegistryFormsOfAModule)
{
    withSceneSession([&](CoreInterface& core) {
        ensureCore(core);
        const std::string path = write("DescForms", kEveryKind);
        // Taken before the reads so that the list can be compared afterwards: with false as the
        // second argument, the module must not appear in the registry.
        const std::vector<std::string> namesBefore = textsIn(core.getModulesName());
        // Read only: any number of times, the registry unchanged.
        for (int i = 0; i < 2; ++i) {
            const CoreI::ModuleDesc file = core.getModuleDescFromXML(path.c_str(), false);
            EXPECT_EQ(text(file.name), "DescForms");
            EXPECT_EQ(text(file.author), "Tester");
            EXPECT_EQ(text(file.description), "Test module");
            EXPECT_EQ(file.stability, CoreI::Stability::BETA);
            // The file form leaves constants out although the XML declares Pi; the registered form
            // checked further down has it. Types, groups and dependencies are present in the file
            // form.
            EXPECT_EQ(file.constants.count, 0u);
            EXPECT_EQ(file.types.count, 8u);
            EXPECT_EQ(file.groups.count, 1u);
            EXPECT_EQ(textsIn(file.dependencies), std::vector<std::string>({"Core"}));
        }
        EXPECT_EQ(textsIn(core.getModulesName()), namesBefore);

        core.getModuleDescFromXML(path.c_str(), true);
        // This name is here for the ordering check. In ASCII 'D' is 68 and 'a' is 97, so
        // aDescLower sorts after DescForms, whereas an order that ignores case would put it
        // before.
        core.getModuleDescFromXML(write("aDescLower", "").c_str(), true);
        const List<CoreI::ModuleDesc> modules = core.getModules();
        const std::vector<std::string> names = textsIn(core.getModulesName());
        // The two listings are walked in parallel, so the counts must agree before names is
        // indexed.
        ASSERT_EQ(modules.count, names.size());
        bool found = false;
        for (std::uint64_t i = 0; i < modules.count; ++i) {
            EXPECT_EQ(text(modules.data[i].name), names[i]);
            // The registry may also hold modules from other tests, so the module is looked up by
            // name and not by position.
            if (names[i] != "DescForms")
                continue;
            found = true;
            const CoreI::ModuleDesc& registered = modules.data[i];
            ASSERT_EQ(registered.constants.count, 1u);
            EXPECT_EQ(text(registered.constants.data[0].name), "Pi");
            EXPECT_EQ(text(registered.constants.data[0].value), "3.14");
            EXPECT_EQ(text(registered.constants.data[0].type.name), "Float");
            EXPECT_EQ(registered.types.count, 8u);
            EXPECT_EQ(textsIn(registered.dependencies), std::vector<std::string>({"Core"}));
        }
        // Without this, a missing DescForms would skip the checks in the loop unnoticed.
        EXPECT_TRUE(found);
        // Byte order: upper-case letters before lower-case ones.
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
        EXPECT_LT(std::find(names.begin(), names.end(), "DescForms"),
                  std::find(names.begin(), names.end(), "aDescLower"));
        // Needed beside the comparison above: if aDescLower were missing, its search would return
        // the end, and DescForms would still come before that.
        EXPECT_NE(std::find(names.begin(), names.end(), "aDescLower"), names.end());
    });
}

TEST_F(DescriptionMethodsTest, RemoveModuleRefusesAModuleThatAnotherIncludes)
{
    withSceneSession([&](CoreInterface& core) {
        ensureCore(core);
        core.getModuleDescFromXML(write("DescBase", "<decltype name='Unit'/>").c_str(), true);
        core.getModuleDescFromXML(write("DescUser", "<include module='DescBase'/>").c_str(), true);
        // The refusal names the module that stands in the way, DescUser, and the type lookup that
        // follows shows that DescBase is still whole after it.
        EXPECT_EQ(interfaceMessageOf([&] { core.removeModule("DescBase"); }),
                  "Module DescBase cannot be removed: module DescUser includes it");
        EXPECT_EQ(text(core.getType("DescBase", "Unit").name), "Unit");
        // Removal goes from the including module to the included one: once DescUser is gone,
        // nothing holds DescBase. Removing a name that was never registered raises nothing.
        core.removeModule("DescUser");
        core.removeModule("DescBase");
        core.removeModule("DescNeverRegistered");
        const std::vector<std::string> names = textsIn(core.getModulesName());
        EXPECT_EQ(std::count(names.begin(), names.end(), "DescBase"), 0);
        EXPECT_EQ(std::count(names.begin(), names.end(), "DescUser"), 0);
    });
}

} // namespace
} // namespace Halvo::Testing
