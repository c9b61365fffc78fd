/*
 * Checks what a PropertyContainer does with the owner, value pointer and tool it carries. Tests
 * take a container by name from the fixture's RecordingOwner, act through it, then compare the
 * stored value and the owner's calls list, which records the notices a change sends and their
 * order. Containers built by hand stand for having no owner, or an owner but no tool. The fixture
 * renews the owner for each test, but the counter on the Level tool lies outside it, so a test
 * that raises it must put it back to zero.
 */
#include "core/property/PropertyContainer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/TestOwners.h"
#include "core/property/Property.h"
#include "support/ErrorText.h"

namespace Halvo::Core {
namespace {

using Halvo::Testing::classAndMessageOf;
using Testing::RecordingOwner;

// The expected texts hold the exception's class, a colon and its message, as classAndMessageOf
// returns them, so a comparison pins both which exception is raised and what it says.
constexpr const char* kNotFound = "ExceptionCore: the property has not been found";
constexpr const char* kNotImplemented = "ExceptionNotYetImplemented: Not yet implemented";

class PropertyContainerTest : public ::testing::Test
{
protected:
    // Meant for names that exist: a failed lookup gives a container with a null owner, which is
    // reported here together with the name. EXPECT does not stop the test, so the caller still
    // goes on with whatever container came back.
    PropertyContainer find(const std::string& name)
    {
        PropertyContainer found = owner.findProperty(name);
        EXPECT_EQ(found.owner, &owner) << name;
        return found;
    }

