/*
 * Tests what a property declaration generates: a holder, a virtual form and a tool. Text goes
 * through fromString and toString, bytes through write and read. A holder can make a virtual form
 * of its value, and the tool does its work on either kind through an untyped pointer and a flag.
 * Describing a property, through its tool, its virtual form or describeProperty, yields the
 * container that the last tests inspect. Most declarations come from RecordingOwner; one more is
 * made here at namespace scope.
 */
#include "core/property/Property.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/StreamFakes.h"
#include "core/TestOwners.h"
#include "core/entity/Serializer.h"
#include "core/property/PropertyDeclaration.h"

namespace Halvo::Core {
namespace {

using Testing::RecordingOwner;

// A declaration at namespace scope, with a default text computed when described.
std::string computedDefault()
{
    return "4" + std::string("2");
}
// The code 51 and the value class Integer are independent: the code is only reported as the type,
// while Integer decides how the value is stored and read from text. The last argument makes the
// property not editable. The names _AnswerProperty and Answer_Tool_ used below come from this
// line.
HVO_DECLARE_PROPERTY(Answer, Integer, 51, computedDefault(), std::string("The answer"), false);

TEST(PropertyTest, EachFamilyHasOneTextForm)
{
    struct Case
    {
        const char* name;
        std::unique_ptr<VirtualProperty> property;
        const char* text;
        bool accepted;
        const char* shown;
    };
    // Each row gets a new property, so unlike a shared one it does not depend on the rows before
    // it. A refused text must show the starting value: True, 1, "x" or 2000-01-01.
    auto boolean = [] { return std::make_unique<RecordingOwner::Visible_Virtual_Property>(true); };
    auto integer = [] { return std::make_unique<RecordingOwner::Count_Virtual_Property>(1); };
    auto string = [] { return std::make_unique<RecordingOwner::Label_Virtual_Property>("x"); };
    auto date = [] { return std::make_unique<RecordingOwner::Created_Virtual_Property>(Date(2000, 1, 1)); };
    // Some rows mark limits. -2147483648 is the lowest 32 bit value and is accepted; 4294967296
    // would wrap to 0 in 32 bits, so a shown 1 proves it was refused. A string needs a quote at
    // both ends, but the two need not be alike.
    Case cases[] = {
        {"bool 1", boolean(), "1", true, "True"},
        {"bool 0", boolean(), "0", true, "False"},
        {"bool TRUE", boolean(), "TRUE", true, "True"},
        {"bool false", boolean(), "false", true, "False"},
        {"bool True", boolean(), "True", true, "True"},
        {"bool yes", boolean(), "yes", false, "True"},
        {"bool empty", boolean(), "", false, "True"},
        {"int blank", integer(), " 42", true, "42"},
        {"int zeros", integer(), "007", true, "7"},
        {"int zero", integer(), "000", true, "0"},
        {"int min", integer(), "-2147483648", true, "-2147483648"},
        {"int hex", integer(), "0x10", false, "1"},
        {"int suffix", integer(), "12abc", false, "1"},
        {"int range", integer(), "4294967296", false, "1"},
        {"string double", string(), "\"abc\"", true, "\"abc\""},
        {"string mixed quotes", string(), "'abc\"", true, "\"abc\""},
        {"string escapes", string(), "\"a\\\\b\"", true, "\"a\\\\b\""},
        {"string bare", string(), "abc", false, "\"x\""},
        {"string empty", string(), "", false, "\"x\""},
        {"date", date(), "2024-1-5", true, "2024-01-05"},
        {"date empty", date(), "", true, ""},
        {"date bad", date(), "-1-01-01", false, "2000-01-01"},
    };
    // By reference, because a Case owns its property through a unique_ptr and cannot be copied.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.property->fromString(c.text), c.accepted);
        EXPECT_EQ(c.property->toString(), c.shown);
    }
}

TEST(PropertyTest, VirtualPropertiesWriteAndReadTheirValue)
{
    RecordingOwner::Visible_Virtual_Property visible(true);
    RecordingOwner::Count_Virtual_Property count(-7);
    RecordingOwner::Label_Virtual_Property label("text");
    RecordingOwner::Created_Virtual_Property created(Date(2024, 6, 1));
    Testing::BytesWriter writer;
    Serializer out(writer);
    visible.write(out);
    count.write(out);
    label.write(out);
    created.write(out);
    // One byte for the bool, four for -7 with the lowest first, a length of 4 before the letters
    // of "text", then year, month and day in four bytes each: 1 + 4 + 8 + 12 = 25. The length is
    // passed because the literal holds zero bytes, at which it would otherwise end.
    EXPECT_EQ(writer.bytes, std::string("\x01\xF9\xFF\xFF\xFF\x04\0\0\0text\xE8\x07\0\0\x06\0\0\0\x01\0\0\0", 25));

    Testing::BytesReader reader(writer.bytes);
    Serializer in(reader);
    RecordingOwner::Visible_Virtual_Property visibleBack;
    RecordingOwner::Count_Virtual_Property countBack;
    RecordingOwner::Label_Virtual_Property labelBack("previous");
    RecordingOwner::Created_Virtual_Property createdBack;
    // The bytes carry no names or types, so the values must be read in the order they were
    // written.
    visibleBack.read(in);
    countBack.read(in);
    labelBack.read(in);
    createdBack.read(in);
    EXPECT_TRUE(visibleBack.value);
    EXPECT_EQ(countBack.value, -7);
    EXPECT_EQ(labelBack.value, "text");
    EXPECT_EQ(createdBack.value, Date(2024, 6, 1));
}

TEST(PropertyTest, VirtualFormsCloneWithTheirNameAndValue)
{
    RecordingOwner::Label_Virtual_Property label("original");
    std::unique_ptr<VirtualProperty> copy = label.clone();
    // The cast shows that clone keeps the concrete class, which a caller holding only a
    // VirtualProperty cannot see.
    auto* typed = dynamic_cast<RecordingOwner::Label_Virtual_Property*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->getName(), "Label");
    EXPECT_EQ(typed->value, "original");
    typed->value = "changed";
    EXPECT_EQ(label.value, "original");
    // The operations kept in place answer their defaults.
    EXPECT_FALSE(label.reservedQuery9());
    EXPECT_TRUE(label.reservedQuery10());
}

