/*
 * Exercises type descriptions of every kind through their common interface: classification, alias
 * resolution, attributes, analytics, cloning and conversion of values to C++ text. Types refer to
 * each other by name and are looked up when a question is asked, so tests may declare them in any
 * order and change them between questions. The later fixtures build hostile shapes, namely alias
 * loops, recursive structures, very long alias chains, deep nesting and shared parts, and check
 * that each walk either answers or throws a definite message. Expected failures are compared as
 * class name and message in one string.
 */
#include "descriptions/TypeDesc.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Exception.h"
#include "descriptions/BindingNames.h"
#include "descriptions/DescriptionFixture.h"
#include "descriptions/TypeCycleGuard.h"
#include "support/ErrorText.h"

namespace Halvo::Core {
namespace {

using Testing::addType;
using Testing::DescriptionFixture;
using Testing::field;

// Tests here compare the class name too.
constexpr auto messageOf = [](auto&& call) { return Halvo::Testing::classAndMessageOf(call); };

// GoogleTest builds a new object for each test, so the types a test adds and the flags it flips do
// not reach the next one.
class TypeDescTest : public testing::Test, protected DescriptionFixture
{
};

TEST_F(TypeDescTest, KindsAndTheirPredicates)
{
    auto stringAlias = addType<AliasTypeDesc>(*geom, "Text", "String");
    auto empty = addType<StructTypeDesc>(*geom, "Empty");
    auto none = addType<SelectTypeDesc>(*geom, "Nothing");
    auto textChoice = addType<SelectTypeDesc>(*geom, "TextChoice");
    textChoice->addValue(SelectValue("Radius", "Float", ""));
    textChoice->addValue(SelectValue("Text", "Text", ""));
    struct Case
    {
        std::string name;
        int kind;
        bool base, isEnum, isStruct, plain;
    };
    // isBase, isEnum and isStruct look at the type itself, whereas isPlainValue looks through
    // aliases and into parts: PointAlias is no structure but is plain like Point, and TextChoice
    // is not plain because Text ends at String. Empty and Nothing have no parts that could spoil
    // the answer, so they are plain.
    const Case cases[] = {
        {"String", 0, true, false, false, false},   {"Float", 0, true, false, false, true},
        {"Bool", 0, true, false, false, true},      {"Length", 1, false, false, false, true},
        {"Text", 1, false, false, false, false},    {"PointAlias", 1, false, false, false, true},
        {"Color", 2, false, true, false, true},     {"Lengths", 3, false, false, false, false},
        {"Point", 4, false, false, true, true},     {"Named", 4, false, false, true, false},
        {"Empty", 4, false, false, true, true},     {"Triple", 5, false, false, false, false},
        {"Size", 6, false, false, false, false},    {"Nothing", 6, false, false, false, true},
        {"TextChoice", 6, false, false, false, false}, {"Handler", 7, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto described = type(c.name);
        EXPECT_EQ(described->kind(), c.kind);
        EXPECT_EQ(described->isBase(), c.base);
        EXPECT_EQ(described->isEnum(), c.isEnum);
        EXPECT_EQ(described->isStruct(), c.isStruct);
        EXPECT_EQ(described->isPlainValue(), c.plain);
        EXPECT_EQ(described->getZeroValue(), "0");
    }
}

TEST_F(TypeDescTest, ResolveFollowsAliasesToTheEnd)
{
    // These are pointer comparisons: resolve must hand back the registered description itself, not
    // an equal copy. A type that is no alias, such as Lengths, resolves to itself.
    EXPECT_EQ(type("Span")->resolve(*geom), core->getType("Float", true));
    EXPECT_EQ(type("PointAlias")->resolve(*geom), type("Point"));
    EXPECT_FALSE(type("PointAlias")->isStruct());
    EXPECT_TRUE(type("PointAlias")->resolve(*geom)->isStruct());
    EXPECT_EQ(type("Lengths")->resolve(*geom), type("Lengths"));
}

TEST_F(TypeDescTest, AnAliasIsNamedAlongItsChain)
{
    addType<AliasTypeDesc>(*geom, "A", "B");
    addType<AliasTypeDesc>(*geom, "B", "C");
    addType<BaseTypeDesc>(*geom, "C");
    struct Case
    {
        std::string type, asked;
        bool named;
    };
    // Names match from a type towards its target only, so A is named C but C is not named A.
    // Letter case counts, and an unmatched name such as D gives false at the end of the chain, not
    // an exception.
    const Case cases[] = {{"A", "A", true},  {"A", "B", true},  {"A", "C", true}, {"A", "D", false},
                          {"C", "A", false}, {"C", "C", true},  {"B", "A", false}, {"A", "a", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " named " + c.asked);
        EXPECT_EQ(type(c.type)->isNamed(c.asked), c.named);
    }
}

TEST_F(TypeDescTest, AnalyticsNeedsTheOwnFlagAndThoseOfTheTypesItIsMadeOf)
{
    addType<BaseTypeDesc>(*geom, "Secret")->analytics = false;
    addType<ListTypeDesc>(*geom, "Secrets", "Secret");
    addType<AliasTypeDesc>(*geom, "SecretAlias", "Secret");
    addType<ArrayTypeDesc>(*geom, "SecretPair", "Secret", 2);
    auto holder = addType<StructTypeDesc>(*geom, "Holder");
    holder->addField(field("a", "Float"));
    holder->addField(field("b", "Secret"));
    // The order of the fields matters here: placed before b, the unknown type would make the walk
    // throw.
    holder->addField(field("c", "Missing")); // never reached: b already answers false
    auto choice = addType<SelectTypeDesc>(*geom, "Choice");
    choice->addValue(SelectValue("s", "Secret", ""));
    // The type's own flag is tested first. Off is switched off and answers false without looking
    // up Missing, while Broken goes on to its element and throws.
    addType<ListTypeDesc>(*geom, "Off", "Missing")->analytics = false;
    addType<ListTypeDesc>(*geom, "Broken", "Missing");
    struct Case
    {
        std::string name;
        bool enabled;
    };
    const Case cases[] = {{"Float", true},       {"Color", true},       {"Lengths", true},
                          {"Point", true},       {"Size", true},        {"Handler", true},
                          {"Triple", true},      {"Secret", false},     {"Secrets", false},
                          {"SecretAlias", false}, {"SecretPair", false}, {"Holder", false},
                          {"Choice", false},     {"Off", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Enabled implies the own flag. The reverse is not asserted, since a type can be disabled
        // through its parts alone.
        EXPECT_TRUE(type(c.name)->hasAnalytics() || !c.enabled);
        EXPECT_EQ(type(c.name)->isAnalyticsEnabled(*geom), c.enabled);
    }
    EXPECT_EQ(messageOf([&] { type("Broken")->isAnalyticsEnabled(*geom); }),
              "ExceptionCore: Unknown type \"Missing\" !");
}

TEST_F(TypeDescTest, AttributesOfATypeAndOfWhatAnAliasAliases)
{
    core->getType("Float", true)->setAttribute("unit", "none");
    type("Length")->setAttribute("unit", "mm");
    core->getType("Float", true)->setAttribute("min", "0");
    // Length is nearer to Span than Float is, so its "mm" hides "none"; min exists only on Float
    // and is found by walking on.
    EXPECT_EQ(type("Span")->getAttribute("unit"), "mm");
    EXPECT_EQ(type("Span")->getAttribute("min"), "0");
    EXPECT_EQ(messageOf([&] { type("Span")->getAttribute("max"); }),
              "Exception: Attribute 'max' not found");
    // Point is no alias, so the lookup has nowhere to go after its own attributes.
    EXPECT_EQ(messageOf([&] { type("Point")->getAttribute("unit"); }),
              "Exception: Attribute 'unit' not found");
}

TEST_F(TypeDescTest, AMissingReferencedTypeThrowsUntilItIsDeclared)
{
    // Only the name is stored, so creating an alias to an undeclared type succeeds and the failure
    // comes with the first walk.
    auto alias = addType<AliasTypeDesc>(*geom, "Later", "Declared");
    EXPECT_EQ(messageOf([&] { alias->resolve(*geom); }), "ExceptionCore: Unknown type \"Declared\" !");
    EXPECT_EQ(messageOf([&] { alias->isPlainValue(); }), "ExceptionCore: Unknown type \"Declared\" !");
    auto declared = addType<BaseTypeDesc>(*geom, "Declared");
    // The same alias object now resolves, which shows that the earlier failures were not
    // remembered.
    EXPECT_EQ(alias->resolve(*geom), declared);
}

TEST_F(TypeDescTest, ClonesAreIndependentCopiesOfTheSameKind)
{
    auto point = std::static_pointer_cast<StructTypeDesc>(type("Point"));
    // Values are set on the original first, so that a clone which dropped a member would differ
    // from it.
    point->description = "a point";
    point->entityType = "PointEntity";
    point->analytics = false;
    point->setAttribute("k", "v");
    const std::vector<std::string> names = {"Float",  "Span", "Color", "Lengths", "Point",
                                            "Triple", "Size", "Handler"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto original = type(name);
        const std::unique_ptr<TypeDesc> copy = original->clone();
        EXPECT_EQ(copy->kind(), original->kind());
        EXPECT_EQ(copy->name, original->name);
        EXPECT_EQ(copy->getOwnModule(), original->getOwnModule());
        EXPECT_EQ(copy->description, original->description);
        EXPECT_EQ(copy->entityType, original->entityType);
        EXPECT_EQ(copy->analytics, original->analytics);
        EXPECT_EQ(copy->attributes, original->attributes);
        EXPECT_EQ(copy->getCppTypeName(*geom, true), original->getCppTypeName(*geom, true));
    }
    // From here on the copy is changed and the original read, which would expose storage shared
    // between the two.
    auto copy = point->clone();
    auto& copiedStruct = static_cast<StructTypeDesc&>(*copy);
    // Has to be an ASSERT: the test must stop here before indexing an empty vector.
    ASSERT_EQ(copiedStruct.fields.size(), 2u);
    copiedStruct.fields[0].name = "changed";
    copy->setAttribute("k", "other");
    EXPECT_EQ(point->fields[0].name, "x");
    EXPECT_EQ(point->getAttribute("k"), "v");

    // Members that belong to one kind only are invisible to the common checks above, so each is
    // compared after a cast to that kind.
    const auto color = std::static_pointer_cast<EnumTypeDesc>(type("Color"));
    color->valueType = "Int";
    auto colorCopy = color->clone();
    EXPECT_EQ(static_cast<EnumTypeDesc&>(*colorCopy).labels, color->labels);
    EXPECT_EQ(static_cast<EnumTypeDesc&>(*colorCopy).valueType, "Int");
    auto tripleCopy = type("Triple")->clone();
    EXPECT_EQ(static_cast<ArrayTypeDesc&>(*tripleCopy).size, 3);
    auto sizeCopy = type("Size")->clone();
    EXPECT_EQ(static_cast<SelectTypeDesc&>(*sizeCopy).values.size(), 2u);
}

TEST_F(TypeDescTest, ATypeOutsideAnyModuleSaysSoWhereItNeedsOne)
{
    // Created directly and never added to a module, so there is no place from which its field type
    // could be looked up.
    auto loose = std::make_shared<StructTypeDesc>("Loose");
    loose->addField(field("x", "Float"));
    const std::string message = "ExceptionCore: Type \"Loose\" belongs to no module !";
    EXPECT_EQ(messageOf([&] { loose->getCppName(*geom, false); }), message);
    EXPECT_EQ(messageOf([&] { loose->isPlainValue(); }), message);
    EXPECT_EQ(messageOf([&] { loose->getPythonValue(""); }), message);

    // A type whose module is gone behaves the same, without touching freed memory.
    auto module = ModuleDesc::create("Gone");
    // The returned pointer keeps the type alive after its module is destroyed; the type itself
    // does not keep the module alive.
    auto kept = addType<EnumTypeDesc>(*module, "Kept");
    module.reset();
    EXPECT_EQ(messageOf([&] { kept->getPythonValue("A"); }),
              "ExceptionCore: Type \"Kept\" belongs to no module !");
}

// Adds three families of recursive types: aliases that never end, a structure and a choice that
// contain each other by value, and a tree whose children sit in a list. The first two must throw
// from a walk, while the third must give an answer.
class TypeCycleTest : public TypeDescTest
{
protected:
    TypeCycleTest()
    {
        addType<AliasTypeDesc>(*geom, "LoopA", "LoopB");
        // The way back is written with a qualifier, yet it must be recognised as the same LoopA.
        addType<AliasTypeDesc>(*geom, "LoopB", "Geom.LoopA");
        addType<AliasTypeDesc>(*geom, "Self", "Self");
        // By value: a structure that contains itself has no finite value.
        addType<StructTypeDesc>(*geom, "Outer")->addField(field("inner", "Inner"));
        auto inner = addType<SelectTypeDesc>(*geom, "Inner");
        inner->addValue(SelectValue("outer", "Outer", ""));
        // Through a list: a tree, which is fine.
        auto tree = addType<StructTypeDesc>(*geom, "Tree");
        tree->addField(field("value", "Float"));
        tree->addField(field("children", "Forest"));
        // The element goes through an alias, so the legal cycle passes a structure, a list and an
        // alias before it returns to Tree.
        addType<ListTypeDesc>(*geom, "Forest", "TreeAlias");
        addType<AliasTypeDesc>(*geom, "TreeAlias", "Tree");
    }
};

TEST_F(TypeCycleTest, AliasLoopsThrowFromEveryWalk)
{
    struct Case
    {
        std::string what;
        std::function<void(const TypeDesc&)> call;
    };
    const Case cases[] = {
        {"resolve", [&](const TypeDesc& t) { t.resolve(*geom); }},
        {"isNamed", [&](const TypeDesc& t) { t.isNamed("Other"); }},
        {"isPlainValue", [&](const TypeDesc& t) { t.isPlainValue(); }},
        {"getAttribute", [&](const TypeDesc& t) { t.getAttribute("key"); }},
        {"getCppTypeName", [&](const TypeDesc& t) { t.getCppTypeName(*geom, false); }},
        {"getPythonValue", [&](const TypeDesc& t) { t.getPythonValue("1"); }},
        {"getCppValue", [&](const TypeDesc& t) { t.getCppValue("1", *geom, false); }},
        {"isAnalyticsEnabled", [&](const TypeDesc& t) { t.isAnalyticsEnabled(*geom); }},
    };
    for (const char* name : {"LoopA", "Self"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + " " + c.what);
            // The message names the type met twice. Both starting points lie on their loop, so it
            // is the starting type: LoopA, LoopB, then LoopA again.
            EXPECT_EQ(messageOf([&] { c.call(*type(name)); }),
                      "ExceptionCore: Cyclic definition of type \"" + std::string(name) + "\" !");
        }
    }
    // A list of a looping alias only spells the alias's name, which needs no walk.
    addType<ListTypeDesc>(*geom, "Loops", "LoopA");
    EXPECT_EQ(type("Loops")->getCppTypeName(*geom, false), "Halvo::CoreI::List< LoopA >");
    // The walks leave nothing behind: a sound type answers normally afterwards.
    EXPECT_EQ(type("Span")->getCppTypeName(*geom, false), "CoreI::Float");
}

TEST_F(TypeCycleTest, AStructureHoldingItselfByValueThrows)
{
    // The cycle can be entered from either side, and the message names the side it was entered
    // from.
    for (const char* name : {"Outer", "Inner"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(messageOf([&] { type(name)->isPlainValue(); }),
                  "ExceptionCore: Cyclic definition of type \"" + std::string(name) + "\" !");
        EXPECT_EQ(messageOf([&] { type(name)->isAnalyticsEnabled(*geom); }),
                  "ExceptionCore: Cyclic definition of type \"" + std::string(name) + "\" !");
    }
}

TEST_F(TypeCycleTest, ATreeThroughAListIsNoCycle)
{
    // Tree is not plain because it holds a list. The answer must come without following Forest
    // back into Tree, which would never end.
    EXPECT_FALSE(type("Tree")->isPlainValue());
    EXPECT_TRUE(type("Tree")->isAnalyticsEnabled(*geom));
    EXPECT_TRUE(type("Forest")->isAnalyticsEnabled(*geom));
    EXPECT_TRUE(type("TreeAlias")->isAnalyticsEnabled(*geom));
    type("Float")->analytics = false; // now reached through every tree
    EXPECT_FALSE(type("Forest")->isAnalyticsEnabled(*geom));
    // Restored so that the next false can come only from the alias.
    type("Float")->analytics = true;
    type("TreeAlias")->analytics = false;
    // The flag of TreeAlias itself counts: Tree reaches it through Forest, although the alias and
    // the tree describe the same value.
    EXPECT_FALSE(type("Tree")->isAnalyticsEnabled(*geom));

    // Nested values of a recursive type are finite, and so is their conversion.
    EXPECT_EQ(type("Tree")->getCppValue("geom.Tree(1, [geom.Tree(2, []), geom.Tree(3)])", *geom, false),
              "Tree(1, Forest(2).set(0, Tree(2, Forest(0))).set(1, Tree(3)))");
}

// A chain of aliases is followed in a loop: its length is bounded by memory, not by the stack, and
// each link costs the same however deep it lies.
class LongAliasChainTest : public TypeDescTest
{
protected:
    // Large enough that one stack frame per link would be likely to overflow, and that work
    // growing with the square of the length would be noticed.
    static constexpr int kLinks = 100000;

    LongAliasChainTest()
    {
        // Link0 refers to Link1 and so on up to Link99999, which refers to Float. Each target but
        // the last is still undeclared when its alias is added.
        for (int i = 0; i < kLinks; ++i)
            addType<AliasTypeDesc>(*geom, link(i), i + 1 < kLinks ? link(i + 1) : "Float");
    }

    static std::string link(int i) { return "Link" + std::to_string(i); }

    std::shared_ptr<TypeDesc> first() const { return type(link(0)); }
};

TEST_F(LongAliasChainTest, EveryWalkReachesTheEnd)
{
    const std::shared_ptr<TypeDesc> start = first();
    EXPECT_EQ(start->resolve(*geom), core->getType("Float", true));
    EXPECT_EQ(start->getCppTypeName(*geom, true), "Halvo::CoreI::Float");
    // The last link and the type behind it are both asked for, so that stopping one step early
    // would be noticed.
    EXPECT_TRUE(start->isNamed(link(kLinks - 1)));
    EXPECT_TRUE(start->isNamed("Float"));
    EXPECT_FALSE(start->isNamed("Other"));
    EXPECT_TRUE(start->isPlainValue());
    EXPECT_TRUE(start->isAnalyticsEnabled(*geom));
    EXPECT_EQ(start->getPythonValue("2.5"), "2.5");
    EXPECT_EQ(start->getCppValue("2.5", *geom, false), "2.5");
    // Constants are recognised through the whole chain as well: a bare Pi becomes a call without a
    // qualifier, while math.E is given its module's C++ name.
    EXPECT_EQ(start->getCppValue("Pi", *geom, false), "Pi()");
    EXPECT_EQ(getCppConstantOrValue(*start, "math.E", *geom, false), "MathI::E()");

    core->getType("Float", true)->setAttribute("unit", "none");
    EXPECT_EQ(start->getAttribute("unit"), "none");
    // A holder halfway along must win over Float at the end, although both have the key.
    type(link(kLinks / 2))->setAttribute("unit", "mm");
    EXPECT_EQ(start->getAttribute("unit"), "mm");
    EXPECT_EQ(messageOf([&] { start->getAttribute("max"); }), "Exception: Attribute 'max' not found");

    // The flag is cleared on an inner link, not on either end, so the walk has to test the links
    // it passes.
    type(link(kLinks - 2))->analytics = false;
    EXPECT_FALSE(start->isAnalyticsEnabled(*geom));
}

TEST_F(LongAliasChainTest, ALoopAtTheFarEndIsStillACycle)
{
    // Redeclaring Link99999 to point at Link50000 leaves a straight run of 50000 links before the
    // loop. From Link0, the first type met twice is therefore Link50000 and not the start, and the
    // message must name it.
    const std::string loopStart = link(kLinks / 2);
    addType<AliasTypeDesc>(*geom, link(kLinks - 1), loopStart);
    const std::string cycle = "ExceptionCore: Cyclic definition of type \"" + loopStart + "\" !";
    const std::shared_ptr<TypeDesc> start = first();
    struct Case
    {
        std::string what;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"resolve", [&] { start->resolve(*geom); }},
        {"isNamed", [&] { start->isNamed("Other"); }},
        {"isPlainValue", [&] { start->isPlainValue(); }},
        {"getAttribute", [&] { start->getAttribute("key"); }},
        {"getCppTypeName", [&] { start->getCppTypeName(*geom, false); }},
        {"getPythonValue", [&] { start->getPythonValue("1"); }},
        {"getCppValue", [&] { start->getCppValue("1", *geom, false); }},
        {"isAnalyticsEnabled", [&] { start->isAnalyticsEnabled(*geom); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(messageOf(c.call), cycle);
    }
    // Reaching the loop from inside it names the link met again.
    EXPECT_EQ(messageOf([&] { type(link(kLinks - 1))->resolve(*geom); }),
              "ExceptionCore: Cyclic definition of type \"" + link(kLinks - 1) + "\" !");
}

// Types made of types recurse once per level; past the bound they refuse instead of running out of
// stack.
class NestingTest : public TypeDescTest
{
protected:
    // Structure i holds structure i + 1 (through an alias), the last one a Float: levels structures.
    void nestStructures(const std::string& prefix, int levels)
    {
        // With 2 levels and the prefix Fit, Fit0 holds FitAlias1, which stands for Fit1, which
        // holds a Float. The aliases in between do not count as levels, so the structures alone
        // decide whether the bound is reached.
        for (int i = 0; i < levels; ++i) {
            const std::string inner = i + 1 < levels ? prefix + "Alias" + std::to_string(i + 1) : "Float";
            addType<StructTypeDesc>(*geom, prefix + std::to_string(i))->addField(field("inner", inner));
            addType<AliasTypeDesc>(*geom, prefix + "Alias" + std::to_string(i), prefix + std::to_string(i));
        }
    }

    // Three levels give "[[[]]]": the innermost list is empty but still counts as a level.
    static std::string nestedList(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

    static std::string tooDeep(const std::string& name)
    {
        // Takes the bound from the constant, so the expected text follows when the limit is
        // changed.
        return "ExceptionCore: Type \"" + name + "\" is nested deeper than " + std::to_string(kMaxTypeNesting) +
               " levels !";
    }
};

TEST_F(NestingTest, StructuresNestUpToTheBound)
{
    // The two families differ by one structure, which puts them on either side of the limit.
    nestStructures("Fit", kMaxTypeNesting);
    nestStructures("Deep", kMaxTypeNesting + 1);
    EXPECT_TRUE(type("Fit0")->isPlainValue());
    EXPECT_TRUE(type("Fit0")->isAnalyticsEnabled(*geom));
    // Numbering starts at 0, so the structure with this index is the first one past the bound, and
    // the message names it rather than the type that was asked.
    const std::string innermost = "Deep" + std::to_string(kMaxTypeNesting);
    EXPECT_EQ(messageOf([&] { type("Deep0")->isPlainValue(); }), tooDeep(innermost));
    EXPECT_EQ(messageOf([&] { type("Deep0")->isAnalyticsEnabled(*geom); }), tooDeep(innermost));
    // A refused walk leaves nothing behind.
    EXPECT_TRUE(type("Fit0")->isPlainValue());
}

TEST_F(NestingTest, ValuesNestUpToTheBound)
{
    // A list of itself is a legal type, and the depth of its values is set by the text alone. This
    // tests the bound on conversion separately from the bound on walking types.
    addType<ListTypeDesc>(*geom, "Nest", "Nest");
    EXPECT_EQ(type("Nest")->getCppValue(nestedList(3), *geom, false), "Nest(1).set(0, Nest(1).set(0, Nest(0)))");
    EXPECT_NO_THROW(type("Nest")->getCppValue(nestedList(kMaxTypeNesting), *geom, false));
    EXPECT_EQ(messageOf([&] { type("Nest")->getCppValue(nestedList(kMaxTypeNesting + 1), *geom, false); }),
              tooDeep("Nest"));

    // Every kind that converts its items counts.
    addType<ArrayTypeDesc>(*geom, "Pair", "Pair", 1);
    auto choice = addType<SelectTypeDesc>(*geom, "Either");
    choice->addValue(SelectValue("e", "Either", ""));
    addType<StructTypeDesc>(*geom, "Box")->addField(field("inner", "Box"));
    struct Case
    {
        std::string type;
        std::string open, close;
    };
    // Each row wraps a value once in the syntax of its kind: an array of one item, a choice given
    // as name and value, and a structure with one field.
    const Case cases[] = {{"Pair", "[", "]"}, {"Either", "['e', ", "]"}, {"Box", "geom.Box(", ")"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::string value = "0";
        // Counting from 0 through the bound wraps the value once more than is allowed.
        for (int i = 0; i <= kMaxTypeNesting; ++i)
            value = c.open + value + c.close;
        EXPECT_EQ(messageOf([&] { type(c.type)->getCppValue(value, *geom, false); }), tooDeep(c.type));
    }
}

// A walk answers each shared part once: without that, a structure of two copies of a structure of
// two copies... costs two to the power of its depth.
TEST_F(NestingTest, SharedPartsAreWalkedOnce)
{
    // Shared1 is reached by 2 paths, Shared2 by 4 and Float by 2 to the power of 64, so a walk
    // that repeats shared parts would not finish. The count has to stay within kMaxTypeNesting, or
    // the walks would throw for depth instead.
    constexpr int kLevels = 64;
    for (int i = 0; i < kLevels; ++i) {
        const std::string inner = i + 1 < kLevels ? "Shared" + std::to_string(i + 1) : "Float";
        auto shared = addType<StructTypeDesc>(*geom, "Shared" + std::to_string(i));
        shared->addField(field("left", inner));
        shared->addField(field("right", inner));
        addType<ListTypeDesc>(*geom, "SharedList" + std::to_string(i), inner);
    }
    EXPECT_TRUE(type("Shared0")->isPlainValue());
    EXPECT_TRUE(type("Shared0")->isAnalyticsEnabled(*geom));
    // Nothing is remembered from one question to the next.
    type("Float")->analytics = false;
    // The same question was answered with true just before; an answer kept between calls would
    // still say so.
    EXPECT_FALSE(type("Shared0")->isAnalyticsEnabled(*geom));
}

// An answer reached through a list, leaning on a type further out, holds only on that way: the same
// type reached again by value must still find the cycle.
TEST_F(TypeCycleTest, AnAnswerThroughAListIsNotReusedByValue)
{
    auto holder = addType<StructTypeDesc>(*geom, "Holder");
    // The list field has to come first. Through Parts, the walk reaches Part and then Holder
    // again, which a list permits, so Part gets an answer that rests on Holder being unfinished.
    // The field "one" then reaches Part by value, where reusing that answer would hide the cycle
    // from Holder through Part to Holder.
    holder->addField(field("some", "Parts"));
    holder->addField(field("one", "Part"));
    addType<ListTypeDesc>(*geom, "Parts", "Part");
    addType<StructTypeDesc>(*geom, "Part")->addField(field("holder", "Holder"));
    EXPECT_EQ(messageOf([&] { type("Holder")->isAnalyticsEnabled(*geom); }),
              "ExceptionCore: Cyclic definition of type \"Holder\" !");
    // Starting at the list moves the cycle's entry: Part is entered first, its Holder contains a
    // Part by value, and so Part is the type met twice.
    EXPECT_EQ(messageOf([&] { type("Parts")->isAnalyticsEnabled(*geom); }),
              "ExceptionCore: Cyclic definition of type \"Part\" !");
}

} // namespace
} // namespace Halvo::Core
