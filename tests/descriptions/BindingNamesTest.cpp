/*
 * Compares the C++ and Python text generated for described types and constants with tables of
 * expected strings. The fixture builds a small family of modules, and the constructor below adds
 * types for edge cases, along with a module that sits on top of Geom. Each C++ call is given the
 * module the text is written for, so one type can come out short in its own module and prefixed
 * with a namespace in another. Errors are turned into text as well, which lets rows that must fail
 * share a table with rows that yield a value.
 */
#include "descriptions/BindingNames.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/Exception.h"
#include "descriptions/DescriptionFixture.h"

namespace Halvo::Core {
namespace {

using Testing::addConstant;
using Testing::addType;
using Testing::DescriptionFixture;

// Returns what the call returns, or the exception's class name and message joined by ": ". A row
// that expects "Exception: Invalid struct syntax" therefore checks the class as well as the
// message. Anything not derived from Exception passes through and fails the test.
template <typename Call>
std::string resultOf(Call&& call)
{
    try {
        return call();
    } catch (const Exception& exception) {
        return exception.getClassName() + ": " + exception.getMessage();
    }
}

// The fixture is a base class, so its four modules are filled before this constructor's body runs
// and can be extended there.
class BindingNamesTest : public testing::Test, protected DescriptionFixture
{
protected:
    BindingNamesTest()
    {
        addType<AliasTypeDesc>(*geom, "Text", "String");
        // Geom is the one module included directly. Types of Core and Render are reached from here
        // through Geom's own includes.
        other->addIncludedModule(geom);
        addType<AliasTypeDesc>(*other, "OtherPoint", "Geom.Point");
        // An array of size zero is the one array that accepts a text without items: zero items
        // match its size, and the result is "Nil()" with no set calls.
        addType<ArrayTypeDesc>(*geom, "Nil", "Float", 0);
        auto anonymous = addType<SelectTypeDesc>(*geom, "Anonymous");
        // The select value has an empty name on purpose. An unquoted name reads as empty, so
        // "[Radius, 1]" finds this entry, while the same spelling fails for Size, which has no
        // entry with an empty name.
        anonymous->addValue(SelectValue("", "Float", ""));
        addType<BaseTypeDesc>(*geom, "Flag");
    }

    // Looks the name up from the outermost module, so a table can name types of several modules
    // without saying where each one lives.
    std::shared_ptr<TypeDesc> anyType(const std::string& name) const
    {
        return other->getType(name, true);
    }