TEST(PropertyTest, HoldersMakeTheirOwnVirtualForm)
{
    RecordingOwner::_CreatedProperty created(Date(1999, 12, 31));
    std::unique_ptr<VirtualProperty> form = created.makeVirtual();
    ASSERT_NE(dynamic_cast<RecordingOwner::Created_Virtual_Property*>(form.get()), nullptr);
    EXPECT_EQ(form->toString(), "1999-12-31");
}

TEST(PropertyTest, TheToolWorksOnHoldersAndOnVirtualProperties)
{
    // The tool takes an untyped pointer, and only the flag tells it whether a holder's or a
    // virtual form's storage is behind it. Pointer and flag must therefore always match, as they
    // do in the rows below.
    RecordingOwner::Count_Tool_* tool = RecordingOwner::Count_Tool_::get();
    RecordingOwner::_CountProperty holder(3);
    RecordingOwner::Count_Virtual_Property form(4);
    struct Case
    {
        const char* name;
        void* value;
        bool isVirtual;
        // Reads the object directly, so what the tool wrote is not checked through the tool
        // itself.
        std::function<std::int32_t()> stored;
    } cases[] = {
        {"holder", holder.storage(), false, [&] { return holder.get(); }},
        {"virtual", form.storage(), true, [&] { return form.value; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(tool->valueFromString(c.value, "21", c.isVirtual));
        EXPECT_EQ(c.stored(), 21);
        EXPECT_FALSE(tool->valueFromString(c.value, "twenty", c.isVirtual));
        EXPECT_EQ(c.stored(), 21);
        EXPECT_EQ(tool->valueToString(c.value, c.isVirtual), "21");
        EXPECT_EQ(tool->makeVirtual(c.value, c.isVirtual)->toString(), "21");
        // Count has no unset state: it counts as set all the time, and unsetValue below leaves the
        // 21 in place.
        EXPECT_TRUE(tool->isSet(c.value, c.isVirtual));
        EXPECT_FALSE(tool->reservedQuery4(c.value, c.isVirtual));
        tool->unsetValue(c.value, c.isVirtual);
        EXPECT_EQ(c.stored(), 21);
    }
    RecordingOwner owner;
    EXPECT_EQ(tool->getOwner(&owner, holder.storage(), false), &owner);
}

TEST(PropertyTest, TheToolDescribesTheHolderOnlyWithAnOwner)
{
    RecordingOwner owner;
    RecordingOwner::Count_Tool_* tool = RecordingOwner::Count_Tool_::get();
    // Without an owner the tool answers with the empty container, even though the storage is
    // valid.
    EXPECT_EQ(tool->describe(nullptr, owner.count.storage(), false).owner, nullptr);

    const PropertyContainer declared = tool->describe(&owner, owner.count.storage(), false);
    EXPECT_EQ(declared.owner, &owner);
    EXPECT_FALSE(declared.isVirtual);
    EXPECT_EQ(declared.tool, tool);

    // The form is not a member of owner; the tool describes the storage it is given under the
    // owner it is given.
    RecordingOwner::Count_Virtual_Property form(4);
    const PropertyContainer virtualForm = tool->describe(&owner, form.storage(), true);
    EXPECT_TRUE(virtualForm.isVirtual);
    EXPECT_EQ(virtualForm.value, form.storage());
    EXPECT_EQ(virtualForm.getValue(), "4");
}

TEST(PropertyTest, TheDeclarationCarriesItsDescription)
{
    RecordingOwner owner;
    // The value starts at 7 while the default text is "42": the default only belongs to the
    // description and does not initialise the holder.
    _AnswerProperty answer(7);
    const PropertyContainer declared = describeProperty(&owner, answer);
    EXPECT_EQ(declared.getName(), "Answer");
    EXPECT_EQ(declared.type, 51);
    EXPECT_EQ(declared.subType, 0);
    EXPECT_FALSE(declared.editable);
    EXPECT_FALSE(declared.user);
    EXPECT_EQ(declared.defaultValue, "42");
    EXPECT_EQ(declared.description, "The answer");
    EXPECT_EQ(declared.getValue(), "7");
    EXPECT_EQ(declared.tool, Answer_Tool_::get());

    // A form can be made from a property that is not editable, and its own description repeats the
    // type, the default, the tool and the editable flag of the declaration.
    std::unique_ptr<VirtualProperty> form = declared.newVirtualProperty();
    const PropertyContainer virtualForm = form->describe(&owner);
    EXPECT_EQ(virtualForm.getName(), "Answer");
    EXPECT_EQ(virtualForm.type, 51);
    EXPECT_FALSE(virtualForm.editable);
    EXPECT_EQ(virtualForm.defaultValue, "42");
    EXPECT_EQ(virtualForm.tool, Answer_Tool_::get());
}

} // namespace
} // namespace Halvo::Core