    RecordingOwner owner;
};

TEST_F(PropertyContainerTest, TheEmptyContainerHasNothingAndRefusesEveryOperation)
{
    const PropertyContainer empty;
    EXPECT_EQ(empty.owner, nullptr);
    EXPECT_EQ(empty.value, nullptr);
    EXPECT_EQ(empty.tool, nullptr);
    EXPECT_EQ(empty.type, 38);
    EXPECT_EQ(empty.subType, 0);
    EXPECT_FALSE(empty.editable || empty.user || empty.isVirtual);
    EXPECT_TRUE(empty.getName().empty() && empty.group.empty() && empty.defaultValue.empty() &&
                empty.description.empty());

    // Without an owner these operations answer "not found", while valueToString and
    // newVirtualProperty below answer "not implemented". The lambdas delay each call so that
    // classAndMessageOf can catch what it raises.
    EXPECT_EQ(classAndMessageOf([&] { empty.getValue(); }), kNotFound);
    EXPECT_EQ(classAndMessageOf([&] { empty.setValue("1"); }), kNotFound);
    EXPECT_EQ(classAndMessageOf([&] { empty.isSet(); }), kNotFound);
    EXPECT_EQ(classAndMessageOf([&] { empty.unset(); }), kNotFound);
    EXPECT_EQ(classAndMessageOf([&] { empty.getEffectiveOwner(); }), kNotFound);
    EXPECT_EQ(classAndMessageOf([&] { empty.valueToString(); }), kNotImplemented);
    EXPECT_EQ(classAndMessageOf([&] { empty.newVirtualProperty(); }), kNotImplemented);
    EXPECT_EQ(classAndMessageOf([&] { empty.virtualProperty(); }),
              "ExceptionCore: The property in this container is not a virtual property");
}

TEST_F(PropertyContainerTest, AContainerWithoutToolThatIsNotVirtualIsNotImplemented)
{
    // Owner and storage are real here and only the tool is null, so the error must come from the
    // missing tool. It differs from the empty container's: getValue says "not implemented" instead
    // of "not found".
    const PropertyContainer toolless(&owner, owner.count.storage(), "Count", 2, 0, true, "", true, false,
                                     nullptr, "", "0");
    EXPECT_EQ(classAndMessageOf([&] { toolless.valueToString(); }), kNotImplemented);
    EXPECT_EQ(classAndMessageOf([&] { toolless.getValue(); }), kNotImplemented);
    EXPECT_EQ(classAndMessageOf([&] { toolless.setValue("1"); }), kNotImplemented);
    EXPECT_EQ(classAndMessageOf([&] { toolless.isSet(); }), kNotImplemented);
    EXPECT_EQ(classAndMessageOf([&] { toolless.unset(); }), kNotImplemented);
    EXPECT_EQ(classAndMessageOf([&] { toolless.getEffectiveOwner(); }), kNotImplemented);
    EXPECT_EQ(classAndMessageOf([&] { toolless.newVirtualProperty(); }), kNotImplemented);
    // setValue and unset have to fail before they tell the owner of a change, or a "changing"
    // entry would stand here.
    EXPECT_TRUE(owner.calls.empty());
}

TEST_F(PropertyContainerTest, DescribesADeclaredProperty)
{
    const PropertyContainer label = find("Label");
    // The container points into the owner's own storage and holds no copy of the value, which is
    // why writing through a copied container below reaches owner.label.
    EXPECT_EQ(label.value, owner.label.storage());
    EXPECT_EQ(label.tool, RecordingOwner::Label_Tool_::get());
    EXPECT_EQ(label.getName(), "Label");
    EXPECT_EQ(label.type, 0);
    EXPECT_EQ(label.subType, 0);
    EXPECT_TRUE(label.editable);
    EXPECT_FALSE(label.user);
    EXPECT_FALSE(label.isVirtual);
    EXPECT_EQ(label.group, "");
    // Default texts have the same form that getValue gives: for a string property the empty value
    // is a pair of quotes, not an empty text.
    EXPECT_EQ(label.defaultValue, "\"\"");
    EXPECT_EQ(label.description, "What it is called");

    const PropertyContainer serial = find("Serial");
    EXPECT_FALSE(serial.editable);
    EXPECT_EQ(serial.getValue(), "7");

    // Copies share the value.
    PropertyContainer copy = label;
    copy.setValue("\"shared\"");
    EXPECT_EQ(owner.label.value, "shared");
}

TEST_F(PropertyContainerTest, SetValueStoresValidTextsOfEachFamilyAndRefusesTheOthers)
{
    // Rows run in order on one owner and build on each other: a refused text must show what the
    // last accepted row left. "yes" shows "True" because "TRUE" was stored just before it, so
    // moving or adding a row can change the expectations below it.
    struct Case
    {
        const char* property;
        const char* text;
        bool accepted;
        const char* shown; // the value text afterwards
    } cases[] = {
        {"Visible", "0", true, "False"},
        {"Visible", "1", true, "True"},
        {"Visible", "false", true, "False"},
        {"Visible", "TRUE", true, "True"},
        {"Visible", "yes", false, "True"},
        {"Count", " 42", true, "42"},
        {"Count", "007", true, "7"},
        {"Count", "-3", true, "-3"},
        {"Count", "0x10", false, "-3"}, // the leading zero is skipped, "x10" is no number
        {"Count", "12abc", false, "-3"},
        {"Count", "2147483648", false, "-3"},
        {"Label", "\"abc\"", true, "\"abc\""},
        {"Label", "'single'", true, "\"single\""},
        {"Label", "\"say \\\"hi\\\"\"", true, "\"say \\\"hi\\\"\""},
        {"Label", "abc", false, "\"say \\\"hi\\\"\""},
        {"Label", "\"", false, "\"say \\\"hi\\\"\""},
        {"Created", "2024-2-31", true, "2024-02-31"},
        {"Created", "2024-13-01", false, "2024-02-31"},
        {"Created", "", true, ""},
        {"Note", "\"changed\"", true, "\"changed\""},
        {"Note", "changed", false, "\"changed\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " <- " + c.text);
        // Each row looks only at its own notices. An accepted row must also bring a text other
        // than the one shown at that moment, because setting the shown text succeeds without any
        // notice and the two expected entries would be missing.
        owner.calls.clear();
        const PropertyContainer container = find(c.property);
        EXPECT_EQ(container.setValue(c.text), c.accepted);
        EXPECT_EQ(container.getValue(), c.shown);
        if (c.accepted) {
            const std::vector<std::string> expected{std::string("changing ") + c.property,
                                                    std::string("changed ") + c.property};
            EXPECT_EQ(owner.calls, expected);
        } else {
            // Refused before anything was announced: no half-told change.
            EXPECT_TRUE(owner.calls.empty());
        }
    }
    // The quotes belong to the text form only; the stored string is without them.
    EXPECT_EQ(owner.note.value, "changed");
}

TEST_F(PropertyContainerTest, StringValuesRoundTripWhateverTheyHold)
{
    const PropertyContainer label = find("Label");
    // The values aim at the escaping: quotes and backslashes alone, together and at the end, and a
    // backslash followed by n, which must come back as two characters and not as a line break.
    for (const std::string value : {"", "plain", "back\\slash", "\\\"", "quote\"inside", "\\\\\\", "'", "\\n"}) {
        SCOPED_TRACE(value);
        owner.label.value = value;
        const std::string shown = label.getValue();
        // Without this line the property would already show the text being set, so setValue would
        // return true without storing anything and the check below would prove nothing.
        owner.label.value = "something else";
        ASSERT_TRUE(label.setValue(shown));
        EXPECT_EQ(owner.label.value, value);
    }
}

TEST_F(PropertyContainerTest, SettingTheTextItAlreadyShowsChangesNothing)
{
    const PropertyContainer count = find("Count");
    owner.count.value = 9;
    EXPECT_TRUE(count.setValue("9"));
    EXPECT_TRUE(owner.calls.empty());
    // The comparison is on the text: another spelling of the same value is a change.
    EXPECT_TRUE(count.setValue("09"));
    // "09" is read as 9, the value already stored, but it differs from the shown "9", so both
    // "changing" and "changed" are sent.
    EXPECT_EQ(owner.calls.size(), 2u);
}

TEST_F(PropertyContainerTest, AReadOnlyPropertyNeedsForce)
{
    const PropertyContainer serial = find("Serial");
    // A property that is not editable raises an exception, whereas a text that cannot be read only
    // makes setValue return false.
    EXPECT_EQ(classAndMessageOf([&] { serial.setValue("8"); }),
              "ExceptionCore: the property 'Serial' is not editable");
    EXPECT_EQ(owner.serial.value, 7);
    // The second argument asks for notices and the third forces the write past the editable check.
    EXPECT_TRUE(serial.setValue("8", true, true));
    EXPECT_EQ(owner.serial.value, 8);
}

TEST_F(PropertyContainerTest, WithoutNotifyTheOwnerIsToldNothing)
{
    EXPECT_TRUE(find("Count").setValue("5", false));
    EXPECT_EQ(owner.count.value, 5);
    EXPECT_TRUE(owner.calls.empty());
}

TEST_F(PropertyContainerTest, AnUnsetPropertyGivenItsDefaultTextStaysUnset)
{
    // Level starts unset and reads as its default, 5, so a shown value alone does not tell whether
    // one was set; isSet does.
    const PropertyContainer level = find("Level");
    ASSERT_FALSE(level.isSet());
    EXPECT_EQ(level.getValue(), "5");
    EXPECT_TRUE(level.setValue("5"));
    EXPECT_FALSE(level.isSet());
    // The owner hears "changing" before the default text is found to leave the property unset. No
    // "changed" follows and the tool's afterValueSet count stays at 0, so a listener cannot count
    // on the two notices coming in pairs.
    EXPECT_EQ(owner.calls, std::vector<std::string>{"changing Level"});
    EXPECT_EQ(Testing::OptionalLevelTool::instance().afterValueSetCalls, 0);

    owner.calls.clear();
    EXPECT_TRUE(level.setValue("6"));
    EXPECT_TRUE(level.isSet());
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"changing Level", "changed Level"}));
    EXPECT_EQ(Testing::OptionalLevelTool::instance().afterValueSetCalls, 1);

