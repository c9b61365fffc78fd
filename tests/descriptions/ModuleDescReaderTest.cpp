/*
 * Feeds XML descriptions to the reader and checks the modules it fills in, from header attributes
 * and groups to functions, types, parameters and includes. Most tests pass a fragment to the
 * fixture, which wraps it in a module that includes Core, writes it to a temporary file and loads
 * that file against a registry. Includes come from this registry first and otherwise from a map
 * that holds either paths or the XML text itself. Order matters in the documents: parameter and
 * constant types resolve while being read, so declarations come before their users. Failing reads
 * are compared by exception class and exact message.
 */
#include "descriptions/ModuleDescReader.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Exception.h"
#include "common/TemporaryDirectory.h"
#include "common/Xml.h"
#include "descriptions/AliasTypeDesc.h"
#include "descriptions/ArrayTypeDesc.h"
#include "descriptions/CallbackTypeDesc.h"
#include "descriptions/CoreFixture.h"
#include "descriptions/EnumTypeDesc.h"
#include "descriptions/ListTypeDesc.h"
#include "descriptions/ModuleDescList.h"
#include "descriptions/SelectTypeDesc.h"
#include "descriptions/StructTypeDesc.h"

namespace Halvo::Core {
namespace {

using Testing::TemporaryDirectory;
using Testing::classAndMessageOf;
using Testing::writeTextFile;
using IncludeMap = std::map<std::string, std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Reads inline descriptions through a file, with a registry that holds the "Core" fixture.
class ModuleDescReaderTest : public testing::Test
{
protected:
    // The members are complete when this body runs, so core is loaded although it is declared
    // after the registry.
    ModuleDescReaderTest() { registry.addModule(core, false); }

    // Writes the text to a new file of the test's directory and gives its path.
    std::string file(const std::string& text)
    {
        // The counter gives module1.xml, module2.xml and so on, so several files written by one
        // test can stand side by side, as the tests with file maps need.
        const std::string path = directory / ("module" + std::to_string(++files) + ".xml");
        writeTextFile(path, text);
        return path;
    }

    // Reads the text into a module that starts without a name and takes it from the root element.
    // The main text always goes through a file; fileMode decides only whether the values of
    // includes are paths or descriptions.
    std::shared_ptr<ModuleDesc> read(const std::string& text, const IncludeMap& includes = {}, bool fileMode = false)
    {
        std::shared_ptr<ModuleDesc> module = ModuleDesc::create("");
        loadModuleDescFile(*module, &registry, file(text), includes, fileMode);
        return module;
    }

    // Reads a module named M that includes "Core" and whose root holds body.
    std::shared_ptr<ModuleDesc> readBody(const std::string& body)
    {
        return read("<module name='M'><include module='Core'/>" + body + "</module>");
    }

    // Gives the exception's class and message as one string. If nothing is thrown the text is "no
    // exception", so a missing failure shows up as a mismatch.
    std::string failureOfBody(const std::string& body)
    {
        return classAndMessageOf([&] { readBody(body); });
    }