    std::shared_ptr<ModuleDesc> other = ModuleDesc::create("Other");
};

// getCppName spells the type's own name, getCppTypeName the type it stands for. In this table the
// two differ for aliases and lists alone. Span, for example, leads to Length and then to Float,
// which belongs to Core, so from Geom its type name is "CoreI::Float".
TEST_F(BindingNamesTest, CppNamesAndCppTypeNames)
{
    struct Case
    {
        std::string type;
        std::shared_ptr<ModuleDesc> given;
        // When set, the Halvo namespace and the module's namespace are written out even for a type
        // of the given module itself.
        bool fullyQualified;
        std::string cppName;
        std::string cppTypeName;
    };
    // The List template keeps its full Halvo::CoreI prefix whether or not full qualification is
    // asked for. The flag changes just the element: "Length" becomes "Halvo::GeomI::Length".
    const Case cases[] = {
        {"String", core, false, "String", "String"},
        {"String", geom, false, "CoreI::String", "CoreI::String"},
        {"Float", geom, true, "Halvo::CoreI::Float", "Halvo::CoreI::Float"},
        {"Point", geom, false, "Point", "Point"},
        {"Point", render, false, "GeomI::Point", "GeomI::Point"},
        {"Point", geom, true, "Halvo::GeomI::Point", "Halvo::GeomI::Point"},
        {"Color", geom, false, "RenderI::Color", "RenderI::Color"},
        {"Color", render, false, "Color", "Color"},
        {"Triple", geom, false, "Triple", "Triple"},
        {"Size", geom, false, "Size", "Size"},
        {"Handler", geom, false, "Handler", "Handler"},
        // An alias is spelled as the end of its chain ...
        {"Length", geom, false, "Length", "CoreI::Float"},
        {"Span", geom, false, "Span", "CoreI::Float"},
        {"Span", geom, true, "Halvo::GeomI::Span", "Halvo::CoreI::Float"},
        {"PointAlias", geom, false, "PointAlias", "Point"},
        {"OtherPoint", other, false, "OtherPoint", "GeomI::Point"},
        // ... but a list spells its element by the element's own name.
        {"Lengths", geom, false, "Lengths", "Halvo::CoreI::List< Length >"},
        {"Lengths", geom, true, "Halvo::GeomI::Lengths", "Halvo::CoreI::List< Halvo::GeomI::Length >"},
        {"Lengths", other, false, "GeomI::Lengths", "Halvo::CoreI::List< GeomI::Length >"},
        {"Floats", geom, false, "Floats", "Halvo::CoreI::List< CoreI::Float >"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " in " + c.given->name + (c.fullyQualified ? " (qualified)" : ""));
        const auto type = anyType(c.type);
        EXPECT_EQ(type->getCppName(*c.given, c.fullyQualified), c.cppName);
        EXPECT_EQ(type->getCppTypeName(*c.given, c.fullyQualified), c.cppTypeName);
    }
    // Aliases resolve in the given module: Length means nothing to Render.
    EXPECT_EQ(resultOf([&] { return anyType("Lengths")->getCppTypeName(*render, false); }),
              "ExceptionCore: Unknown type \"Length\" !");
}

// An alias treats its text as its target does: Text quotes like String, and Length turns an empty
// text into 0 like Float. An empty struct value differs, because the constructor call keeps the
// alias's own name and module, as in "hvo.geom.PointAlias()".
TEST_F(BindingNamesTest, PythonValuesOfEveryKind)
{
    struct Case
    {
        std::string type;
        std::string text;
        std::string python;
    };
    // Enum and struct texts already carry or receive their module path, and the result starts with
    // "hvo.". Select and callback types ignore the text: Size gives "[]" and Handler gives "None"
    // even when a value is present.
    const Case cases[] = {
        {"String", "abc", "\"abc\""},
        {"String", "", "\"\""},
        {"String", "a\"b\\", "\"a\"b\\\""}, // nothing escaped
        {"Text", "abc", "\"abc\""},
        {"Bool", "true", "True"},
        {"Bool", "false", "False"},
        {"Bool", "", "False"},
        {"Bool", "1", "1"},
        {"Boolean", "true", "true"}, // only the base type named Bool gets a capital
        {"Float", "1.5", "1.5"},
        {"Float", "", "0"},
        {"Length", "2", "2"},
        {"Length", "", "0"},
        {"Color", "GREEN", "hvo.render.Color.GREEN"},
        {"Color", "", "0"},
        {"Lengths", "[1, 2]", "[1, 2]"},
        {"Lengths", "", "[]"},
        {"Triple", "[1, 2, 3]", "[1, 2, 3]"},
        {"Triple", "", "[]"},
        {"Point", "geom.Point(1, 2)", "hvo.geom.Point(1, 2)"},
        {"Point", "", "hvo.geom.Point()"},
        {"PointAlias", "", "hvo.geom.PointAlias()"},
        {"PointAlias", "geom.Point(1)", "hvo.geom.Point(1)"},
        {"OtherPoint", "", "hvo.other.OtherPoint()"},
        {"Size", "['Radius', 1]", "[]"},
        {"Size", "", "[]"},
        {"Handler", "f", "None"},
        {"Handler", "", "None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " " + testing::PrintToString(c.text));
        EXPECT_EQ(anyType(c.type)->getPythonValue(c.text), c.python);
    }
}

// A list passes its item count to the constructor and then sets each item by index, so "[4, 5]"
// becomes "Lengths(2).set(0, 4).set(1, 5)". An array has its size in the type, so it passes no
// count and refuses any other number of items: "[1, 2]" is one short for Triple. Text without
// brackets counts as zero items, which a list accepts and Triple does not.
TEST_F(BindingNamesTest, CppValuesOfEveryKind)
{
    struct Case
    {
        std::string type;
        std::string text;
        std::shared_ptr<ModuleDesc> given;
        bool fullyQualified;
        // Holds the generated text or, for a row that must fail, the exception text in the form
        // resultOf gives.
        std::string cpp;
    };
    // A select text is a pair of name and value. The name picks the entry and is then dropped, so
    // "['Radius', 2.5]" becomes "Size(2.5)". A struct text must be a call qualified by a module.
    // It may leave out trailing fields but not exceed them, and the name of an alias of the struct
    // is accepted too. Items and arguments are themselves looked up as constants, which turns Pi
    // into "Pi()".
    const Case cases[] = {
        {"Float", "1.5", geom, false, "1.5"},
        {"String", "abc", geom, false, "abc"},
        {"Handler", "f", geom, false, "TODO"},
        {"Color", "1", render, false, "Color::GREEN"},
        {"Color", "0", geom, false, "RenderI::Color::RED"},
        {"Color", "1", geom, true, "Halvo::RenderI::Color::GREEN"},
        {"Length", "2", geom, false, "2"},
        {"Length", "Pi", geom, false, "Pi()"}, // an alias looks for constants again
        {"Lengths", "[4, 5]", geom, false, "Lengths(2).set(0, 4).set(1, 5)"},
        {"Lengths", "[4, 5]", geom, true, "Halvo::GeomI::Lengths(2).set(0, 4).set(1, 5)"},
        {"Lengths", "[Pi, math.E]", geom, false, "Lengths(2).set(0, Pi()).set(1, MathI::E())"},
        {"Lengths", "[]", geom, false, "Lengths(0)"},
        {"Lengths", "4, 5", geom, false, "Lengths(0)"}, // no brackets, no items
        {"Triple", "[1, 2, 3]", geom, false, "Triple().set(0, 1).set(1, 2).set(2, 3)"},
        {"Triple", "[1, 2]", geom, false, "Exception: Invalid array size for constant 'Triple' value"},
        {"Triple", "[1, 2, 3, 4]", geom, false, "Exception: Invalid array size for constant 'Triple' value"},
        {"Triple", "1, 2, 3", geom, false, "Exception: Invalid array size for constant 'Triple' value"},
        {"Nil", "", geom, false, "Nil()"},
        {"Size", "['Radius', 2.5]", geom, false, "Size(2.5)"},
        {"Size", "[\"Radius\", 2.5]", geom, false, "Size(2.5)"},
        {"Size", "['Radius', Pi]", geom, true, "Halvo::GeomI::Size(Halvo::GeomI::Pi())"},
        {"Size", "['Label', 'x']", geom, false, "Size('x')"},
        {"Size", "[Radius, 2.5]", geom, false, "Exception: Unknown select type for constant 'Size' value"},
        {"Size", "['Other', 1]", geom, false, "Exception: Unknown select type for constant 'Size' value"},
        {"Size", "['Radius', 1, 2]", geom, false, "Exception: Invalid field count for constant 'Size' value"},
        {"Size", "['Radius']", geom, false, "Exception: Invalid field count for constant 'Size' value"},
        {"Anonymous", "[Radius, 1]", geom, false, "Anonymous(1)"}, // an unquoted name reads as empty
        {"Point", "geom.Point(1, 2)", geom, false, "Point(1, 2)"},
        {"Point", "hvo.geom.Point(Pi, 2)", geom, false, "Point(Pi(), 2)"},
        {"Point", "geom.Point(1, 2)", render, false, "GeomI::Point(1, 2)"},
        {"Point", "geom.Point(1, 2)", geom, true, "Halvo::GeomI::Point(1, 2)"},
        {"Point", "geom.Point(1)", geom, false, "Point(1)"},
        {"Point", "geom.Point()", geom, false, "Point()"},
        {"Point", "", geom, false, "Point()"},
        {"Point", "geom.PointAlias(1, 2)", geom, false, "Point(1, 2)"},
        {"Point", "geom.Point(1, 2, 3)", geom, false, "Exception: Invalid struct syntax"},
        {"Point", "geom.Size(1)", geom, false, "Exception: Invalid struct syntax"},
        {"Point", "1, 2", geom, false, "Exception: Invalid struct syntax"},
        {"Point", "Point(1, 2)", geom, false, "Exception: Error in parsing python string"},
        {"PointAlias", "geom.Point(3, 4)", geom, false, "Point(3, 4)"},
        {"Named", "geom.Named('a')", geom, false, "Named('a')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " " + c.text + " in " + c.given->name);
        EXPECT_EQ(resultOf([&] { return anyType(c.type)->getCppValue(c.text, *c.given, c.fullyQualified); }),
                  c.cpp);
    }
}

TEST_F(BindingNamesTest, ZeroValueIsZeroForEveryKind)
{
    for (const char* name : {"String", "Float", "Length", "Color", "Lengths", "Point", "Triple", "Size",
                             "Handler"}) {
        SCOPED_TRACE(name);
        // The zero value is a plain "0" even for types whose empty Python value is a list, a
        // constructor call or None.
        EXPECT_EQ(anyType(name)->getZeroValue(), "0");
    }
}

TEST_F(BindingNamesTest, ConstantsOfTheModuleAndOfItsIncludesBecomeAccessorCalls)
{
    // Gives Render a constant of its own, so that "Render.Gamma" can be found while "Render.E"
    // names a known module without that constant.
    addConstant(*render, "Gamma", "Float", "2.2");
    struct Case
    {
        std::string text;
        std::shared_ptr<ModuleDesc> given;
        bool fullyQualified;
        std::string cpp;
    };
    // For "math.Pi" given Geom, the first piece is not Geom's name but matches the include Math
    // when case is ignored. The result is Math's Pi, although Geom has a constant Pi too.
    const Case cases[] = {
        {"Pi", geom, false, "Pi()"},
        {"Pi", geom, true, "Halvo::GeomI::Pi()"},
        {".Pi.", geom, false, "Pi()"}, // empty pieces are dropped
        {"Geom.Pi", geom, false, "Pi()"},
        {"Geom.Pi", geom, true, "Halvo::GeomI::Pi()"},
        {"GEOM.Pi", geom, false, "GEOM.Pi"}, // the module's own name must match exactly
        {"Math.E", geom, false, "MathI::E()"},
        {"MATH.E", geom, false, "MathI::E()"}, // an include's name in any case
        {"math.Pi", geom, true, "Halvo::MathI::Pi()"},
        {"Render.Gamma", geom, false, "RenderI::Gamma()"},
        {"Render.E", geom, false, "Render.E"}, // Render has no E
        {"E", geom, false, "E"},               // Geom has no E of its own
        {"E", math, false, "E()"},
        {"Geom.Pi", other, false, "GeomI::Pi()"},
        {"geom.Pi", other, false, "GeomI::Pi()"},
        {"Pi", other, false, "Pi"}, // a bare name is looked up in the module itself only
        {"1.5", geom, false, "1.5"},
        {"Math.E.x", geom, false, "Math.E.x"}, // three pieces: a plain value
        {"", geom, false, ""},
    };
    // Float hands back a text that matches no constant unchanged, so the result shows directly
    // whether the lookup succeeded.
    const auto floatType = core->getType("Float", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " in " + c.given->name);
        EXPECT_EQ(getCppConstantOrValue(*floatType, c.text, *c.given, c.fullyQualified), c.cpp);
    }
}

TEST_F(BindingNamesTest, ConstantLookupComesBeforeTheTypesOwnRules)
{
    // "Origin" is not a constructor call, so the struct's own parsing could not accept it. It
    // works because the constant is found first.
    addConstant(*geom, "Origin", "Point", "geom.Point(0, 0)");
    addConstant(*geom, "Two", "Color", "1");
    EXPECT_EQ(getCppConstantOrValue(*type("Point"), "Origin", *geom, false), "Origin()");
    // Two is a Color constant, yet it serves as an item of a list of Length. The lookup goes by
    // name, and the constant's value 1 does not appear in the output.
    EXPECT_EQ(type("Lengths")->getCppValue("[Two, 3]", *geom, false), "Lengths(2).set(0, Two()).set(1, 3)");
    // Without the constant, the enum's own rule applies and fails.
    EXPECT_EQ(resultOf([&] { return getCppConstantOrValue(*type("Color"), "Three", *geom, false); }),
              "ExceptionCore: the default value of the enum 'Color' is set to 'Three' and should be an "
              "integer value");
}

} // namespace
} // namespace Halvo::Core