    // Set, the default text is a change like any other.
    owner.calls.clear();
    EXPECT_TRUE(level.setValue("5"));
    EXPECT_TRUE(level.isSet());
    EXPECT_EQ(owner.calls.size(), 2u);
    // The tool instance is shared beyond this fixture, and the checks above compare absolute
    // counts, 0 and then 1. A count left over would upset a later run of this test in the same
    // process.
    Testing::OptionalLevelTool::instance().afterValueSetCalls = 0;
}

TEST_F(PropertyContainerTest, UnsetFramesTheChangeAndLeavesVirtualPropertiesAlone)
{
    const PropertyContainer level = find("Level");
    ASSERT_TRUE(level.setValue("8"));
    owner.calls.clear();
    level.unset();
    EXPECT_FALSE(level.isSet());
    EXPECT_EQ(owner.level.value, 5);
    // The two outer notices are the same as for setValue; "begin" and "end" enclose the unsetting
    // itself and lie between them. The value falls back to the default 5.
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"changing Level", "begin", "end", "changed Level"}));

    owner.calls.clear();
    const PropertyContainer note = find("Note");
    // Unsetting a virtual property returns quietly: it stays set, keeps its value and sends no
    // notice, not even "changing".
    note.unset();
    EXPECT_TRUE(note.isSet());
    EXPECT_EQ(note.getValue(), "\"hello\"");
    EXPECT_TRUE(owner.calls.empty());
}