    TemporaryDirectory directory;
    int files = 0;
    ModuleDescList registry;
    std::shared_ptr<ModuleDesc> core = Testing::loadCoreFixture();
};

TEST_F(ModuleDescReaderTest, TheCoreFixtureDescribesTheBaseTypes)
{
    EXPECT_EQ(core->name, "Core");
    for (const char* name : {"String", "Boolean", "Bool", "Int", "Float"}) {
        const std::shared_ptr<TypeDesc> type = core->getType(name, true);
        EXPECT_EQ(type->kind(), TypeDesc::kBase) << name;
        // The types belong to the module that was read, not to a copy of it.
        EXPECT_EQ(type->getOwnModule(), core) << name;
    }
    EXPECT_EQ(core->getType("String", true)->description, "Text");
}

TEST_F(ModuleDescReaderTest, ReadsTheHeaderAttributes)
{
    struct Case
    {
        std::string root;
        std::string name;
        std::string nameSpace;
        bool exportSymbols;
        std::string version;
        int state;
    };
    // The root tag can have any name. A missing namespace takes the module's name, while one given
    // as empty stays empty. Flags accept "TRUE" and "1" but not "yes", state words are read
    // without regard to case, and a missing state counts as stable.
    const Case cases[] = {
        {"<anything/>", "", "", false, "2024.3.0.2", kStabilityStable},
        {"<m name='Geom'/>", "Geom", "Geom", false, "2024.3.0.2", kStabilityStable},
        {"<m name='Geom' namespace='Shapes' exportSymbols='TRUE' version='1.2' state='BETA'/>", "Geom", "Shapes", true,
         "1.2", kStabilityBeta},
        {"<m name='Geom' namespace='' exportSymbols='yes' state='obsolete'/>", "Geom", "", false, "2024.3.0.2",
         kStabilityObsolete},
        {"<m exportSymbols='1'/>", "", "", true, "2024.3.0.2", kStabilityStable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        const auto module = read(c.root);
        EXPECT_EQ(module->name, c.name);
        EXPECT_EQ(module->nameSpace, c.nameSpace);
        EXPECT_EQ(module->exportSymbols, c.exportSymbols);
        EXPECT_EQ(module->version, c.version);
        EXPECT_EQ(module->state, c.state);
        EXPECT_EQ(module->description, "");
        EXPECT_EQ(module->author, "");
    }
    const auto module = read("<m description='Shapes and points' author='Ann'/>");
    EXPECT_EQ(module->description, "Shapes and points");
    EXPECT_EQ(module->author, "Ann");
}

TEST_F(ModuleDescReaderTest, ElementsOutsideAGroupJoinTheGroupWithTheEmptyName)
{
    const auto module = readBody(R"(
        <function name='f'/>
        <class name='C'/>
        <event name='e'/>
        <incfunction name='if' module='Other' function='g'/>
        <incevent name='ie' module='Other' eventname='changed'/>
        <group name=''><function name='g'/></group>
        <group name='Tools' description='Handy'/>
        <group name='Tools'><function name='h'/></group>
        <group name='Extra'><decltype name='Hidden'/><constant name='K' type='Int' value='1'/>
          <include module='Missing'/><unknown/></group>
        <somethingElse name='x'/>)");
    // The three are the unnamed group, "Tools" and "Extra". Top-level elements and the explicit
    // group with an empty name share one, and the two "Tools" elements are merged.
    ASSERT_EQ(module->groups.size(), 3u);
    const GroupDesc& unnamed = module->getGroup("");
    // Holds f and g. The included function "if" has a map of its own and does not count here.
    EXPECT_EQ(unnamed.functions.size(), 2u);
    EXPECT_EQ(unnamed.classes.count("C"), 1u);
    EXPECT_EQ(unnamed.events.count("e"), 1u);
    EXPECT_EQ(unnamed.includedFunctions.count("if"), 1u);
    EXPECT_EQ(unnamed.includedEvents.count("ie"), 1u);
    // The second "Tools" element has no description and must not clear the one given by the first.
    EXPECT_EQ(module->getGroup("Tools").description, "Handy");
    EXPECT_EQ(module->getGroup("Tools").functions.count("h"), 1u);
    EXPECT_TRUE(module->getGroup("Extra").functions.empty());
    // Type declarations, constants and includes count directly under the root. Inside a group they
    // are passed over, which is also why the unknown module "Missing" raises no error.
    EXPECT_EQ(module->getType("Hidden", false), nullptr);
    EXPECT_TRUE(module->constants.empty());
    EXPECT_EQ(module->getIncludedModuleNames(), std::vector<std::string>{"Core"});
}

TEST_F(ModuleDescReaderTest, ReadsAFunction)
{
    const auto module = readBody(R"(
        <group name='G'>
          <function name='move' private='True' static='1' description='Moves.' logName='mv'
                    scriptFile='move.py' vsScriptFile='move.vs' state='experimental'>
            <parameters><a type='Int' name='x'/><b type='Int' name='y'/></parameters>
            <returns><r type='Bool' name='done'/></returns>
            <parameters group='Extra'><c type='Float' name='z'/></parameters>
            <disableUndoRedo>any <b>content</b></disableUndoRedo>
            <disableLogger/>
            <disableRemote/>
          </function>
          <function name='plain'/>
        </group>)");
    const std::shared_ptr<FunctionDesc> move = module->findFunction("move");
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->getModule(), module);
    EXPECT_TRUE(move->isPrivate);
    EXPECT_TRUE(move->isStatic);
    EXPECT_EQ(move->description, "Moves.");
    EXPECT_EQ(move->logName, "mv");
    EXPECT_EQ(move->scriptFile, "move.py");
    EXPECT_EQ(move->vsScriptFile, "move.vs");
    EXPECT_EQ(move->state, kStabilityExperimental);
    // The element's presence is what counts; its text and child elements are ignored.
    EXPECT_FALSE(move->undoRedo);
    EXPECT_TRUE(move->disableLogger);
    EXPECT_TRUE(move->disableRemote);
    // Parameters of both blocks go into one list in document order, although the returns stand
    // between them.
    ASSERT_EQ(move->parameters.size(), 3u);
    EXPECT_EQ(move->parameters[2]->name, "z");
    EXPECT_EQ(move->parameterGroupNames, (std::vector<std::string>{"", "Extra"}));
    // Holds indexes into the common parameter list: x and y are 0 and 1 in the unnamed group, z is
    // 2 in "Extra".
    EXPECT_EQ(move->parameterGroupMembers, (std::vector<std::vector<std::uint64_t>>{{0, 1}, {2}}));
    ASSERT_EQ(move->returns.size(), 1u);
    EXPECT_EQ(move->returns[0]->name, "done");
    // The return type is the object of the included Core, found without a module prefix.
    EXPECT_EQ(move->returns[0]->type, core->getType("Bool", true));

    // Shows the values a function has when its element gives nothing but a name.
    const std::shared_ptr<FunctionDesc> plain = module->findFunction("plain");
    EXPECT_FALSE(plain->isPrivate);
    EXPECT_TRUE(plain->undoRedo);
    EXPECT_FALSE(plain->disableLogger);
    EXPECT_EQ(plain->state, kStabilityStable);
    EXPECT_TRUE(plain->parameters.empty());
}

TEST_F(ModuleDescReaderTest, OnlyTheExactWordDeprecatedCarriesAMessage)
{
    struct Case
    {
        std::string attributes;
        int state;
        std::string message;
    };
    // The third row is the odd one: "Deprecated" is accepted as the state, since that comparison
    // ignores case, but the message is read for the lower-case word only. A message without the
    // state is dropped too.
    const Case cases[] = {
        {"state='deprecated' deprecationMessage='Use g.'", kStabilityDeprecated, "Use g."},
        {"state='deprecated'", kStabilityDeprecated, ""},
        {"state='Deprecated' deprecationMessage='Use g.'", kStabilityDeprecated, ""},
        {"deprecationMessage='Use g.'", kStabilityStable, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        // Puts the same attributes on a function and a class to show where the two differ.
        const auto module = readBody("<function name='f' " + c.attributes + "/><class name='C' " + c.attributes + "/>");
        EXPECT_EQ(module->findFunction("f")->state, c.state);
        EXPECT_EQ(module->findFunction("f")->deprecationMessage, c.message);
        const ClassDesc& described = *module->getGroup("").classes.at("C");
        EXPECT_EQ(described.state, c.state);
        // A class takes over the state but not the message, whatever the spelling.
        EXPECT_EQ(described.deprecationMessage, "");
    }
}

TEST_F(ModuleDescReaderTest, ALaterDescriptionOfTheSameNameReplacesTheEarlierOne)
{
    const auto module = readBody(R"(
        <function name='f' description='first'/><function name='f' description='second'/>
        <constant name='K' type='Int' value='1'/><constant name='K' type='Int' value='2'/>
        <decltype name='T' description='first'/><decltype name='T' description='second'/>)");
    // Replacement, not addition: a second "f" leaves the group with one function, and the same
    // holds for constants and types.
    EXPECT_EQ(module->getGroup("").functions.size(), 1u);
    EXPECT_EQ(module->findFunction("f")->description, "second");
    EXPECT_EQ(module->constants.at("K")->value, "2");
    EXPECT_EQ(module->getType("T", true)->description, "second");
}

TEST_F(ModuleDescReaderTest, ReadsAClass)
{
    const auto module = readBody(R"(
        <group name='Shapes'>
          <class name='Circle' description='Round.' logName='circle' state='beta'>
            <entryAttributes><p type='Float' name='radius'/></entryAttributes>
            <attributes><p type='Float' name='area'/><p type='String' name='label'/></attributes>
            <messages><m name='changed'/><m name='moved'/></messages>
            <methods><m name='grow'/></methods>
            <disableUndoRedo/><disableLogger/>
          </class>
        </group>)");
    const ClassDesc& circle = *module->getGroup("Shapes").classes.at("Circle");
    EXPECT_EQ(circle.name, "Circle");
    EXPECT_EQ(circle.getModule(), module);
    EXPECT_EQ(circle.description, "Round.");
    EXPECT_EQ(circle.logName, "circle");
    EXPECT_EQ(circle.state, kStabilityBeta);
    ASSERT_EQ(circle.entryAttributes.size(), 1u);
    EXPECT_EQ(circle.entryAttributes[0]->name, "radius");
    // The area and label stay apart from the radius, because entry attributes and attributes are
    // two lists.
    ASSERT_EQ(circle.attributes.size(), 2u);
    EXPECT_EQ(circle.attributes[1]->name, "label");
    // Of messages and methods the names are kept, in document order.
    EXPECT_EQ(circle.messages, (std::vector<std::string>{"changed", "moved"}));
    EXPECT_EQ(circle.methods, std::vector<std::string>{"grow"});
    // This flag is stored the other way round: the element disables it, so its presence gives
    // false.
    EXPECT_FALSE(circle.undoRedo);
    EXPECT_TRUE(circle.disableLogger);
}

TEST_F(ModuleDescReaderTest, ReadsEventsAndIncludedFunctionsAndEvents)
{
    const auto module = readBody(R"(
        <group name='G'>
          <event name='moved' displayName='Moved' description='After a move.' state='obsolete'>
            <parameters><p type='Int' name='id'/></parameters>
            <parameters><p type='Float' name='distance'/></parameters>
          </event>
          <incfunction name='load' module='Files' function='loadFile' private='TRUE'><disableLogger/></incfunction>
          <incfunction name='save' module='Files' function='saveFile'/>
          <incevent name='opened' module='Files' eventname='fileopened'/>
        </group>)");
    const GroupDesc& group = module->getGroup("G");
    const EventDesc& moved = *group.events.at("moved");
    EXPECT_EQ(moved.getModule(), module);
    EXPECT_EQ(moved.displayName, "Moved");
    EXPECT_EQ(moved.description, "After a move.");
    EXPECT_EQ(moved.state, kStabilityStable); // events have no state attribute
    // Both parameter blocks are joined into one list.
    ASSERT_EQ(moved.parameters.size(), 2u);
    EXPECT_EQ(moved.parameters[1]->name, "distance");

    const IncludedFunctionDesc& load = group.includedFunctions.at("load");
    EXPECT_EQ(load.name, "load");
    // The reference is kept as text. "Files" is neither included nor looked up, so an unknown
    // module raises nothing here.
    EXPECT_EQ(load.module, "Files");
    EXPECT_EQ(load.function, "loadFile");
    EXPECT_TRUE(load.isPrivate);
    EXPECT_TRUE(load.disableLogger);
    EXPECT_FALSE(group.includedFunctions.at("save").isPrivate);
    EXPECT_FALSE(group.includedFunctions.at("save").disableLogger);

    const IncludedEventDesc& opened = group.includedEvents.at("opened");
    EXPECT_EQ(opened.module, "Files");
    EXPECT_EQ(opened.eventName, "fileopened");
}

TEST_F(ModuleDescReaderTest, ReadsConstants)
{
    const auto module = readBody(R"(
        <decltype name='Angle' type='Float'/>
        <constant name='Pi' type='Angle' value='3.14159' description='Half a turn'/>
        <constant name='Name' type='Core.String' value='"Halvo"'/>)");
    const ConstantDesc& pi = *module->constants.at("Pi");
    EXPECT_EQ(pi.name, "Pi");
    // The constant points to the alias itself and not to the Float behind it.
    EXPECT_EQ(pi.type, module->getType("Angle", true));
    EXPECT_EQ(pi.value, "3.14159");
    EXPECT_EQ(pi.description, "Half a turn");
    // A module name before the dot picks the type from that include.
    EXPECT_EQ(module->constants.at("Name")->type, core->getType("String", true));
    // The value is taken as written, including the quotes that are part of it.
    EXPECT_EQ(module->constants.at("Name")->value, "\"Halvo\"");
}

TEST_F(ModuleDescReaderTest, ReadsEveryKindOfType)
{
    const auto module = readBody(R"(
        <decltype name='Base' description='Plain' entityType='Node' analytics='false' attributes='unit:m'/>
        <decltype name='Length' type='Float'/>
        <decltype name='Color'><enum type='Int'>
          <value value='0' name='RED'/><value value='-2' name='BLUE'/></enum></decltype>
        <decltype name='Handler'><callback>
          <parameters><p type='Int' name='id'/><p type='String' name='text'/></parameters>
          <returns><r type='Bool' name='handled'/></returns>
          <ignored/>
        </callback></decltype>
        <decltype name='Point'><struct>
          <field name='x' type='Length' default='0' disableValue='-1' description='left. to right'>
            <value name='origin' value='0'/></field>
          <field name='y' type='Undeclared'/>
        </struct></decltype>
        <decltype name='Lengths'><list type='Length'/></decltype>
        <decltype name='Triple'><array type='Float' size='3'/></decltype>
        <decltype name='Size'><select>
          <type name='Radius' type='Float' default='1' description='Round'/><type name='Label' type='String'/>
        </select></decltype>)");

    const auto base = module->getType("Base", true);
    EXPECT_EQ(base->kind(), TypeDesc::kBase);
    EXPECT_EQ(base->description, "Plain");
    EXPECT_EQ(base->entityType, "Node");
    EXPECT_FALSE(base->analytics);
    // Free attributes are split into name and value, so "unit:m" is found under "unit".
    EXPECT_EQ(base->getAttribute("unit"), "m");
    EXPECT_EQ(base->getOwnModule(), module);

    // A cast to a reference throws if the type has another kind, so these lines check the kind as
    // well.
    const auto& length = dynamic_cast<const AliasTypeDesc&>(*module->getType("Length", true));
    EXPECT_EQ(length.alias, "Float");
    // Analytics are on unless the declaration turns them off, as "Base" does.
    EXPECT_TRUE(length.analytics);

    const auto& color = dynamic_cast<const EnumTypeDesc&>(*module->getType("Color", true));
    // Values and labels are parallel lists: index 1 stands for BLUE with -2. The values need not
    // be ascending or positive.
    EXPECT_EQ(color.values, (std::vector<int>{0, -2}));
    EXPECT_EQ(color.labels, (std::vector<std::string>{"RED", "BLUE"}));
    EXPECT_EQ(color.valueType, "Int");

    const auto& handler = dynamic_cast<const CallbackTypeDesc&>(*module->getType("Handler", true));
    ASSERT_EQ(handler.parameters.size(), 2u);
    EXPECT_EQ(handler.parameters[1]->type, core->getType("String", true));
    ASSERT_EQ(handler.returns.size(), 1u);
    EXPECT_EQ(handler.returns[0]->name, "handled");

    const auto& point = dynamic_cast<const StructTypeDesc&>(*module->getType("Point", true));
    // Fatal, because the fields are reached by index below.
    ASSERT_EQ(point.fields.size(), 2u);
    const StructField& x = point.fields[0];
    EXPECT_EQ(x.name, "x");
    EXPECT_EQ(x.type, "Length");
    EXPECT_EQ(x.module, "");
    EXPECT_EQ(x.defaultValue, "0");
    EXPECT_EQ(x.disableValue, "-1");
    EXPECT_EQ(x.description, "left. to right"); // not capitalised
    // The value children of a field become pairs of name and value.
    EXPECT_EQ(x.predefinedValues, (Pairs{{"origin", "0"}}));
    EXPECT_EQ(point.fields[1].type, "Undeclared"); // kept as a name, resolved by its users
    EXPECT_EQ(point.fields[1].defaultValue, "");

    EXPECT_EQ(dynamic_cast<const ListTypeDesc&>(*module->getType("Lengths", true)).listType, "Length");
    const auto& triple = dynamic_cast<const ArrayTypeDesc&>(*module->getType("Triple", true));
    EXPECT_EQ(triple.arrayType, "Float");
    // The size is stored as a number, not as the attribute's text.
    EXPECT_EQ(triple.size, 3);

    const auto& size = dynamic_cast<const SelectTypeDesc&>(*module->getType("Size", true));
    ASSERT_EQ(size.values.size(), 2u);
    EXPECT_EQ(size.values[0].name, "Radius");
    EXPECT_EQ(size.values[0].type, "Float");
    EXPECT_EQ(size.values[0].defaultValue, "1");
    EXPECT_EQ(size.values[0].description, "Round");
    // A missing default is an empty string and no error.
    EXPECT_EQ(size.values[1].defaultValue, "");
}

// The type attribute makes an alias; otherwise the first kind of the order enum, callback, struct,
// list, array, select decides, whatever the document order; only the first child of that tag counts.
TEST_F(ModuleDescReaderTest, TheKindOfATypeFollowsAFixedOrder)
{
    // The content is spliced in right after the name attribute. It therefore begins with the rest
    // of the start tag, which is either the type attribute or just the closing bracket.
    struct Case
    {
        std::string content;
        int kind;
    };
    // The second row lists the kinds in reverse order and must still give an enum. The following
    // rows leave out the leading kinds step by step, so that each kind wins once, and unknown
    // children fall back to a base type.
    const Case cases[] = {
        {"type='Int'><enum/><struct/>", TypeDesc::kAlias},
        {"><select/><array type='Int' size='1'/><list type='Int'/><struct/><callback/><enum/>", TypeDesc::kEnum},
        {"><select/><struct/><callback/>", TypeDesc::kCallback},
        {"><list type='Int'/><struct/>", TypeDesc::kStruct},
        {"><array type='Int' size='2'/><list type='Int'/>", TypeDesc::kList},
        {"><select/><array type='Int' size='2'/>", TypeDesc::kArray},
        {"><other/><select/>", TypeDesc::kSelect},
        {"><other/>", TypeDesc::kBase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const auto module = readBody("<decltype name='T' " + c.content + "</decltype>");
        EXPECT_EQ(module->getType("T", true)->kind(), c.kind);
    }
    // Two enums in one declaration: the second is ignored and its value is not merged into the
    // first.
    const auto module = readBody(
        "<decltype name='E'><enum><value value='1' name='ONE'/></enum><enum><value value='2' name='TWO'/></enum>"
        "</decltype>");
    EXPECT_EQ(dynamic_cast<const EnumTypeDesc&>(*module->getType("E", true)).labels, std::vector<std::string>{"ONE"});
}

TEST_F(ModuleDescReaderTest, ACallbackReturnsAtMostOneValue)
{
    // An empty returns element is allowed and means that nothing is returned.
    const auto module = readBody("<decltype name='Notify'><callback><returns/></callback></decltype>");
    EXPECT_TRUE(dynamic_cast<const CallbackTypeDesc&>(*module->getType("Notify", true)).returns.empty());

    // The limit applies to the returns alone; a parameter may even share the name of a return
    // value.
    EXPECT_EQ(failureOfBody("<decltype name='Two'><callback><parameters><p type='Int' name='a'/></parameters>"
                            "<returns><r type='Int' name='a'/><r type='Int' name='b'/></returns>"
                            "</callback></decltype>"),
              "Exception: Only one return parameter is allowed for callback tags.");
}

TEST_F(ModuleDescReaderTest, ReadsAParameter)
{
    // The tag of a parameter is free, as "anyTag" shows; its place inside the parameters element
    // makes it one.
    const auto module = readBody(R"(
        <function name='f'><parameters>
          <anyTag type='Int' name='count' description='how many. at most ten! yes' state='beta' disableValue='-1'
                  attributes='min:0;max:10'>
            <value name='none' value='0'/><value name='all' value='10'/><other name='x' value='1'/>
          </anyTag>
          <p type='Int' name='plain'/>
        </parameters></function>)");
    const auto& parameters = module->findFunction("f")->parameters;
    ASSERT_EQ(parameters.size(), 2u);
    const ParameterDesc& count = *parameters[0];
    EXPECT_EQ(count.name, "count");
    EXPECT_EQ(count.type, core->getType("Int", true));
    EXPECT_FALSE(count.optional);
    EXPECT_EQ(count.defaultValue, "");
    // The first letter and those after a full stop or an exclamation mark become capitals.
    // Descriptions of struct fields are not changed this way.
    EXPECT_EQ(count.description, "How many. At most ten! Yes");
    EXPECT_EQ(count.state, kStabilityBeta);
    EXPECT_EQ(count.disableValue, "-1");
    // Children with another tag than value are skipped, so x is missing.
    EXPECT_EQ(count.predefinedValues, (Pairs{{"none", "0"}, {"all", "10"}}));
    EXPECT_EQ(count.attributes, (std::map<std::string, std::string>{{"max", "10"}, {"min", "0"}}));
    const ParameterDesc& plain = *parameters[1];
    EXPECT_EQ(plain.state, kStabilityStable);
    EXPECT_TRUE(plain.attributes.empty());
    EXPECT_TRUE(plain.predefinedValues.empty());
}

TEST_F(ModuleDescReaderTest, OptionalFollowsTheBooleanRule)
{
    struct Case
    {
        std::string optional;
        bool expected;
    };
    // Only the word true in any case and the exact text "1" count. "01" has the numeric value one
    // but is no match, and an empty attribute means false, not an error.
    const Case cases[] = {{"true", true}, {"TRUE", true}, {"True", true}, {"1", true},
                          {"yes", false}, {"01", false}, {"false", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.optional);
        const auto module =
            readBody("<function name='f'><parameters><p type='Int' name='n' optional='" + c.optional +
                     "' default='7'/></parameters></function>");
        const ParameterDesc& n = *module->findFunction("f")->parameters[0];
        EXPECT_EQ(n.optional, c.expected);
        // The default is kept for mandatory parameters too.
        EXPECT_EQ(n.defaultValue, "7");
    }
}

// An optional parameter quotes its default for any text type, followed through aliases; a mandatory
// one only when the module itself declares the text type (the spelling of its C++ type is plain
// "String"): the text type of an included module is spelled CoreI::String and stays unquoted.
TEST_F(ModuleDescReaderTest, DefaultsOfTextParametersAreQuotedByTheirSpelling)
{
    struct Case
    {
        std::string declarations;
        std::string parameter;
        std::string expected;
    };
    // Declares a String in M itself. The plain name then finds this type before the one of Core,
    // while "Core.String" still reaches the other.
    const std::string ownString = "<decltype name='String'/>";
    // The escaped row reads a"b\c and must give "a\"b\\c": the quote and the backslash each get a
    // backslash before the outer quotes are added. An empty text default becomes a pair of quotes
    // when optional but stays empty when mandatory. In the last row the type is a list of texts,
    // which is no text itself, so its default is left as it is.
    const Case cases[] = {
        {"", "type='String' optional='true' default='abc'", "\"abc\""},
        {"", "type='String' optional='1' default=''", "\"\""},
        {"<decltype name='Text' type='String'/>", "type='Text' optional='true' default='abc'", "\"abc\""},
        {"<decltype name='Text' type='Name'/><decltype name='Name' type='String'/>",
         "type='Text' optional='true' default='x'", "\"x\""},
        {"", "type='Int' optional='true' default='5'", "5"},
        {"", "type='String' optional='true' default='a\"b\\c'", "\"a\\\"b\\\\c\""},
        {"", "type='String' default='abc'", "abc"},
        {"", "type='String' default=''", ""},
        {"<decltype name='Text' type='String'/>", "type='Text' default='abc'", "abc"},
        {ownString, "type='String' default='abc'", "\"abc\""},
        {ownString, "type='String' default='a\"b'", "\"a\\\"b\""},
        {ownString + "<decltype name='Text' type='String'/>", "type='Text' default='abc'", "\"abc\""},
        {ownString, "type='Core.String' default='abc'", "abc"},
        {ownString, "type='Core.String' optional='true' default='abc'", "\"abc\""},
        {"", "type='Int' default='5'", "5"},
        {"<decltype name='Words'><list type='String'/></decltype>", "type='Words' default='[]'", "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declarations + " " + c.parameter);
        const auto module =
            readBody(c.declarations + "<function name='f'><parameters><p name='p' " + c.parameter +
                     "/></parameters></function>");
        EXPECT_EQ(module->findFunction("f")->parameters[0]->defaultValue, c.expected);
    }
}

// Console output without the time stamps that the logger puts in front of its lines, such as
// "[2024/03/05  9:07:02] ". Scanned by hand: std::regex draws false warnings from GCC 12 in the
// sanitizer build.
std::string withoutStamps(const std::string& text)
{
    // '9' stands for a digit, ' ' for the blank or digit that pads the hour.
    static const std::string shape = "[9999/99/99  9:99:99] ";
    // Compares the text from the given position with the shape, character by character. The
    // position must not lie beyond the end, since the subtraction of sizes would wrap; the loop
    // below keeps to that.
    const auto isStampAt = [&](std::size_t at) {
        if (text.size() - at < shape.size())
            return false;
        for (std::size_t i = 0; i < shape.size(); ++i) {
            const char c = text[at + i];
            const bool digit = c >= '0' && c <= '9';
            // Index 12 is the first character of the hour, where a digit or a blank is accepted:
            // both "12:" and " 9:" fit. The blank at index 11 has to be a real blank, so the index
            // is needed to tell the two apart.
            const bool fits = shape[i] == '9' ? digit : shape[i] == ' ' && i == 12 ? digit || c == ' ' : c == shape[i];
            if (!fits)
                return false;
        }
        return true;
    };
    std::string result;
    // Moves past a whole stamp or copies one character, so every pass advances and the loop ends.
    // Stamps are removed wherever they stand, which covers output of several lines.
    for (std::size_t at = 0; at < text.size();) {
        if (isStampAt(at)) {
            at += shape.size();
        } else {
            result += text[at++];
        }
    }
    return result;
}

TEST_F(ModuleDescReaderTest, FreeAttributesArePairsAndMalformedPiecesAreLoggedAndSkipped)
{
    struct Case
    {
        std::string text;
        std::map<std::string, std::string> pairs;
        std::string log;
    };
    // Pieces are split at semicolons and then at colons, and empty parts are dropped. "unit::mm"
    // leaves two parts and is a pair, while "tail:" leaves one and "a:1:2" three, so both are
    // logged. A bad piece does not stop the ones after it, and of two equal names the later wins.
    // The percent signs must be logged as written.
    const Case cases[] = {
        {"min:0;max:10", {{"min", "0"}, {"max", "10"}}, ""},
        {";;min:0;;", {{"min", "0"}}, ""},
        {"unit::mm", {{"unit", "mm"}}, ""},
        {":unit:mm:", {{"unit", "mm"}}, ""},
        {"a:1;a:2", {{"a", "2"}}, ""},
        {"a:1:2;b:2", {{"b", "2"}}, "Malformed attribute a:1:2\n"},
        {"flag;c:3", {{"c", "3"}}, "Malformed attribute flag\n"},
        {"tail:", {}, "Malformed attribute tail:\n"},
        {"%s%n:1:2", {}, "Malformed attribute %s%n:1:2\n"},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Has to begin before the read and is ended below in the same pass, because a capture
        // cannot be started while another one is running.
        testing::internal::CaptureStdout();
        const auto module = readBody("<decltype name='T' attributes='" + c.text +
                                     "'/><function name='f'><parameters><p type='Int' name='p' attributes='" +
                                     c.text + "'/></parameters></function>");
        // The same text is read once for the type and once for the parameter, so each message is
        // expected twice.
        EXPECT_EQ(withoutStamps(testing::internal::GetCapturedStdout()), c.log + c.log);
        EXPECT_EQ(module->getType("T", true)->attributes, c.pairs);
        EXPECT_EQ(module->findFunction("f")->parameters[0]->attributes, c.pairs);
    }
}

TEST_F(ModuleDescReaderTest, TypesOfParametersAndConstantsResolveAtOnce)
{
    const char* parameter = "<function name='f'><parameters><p type='Angle' name='a'/></parameters></function>";
    const char* declaration = "<decltype name='Angle' type='Float'/>";
    // The declaration follows the function here, which is too late for its parameter although the
    // same document declares the type.
    EXPECT_EQ(failureOfBody(std::string(parameter) + declaration), "ExceptionCore: Unknown type \"Angle\" !");
    const auto module = readBody(std::string(declaration) + parameter);
    EXPECT_EQ(module->findFunction("f")->parameters[0]->type, module->getType("Angle", true));
    // Constants obey the same order as parameters.
    EXPECT_EQ(failureOfBody("<constant name='K' type='Angle' value='1'/>" + std::string(declaration)),
              "ExceptionCore: Unknown type \"Angle\" !");
    // Names inside type declarations wait for their users.
    const auto later = readBody("<decltype name='L'><list type='Later'/></decltype><decltype name='Later'/>");
    // The list kept "Later" as a name. By the time the C++ spelling is asked for, the type has
    // been declared.
    EXPECT_EQ(later->getType("L", true)->getCppTypeName(*later, false), "Halvo::CoreI::List< Later >");
}

// Reading a parameter with a default follows its type's alias chain to the end, however long.
TEST_F(ModuleDescReaderTest, LongAliasChainsAreFollowedToTheEnd)
{
    // Long enough that following the links by recursion would need a stack frame for each of 20000
    // steps.
    constexpr int kLinks = 20000;
    // Declares T0 as an alias of T1, T1 of T2 and so on; the final one, T19999, points to the type
    // given as last. That may be a real type or a name inside the chain, which makes a loop.
    const auto chain = [&](const std::string& last) {
        std::string declarations;
        for (int i = 0; i < kLinks; ++i) {
            const std::string next = i + 1 < kLinks ? "T" + std::to_string(i + 1) : last;
            declarations += "<decltype name='T" + std::to_string(i) + "' type='" + next + "'/>";
        }
        return declarations;
    };
    // Two users of T0, one optional and one mandatory, because their defaults are quoted by
    // different rules.
    const std::string parameters = "<function name='f'><parameters><p type='T0' name='quoted' optional='true' "
                                   "default='x'/><p type='T0' name='plain' default='y'/></parameters></function>";

    const auto module = readBody(chain("String") + parameters + "<constant name='K' type='T0' value='z'/>");
    const auto function = module->findFunction("f");
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function->parameters[0]->defaultValue, "\"x\"");
    // Mandatory, and the chain ends at the text type of Core, whose spelling is not the plain
    // "String", so no quotes are added.
    EXPECT_EQ(function->parameters[1]->defaultValue, "y");
    const std::shared_ptr<TypeDesc> first = module->getType("T0", true);
    EXPECT_EQ(first->resolve(*module), core->getType("String", true));
    EXPECT_EQ(first->getCppTypeName(*module, false), "CoreI::String");
    EXPECT_FALSE(first->isPlainValue());
    // Quoting for Python follows the chain as well and depends on the text type alone.
    EXPECT_EQ(first->getPythonValue("z"), "\"z\"");

    // T19999 leads back to T10000. The walk from T0 passes 10000 links before it enters the loop,
    // and the error names the type where the loop starts, not T0.
    const std::string loopStart = "T" + std::to_string(kLinks / 2);
    EXPECT_EQ(failureOfBody(chain(loopStart) + parameters),
              "ExceptionCore: Cyclic definition of type \"" + loopStart + "\" !");
}

// Each callback holds the one before; reading the chain costs each link once, and the chain goes
// away with its module.
TEST_F(ModuleDescReaderTest, LongCallbackChainsAreReadAndReleased)
{
    constexpr int kLinks = 20000;
    std::string body = "<decltype name='C0'><callback/></decltype>";
    // Each callback must come after the one it uses, because parameter types resolve while being
    // read.
    for (int i = 1; i < kLinks; ++i) {
        body += "<decltype name='C" + std::to_string(i) + "'><callback><parameters><p type='C" +
                std::to_string(i - 1) + "' name='p'/></parameters></callback></decltype>";
    }
    std::shared_ptr<ModuleDesc> module = readBody(body);
    const std::weak_ptr<TypeDesc> first = module->getType("C0", true);
    {
        // The cast is unchecked and relies on the body built above. The inner block ends the life
        // of this pointer before the module is released; if it were still held, it would keep the
        // whole chain alive down to C0.
        const auto last =
            std::static_pointer_cast<CallbackTypeDesc>(module->getType("C" + std::to_string(kLinks - 1), true));
        ASSERT_EQ(last->parameters.size(), 1u);
        // The last link shares the type object stored in the module, so the chain is made of
        // references and not of nested copies.
        EXPECT_EQ(last->parameters[0]->type, module->getType("C" + std::to_string(kLinks - 2), true));
    }
    module.reset();
    // C0 is held by the module and by C1. It expires only if all later links have gone too, which
    // also shows that no link owns its user.
    EXPECT_TRUE(first.expired());
}

// Each failure ends the read: what was stored stays, the description being read is dropped.
TEST_F(ModuleDescReaderTest, ReportsEachErrorWithItsText)
{
    struct Case
    {
        std::string body;
        std::string error;
    };
    // The texts are compared whole, including the line break that ends the message about a missing
    // default. An empty state is an error, although a missing one means stable. Array sizes must
    // be whole numbers that fit an int, so 3.5 and 99999999999 are refused in the same way as a
    // missing size.
    const Case cases[] = {
        {"<function name='f'><parameters><p name='x'/></parameters></function>", "ExceptionCore: Unknown type \"\" !"},
        {"<constant name='K' type='Nothing' value='1'/>", "ExceptionCore: Unknown type \"Nothing\" !"},
        {"<function name='f' state='shaky'/>", "Exception: Unknown stability state : shaky"},
        {"<class name='C' state=' beta'/>", "Exception: Unknown stability state :  beta"},
        {"<function name='f'><parameters><p type='Int' name='x' state=''/></parameters></function>",
         "Exception: Unknown stability state : "},
        {"<function name='f'><parameters><p type='Int' name='count' optional='true'/></parameters></function>",
         "ExceptionCore: Missing default value for optional parameter count\n"},
        {"<decltype name='E'><enum><value value='one' name='ONE'/></enum></decltype>",
         "ExceptionXml: Invalid attribute"},
        {"<decltype name='E'><enum><value name='ONE'/></enum></decltype>", "ExceptionXml: Invalid attribute"},
        {"<decltype name='A'><array type='Int' size='3.5'/></decltype>", "ExceptionXml: Invalid attribute"},
        {"<decltype name='A'><array type='Int' size='99999999999'/></decltype>", "ExceptionXml: Invalid attribute"},
        {"<decltype name='A'><array type='Int'/></decltype>", "ExceptionXml: Invalid attribute"},
        {"<decltype name='P'><struct><field name='x' type='Int'/><field type='Int'><value name='a' value='1'/>"
         "</field></struct></decltype>",
         "Exception: Empty struct field name in struct P"},
        {"<decltype name='C'><callback><returns><a type='Int' name='a'/><b type='Int' name='b'/></returns>"
         "</callback></decltype>",
         "Exception: Only one return parameter is allowed for callback tags."},
        {"<decltype name='Loop' type='Loop'/><function name='f'><parameters><p type='Loop' name='x' optional='1' "
         "default='1'/></parameters></function>",
         "ExceptionCore: Cyclic definition of type \"Loop\" !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::shared_ptr<ModuleDesc> module = ModuleDesc::create("");
        // Places the faulty fragment between good elements: those before it must survive the
        // failure, and the function after it must not have been read.
        const std::string path = file("<module name='M'><include module='Core'/><function name='before'/>"
                                      "<decltype name='Kept'/>" + c.body +
                                      "<function name='after'/></module>");
        EXPECT_EQ(classAndMessageOf([&] { loadModuleDescFile(*module, &registry, path, {}, true); }), c.error);
        EXPECT_NE(module->findFunction("before"), nullptr);
        EXPECT_NE(module->getType("Kept", false), nullptr);
        EXPECT_EQ(module->findFunction("after"), nullptr);
        // Whatever was wrong inside "f", the function is stored only once it is complete.
        EXPECT_EQ(module->findFunction("f"), nullptr);
        EXPECT_TRUE(module->constants.empty());
        // The faulty types are dropped whole. "Loop" is not in this list, because its declaration
        // is accepted and the error comes from the parameter that uses it.
        for (const char* name : {"E", "A", "P", "C"})
            EXPECT_EQ(module->getType(name, false), nullptr) << name;
    }
}

TEST_F(ModuleDescReaderTest, FilesThatCannotBeReadAreRefused)
{
    // The percent signs belong to the file name and have to come back unchanged in the message.
    const std::string missing = directory / "missing%s%n.xml";
    const auto readPath = [&](const std::string& path) {
        return classAndMessageOf([&] { loadModuleDescFile(*ModuleDesc::create(""), &registry, path, {}, true); });
    };
    EXPECT_EQ(readPath(missing), "Exception: File \"" + missing + "\" not found !");
    // A directory exists but is no file, and it gets the same message as a missing path.
    EXPECT_EQ(readPath(directory.str()), "Exception: File \"" + directory.str() + "\" not found !");

    // None of these is a well-formed document: no root, an unclosed root, plain text, two roots,
    // and a repeated attribute. They share one message, which names the file.
    const std::string documents[] = {"", "<module name='M'>", "not xml", "<a/><b/>", "<m name='M' name='N'/>"};
    for (const std::string& text : documents) {
        SCOPED_TRACE(text);
        const std::string path = file(text);
        EXPECT_EQ(readPath(path), "ExceptionXml: XML API Exception parsing file " + path);
    }
}

// Builds a short document whose full expansion is huge. Each level refers ten times to the one
// below, so l9 stands for 10^9 copies of "lol", about three billion characters.
std::string billionLaughs()
{
    std::string text = "<?xml version='1.0'?><!DOCTYPE m [<!ENTITY l0 'lol'>";
    for (int level = 1; level <= 9; ++level) {
        text += "<!ENTITY l" + std::to_string(level) + " '";
        for (int i = 0; i < 10; ++i)
            text += "&l" + std::to_string(level - 1) + ";";
        text += "'>";
    }
    return text + "]><m name='M' description='&l9;'/>";
}

TEST_F(ModuleDescReaderTest, HostileDocumentsRaiseCleanly)
{
    // The file really exists, so a failure below cannot come from a missing target.
    const std::string secret = directory / "secret.txt";
    writeTextFile(secret, "top secret");
    // Beside the nested entities, the rows refer to an outside file from an attribute, from
    // element content and from the document type itself.
    const std::string documents[] = {
        billionLaughs(),
        "<!DOCTYPE m [<!ENTITY e SYSTEM 'file://" + secret + "'>]><m name='M' description='&e;'/>",
        "<!DOCTYPE m [<!ENTITY e SYSTEM '" + secret + "'>]><m name='M'>&e;</m>",
        "<!DOCTYPE m [<!ENTITY % p SYSTEM '" + secret + "'> %p;]><m name='M'/>",
    };
    for (const std::string& text : documents) {
        SCOPED_TRACE(text.substr(0, 80));
        // Searching backwards from position 0 tests for a prefix. The rest is the path of a
        // temporary file, which differs between cases.
        EXPECT_EQ(classAndMessageOf([&] { read(text); }).rfind("ExceptionXml: XML API Exception parsing file ", 0), 0u);
        // The same text reached as an included description.
        EXPECT_EQ(classAndMessageOf([&] { read("<m name='Top'><include module='Evil'/></m>", {{"Evil", text}}); }),
                  "ExceptionXml: XML API Exception");
    }
}

TEST_F(ModuleDescReaderTest, RegisteredIncludesAreSharedAndReadBeforeEverythingElse)
{
    auto shapes = ModuleDesc::create("Shapes");
    shapes->addIncludedModule(core);
    // The type is put in by hand, so the identity check on the constant below can compare with a
    // known object.
    shapes->setType("Point", std::make_shared<StructTypeDesc>("Point"));
    registry.addModule(shapes, false);

    // The constant uses a type of an include that comes after it in the document.
    const auto module = read(R"(
        <m name='Scene'>
          <constant name='Origin' type='Shapes.Point' value='shapes.Point(0, 0)'/>
          <include module='Shapes'/>
          <include module='Core'/>
        </m>)");
    // The registered object itself is shared and not read a second time. The map was empty, so it
    // could not have come from there.
    EXPECT_EQ(module->getIncludedModules().at("Shapes"), shapes);
    EXPECT_EQ(module->getIncludedModules().at("Core"), core);
    EXPECT_EQ(module->constants.at("Origin")->type, shapes->getType("Point", true));
    // Reading fills a module but does not register it; that remains a separate step for the
    // caller.
    EXPECT_FALSE(registry.hasModule("Scene"));
}

TEST_F(ModuleDescReaderTest, UnregisteredIncludesAreReadFromTheIncludeMap)
{
    // The map keys differ from the names inside the descriptions on purpose, to show which of the
    // two is used where.
    const std::string math = "<m name='Math'><include module='Core'/><decltype name='Angle' type='Float'/></m>";
    const std::string units = "<m name='Units'><include module='MathKey'/><decltype name='Degree' type='Angle'/></m>";
    const std::string top =
        "<m name='Top'><include module='UnitsKey'/><constant name='Right' type='Degree' value='90'/></m>";

    // Text mode: the map holds the descriptions themselves.
    const auto fromText = read(top, {{"UnitsKey", units}, {"MathKey", math}}, false);
    // File mode: the map holds their paths.
    const auto fromFiles = read(top, {{"UnitsKey", file(units)}, {"MathKey", file(math)}}, true);
    for (const auto& module : {fromText, fromFiles}) {
        // Stored under the name their own description gives them, and registered nowhere.
        ASSERT_EQ(module->getIncludedModuleNames(), std::vector<std::string>{"Units"});
        const auto unitsModule = module->getIncludedModules().at("Units");
        EXPECT_EQ(unitsModule->getIncludedModuleNames(), std::vector<std::string>{"Math"});
        // "Units" does not include Core itself. It is reached through "Math", whose include was
        // taken from the registry.
        EXPECT_EQ(unitsModule->findModule("Core"), core);
        // "Degree" is found in "Units", which in turn found "Angle" in "Math", so includes at two
        // depths were read before the constant.
        EXPECT_EQ(module->constants.at("Right")->type, unitsModule->getType("Degree", true));
        EXPECT_FALSE(registry.hasModule("Units"));
        EXPECT_FALSE(registry.hasModule("Math"));
    }

    // Without a registry, everything comes from the map.
    auto alone = ModuleDesc::create("");
    // The null registry is allowed and means that the map has to supply even Core. In file mode
    // its value is the path of the fixture's document.
    loadModuleDescFile(*alone, nullptr, file("<m name='Alone'><include module='Core'/></m>"),
                       {{"Core", Testing::descriptionDataPath("Core.xml")}}, true);
    // A second reading gives a separate object, although the content is the same.
    EXPECT_NE(alone->getIncludedModules().at("Core"), core);
    EXPECT_NE(alone->getType("String", false), nullptr);
}

TEST_F(ModuleDescReaderTest, IncludesMissingFromRegistryAndMapAreReported)
{
    const std::string top = "<m name='Top'><include module='Geom'/></m>";
    // In file mode an absent key and an empty path are treated alike, as the next check shows.
    // Text mode has a message of its own.
    EXPECT_EQ(classAndMessageOf([&] { read(top, {}, true); }),
              "ExceptionCore: Description file for module Geom not found\n");
    EXPECT_EQ(classAndMessageOf([&] { read(top, {{"Geom", ""}}, true); }),
              "ExceptionCore: Description file for module Geom not found\n");
    EXPECT_EQ(classAndMessageOf([&] { read(top, {}, false); }), "ExceptionCore: Included module Geom not found\n");
    const std::string missing = directory / "nowhere.xml";
    // A path that is given but leads nowhere fails later, when the file is opened, and so gets the
    // message of the file check.
    EXPECT_EQ(classAndMessageOf([&] { read(top, {{"Geom", missing}}, true); }),
              "Exception: File \"" + missing + "\" not found !");
    // Includes of an included description are looked up in the same map and fail with the same
    // text.
    EXPECT_EQ(classAndMessageOf([&] { read(top, {{"Geom", "<m name='Geom'><include module='Deep'/></m>"}}, false); }),
              "ExceptionCore: Included module Deep not found\n");
}

TEST_F(ModuleDescReaderTest, IncludeCyclesRaise)
{
    const std::string a = "<m name='A'><include module='B'/></m>";
    const std::string b = "<m name='B'><include module='A'/></m>";
    const std::string self = "<m name='Self'><include module='Self'/></m>";
    // The message is the same whether the map holds texts or paths, and reading has to stop with
    // it instead of going round the ring.
    const std::string cycle = "ExceptionCore: Module A cannot include module B: the includes would form a cycle";
    EXPECT_EQ(classAndMessageOf([&] { read(a, {{"A", a}, {"B", b}}, false); }), cycle);
    EXPECT_EQ(classAndMessageOf([&] { read(a, {{"A", file(a)}, {"B", file(b)}}, true); }), cycle);
    EXPECT_EQ(classAndMessageOf([&] { read(self, {{"Self", self}}, false); }),
              "ExceptionCore: Module Self cannot include module Self: the includes would form a cycle");

    // A registered module may not be read again with an include that leads back to it.
    auto base = ModuleDesc::create("Base");
    registry.addModule(base, false);
    auto user = ModuleDesc::create("User");
    user->addIncludedModule(base);
    registry.addModule(user, false);
    // "User" is taken from the registry and already includes "Base", so adding it to "Base" would
    // close the ring. This cycle runs through existing objects and not through descriptions being
    // read.
    const std::string rereadBase = file("<m name='Base'><include module='User'/></m>");
    EXPECT_EQ(classAndMessageOf([&] { loadModuleDescFile(*base, &registry, rereadBase, {}, true); }),
              "ExceptionCore: Module Base cannot include module User: the includes would form a cycle");

    // The same module included twice along different ways is no cycle.
    const std::string leaf = "<m name='Leaf'/>";
    // "Leaf" is reached through "Left" and again through "Right". A check that merely remembered
    // the names seen so far would refuse the second way; only a path that returns to its start is
    // a cycle.
    const auto diamond = read("<m name='Top'><include module='Left'/><include module='Right'/></m>",
                              {{"Left", "<m name='Left'><include module='Leaf'/></m>"},
                               {"Right", "<m name='Right'><include module='Leaf'/></m>"},
                               {"Leaf", leaf}},
                              false);
    EXPECT_EQ(diamond->getIncludedModuleNames(), (std::vector<std::string>{"Left", "Right"}));
}

TEST_F(ModuleDescReaderTest, ReadingGivesBackItsUseOfTheXmlLibrary)
{
    // Taken as a starting value, because other users in the process may hold the library too; the
    // test compares with it rather than with zero.
    const int users = Common::xmlPlatformUseCount();
    read("<m name='Ok'><include module='Inc'/></m>", {{"Inc", "<m name='Inc'/>"}});
    // Fails inside an included document while the outer read is still under way, so both have to
    // give back what they took.
    EXPECT_NE(classAndMessageOf([&] { read("<m name='Bad'><include module='Inc'/></m>", {{"Inc", "<m"}}); }),
              "no exception");
    // Fails after the XML was parsed, while the description is being built. Comparing with "no
    // exception" makes sure that both failing paths were really taken.
    EXPECT_NE(classAndMessageOf([&] { readBody("<function name='f' state='bad'/>"); }), "no exception");
    // A use that is not returned on one of the three ways, success or either failure, would leave
    // the count higher than before.
    EXPECT_EQ(Common::xmlPlatformUseCount(), users);
}

} // namespace
} // namespace Halvo::Core