TEST_F(PropertyContainerTest, TheEffectiveOwnerIsTheToolsAnswer)
{
    RecordingOwner other;
    const PropertyContainer level = find("Level");
    EXPECT_EQ(level.getEffectiveOwner(), &owner);
    // With a delegate the tool names another owner as the effective one. The container asks at
    // each call, so the one found earlier gives the new answer.
    owner.level.delegate = &other;
    EXPECT_EQ(level.getEffectiveOwner(), &other);
    EXPECT_EQ(find("Note").getEffectiveOwner(), &owner);
}

TEST_F(PropertyContainerTest, VirtualPropertiesAreReachedOnlyThroughVirtualContainers)
{
    const PropertyContainer note = find("Note");
    EXPECT_TRUE(note.isVirtual);
    // The container refers to the owner's own virtual property, not to a clone. It carries a tool
    // as well, so a tool does not rule out a virtual container.
    EXPECT_EQ(note.virtualProperty(), &owner.note);
    EXPECT_EQ(note.tool, RecordingOwner::Note_Tool_::get());
    EXPECT_EQ(note.description, "A free-standing note");
    EXPECT_EQ(classAndMessageOf([&] { find("Count").virtualProperty(); }),
              "ExceptionCore: The property in this container is not a virtual property");
}

TEST_F(PropertyContainerTest, NewVirtualPropertyIsAnIndependentCopy)
{
    owner.count.value = 12;
    // The caller owns the result, which starts with Count's current value, 12, and no longer
    // follows the owner's storage.
    std::unique_ptr<VirtualProperty> copy = find("Count").newVirtualProperty();
    ASSERT_NE(dynamic_cast<RecordingOwner::Count_Virtual_Property*>(copy.get()), nullptr);
    EXPECT_EQ(copy->getName(), "Count");
    EXPECT_EQ(copy->toString(), "12");

    // The container only refers to the copy, so copy must outlive it. Naming the owner here does
    // not tie the value to owner.count: writing 13 below changes the copy and leaves the 12 alone.
    const PropertyContainer described = copy->describe(&owner);
    EXPECT_TRUE(described.isVirtual);
    EXPECT_EQ(described.virtualProperty(), copy.get());
    EXPECT_EQ(described.description, "How many");
    EXPECT_EQ(described.defaultValue, "0");
    EXPECT_TRUE(described.setValue("13"));
    EXPECT_EQ(copy->toString(), "13");
    EXPECT_EQ(owner.count.value, 12);

    // Asked of a virtual container, newVirtualProperty makes another copy instead of handing out
    // the one it refers to.
    std::unique_ptr<VirtualProperty> second = described.newVirtualProperty();
    EXPECT_EQ(second->toString(), "13");
    EXPECT_NE(second.get(), copy.get());
}

TEST_F(PropertyContainerTest, FindPropertyMatchesTheExactNameAmongAllProperties)
{
    EXPECT_EQ(find("Serial").getName(), "Serial"); // listed only when all are asked for
    // Case and trailing spaces count. A name that is not found gives an empty container, with a
    // null owner and type 38, and raises nothing; the error comes only once that container is
    // used.
    EXPECT_EQ(owner.findProperty("count").owner, nullptr);
    EXPECT_EQ(owner.findProperty("Count ").owner, nullptr);
    EXPECT_EQ(owner.findProperty("").owner, nullptr);
    EXPECT_EQ(owner.findProperty("Missing").type, 38);

    std::vector<PropertyContainer> usual;
    owner.listProperties(usual, false);
    EXPECT_EQ(usual.size(), 6u);
}

TEST_F(PropertyContainerTest, ToolsAreThoseOfTheCallingSession)
{
    // Tool pointers hold for one session, so they must not be handed to a thread that uses
    // another. The one from the other thread is only compared here, never used, and join makes
    // sure it is written before it is read.
    _PropertyTool* here = find("Count").tool;
    _PropertyTool* elsewhere = nullptr;
    // A thread that never bound gets a session of its own.
    std::thread([&] { elsewhere = owner.findProperty("Count").tool; }).join();
    EXPECT_NE(elsewhere, nullptr);
    EXPECT_NE(elsewhere, here);
}

} // namespace
} // namespace Halvo::Core
