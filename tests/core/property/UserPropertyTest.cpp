/*
 * Tests user properties, which are added to an object at run time and keep their value as plain
 * text. UserProperty is checked alone first: its text, description, stream form and pooled copies.
 * The holder tests then add, find, list and remove properties on a node and compare the order of
 * the list, the events recorded and the node's count of list changes. The last tests send whole
 * nodes through streams, copies and resets. An EventRecorder sees only what follows its creation,
 * so where it is declared matters.
 */
#include "core/property/UserProperty.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/Allocator.h"
#include "core/StreamFakes.h"
#include "core/entity/Serializer.h"
#include "core/session/HalvoCore.h"
#include "support/ErrorText.h"
#include "support/EventRecorder.h"
#include "support/FreshSession.h"
#include "support/SceneEntities.h"

namespace Halvo::Testing {
namespace {

using Core::PropertyContainer;
using Core::Serializer;
using Core::UserProperty;

// These codes show up again as numbers in the expected texts, such as "Note:17="; kStringCode
// shows up as 0.
constexpr int kDateCode = 17;
constexpr int kEnumCode = 49;

// The user properties of a node as "name:type=value", in order.
std::vector<std::string> userPropertiesOf(Node& node)
{
    // Two properties of the same name give two entries, and an empty value leaves nothing after
    // the equals sign.
    std::vector<PropertyContainer> list;
    node.userProperties.listUserProperties(list);
    std::vector<std::string> texts;
    for (const PropertyContainer& property : list)
        texts.push_back(property.getName() + ":" + std::to_string(property.type) + "=" + property.getValue());
    return texts;
}

// Node::create in the calling thread's session, destroyed at the end of the scope.
struct ScopedNode
{
    // The node belongs to this scope and is given up through destroy, not delete. Where a fresh
    // session is used, declare it inside the lambda, so that the node is gone before that session
    // ends.
    ScopedNode() : node(*Node::create()) {}
    ~ScopedNode() { node.destroy(Core::kDeleteFlags); }
    Node& node;
};

TEST(UserPropertyTest, TheValueIsTheTextAsGiven)
{
    // No quoting, escaping or parsing takes place, in contrast to declared string properties: the
    // quotes in "\"quoted\"" are part of the value, and a backslash followed by n stays two
    // characters.
    for (const char* text : {"12abc", "", "\"quoted\"", "a\\nb", "True", "line\nbreak"}) {
        SCOPED_TRACE(text);
        UserProperty property("Note", kStringCode);
        EXPECT_TRUE(property.fromString(text));
        EXPECT_EQ(property.toString(), text);
    }
}

TEST(UserPropertyTest, DescribeGivesAnEditableVirtualUserContainer)
{
    Node owner;
    // The enumeration code does not restrict the text: "x" is taken as it is.
    UserProperty property("Note", kEnumCode);
    property.fromString("x");
    const PropertyContainer container = property.describe(&owner);
    EXPECT_EQ(container.owner, &owner);
    EXPECT_EQ(container.virtualProperty(), &property);
    // There is no tool behind a user property. The container has to work directly on the virtual
    // property, and getValue and isSet below still answer.
    EXPECT_EQ(container.tool, nullptr);
    EXPECT_EQ(container.getName(), "Note");
    EXPECT_EQ(container.type, kEnumCode);
    EXPECT_EQ(container.subType, 0);
    EXPECT_TRUE(container.editable);
    EXPECT_TRUE(container.user);
    EXPECT_TRUE(container.isVirtual);
    EXPECT_EQ(container.group, "");
    EXPECT_EQ(container.defaultValue, "");
    EXPECT_EQ(container.description, "");
    EXPECT_EQ(container.getValue(), "x");
    EXPECT_TRUE(container.isSet());
}

// A property's bytes as write gives them, followed by the string that entity types add in current
// streams when trailing is set, then the sentinel 42.
std::string streamOf(const UserProperty& property, bool littleEndian, bool trailing)
{
    BytesWriter writer(littleEndian);
    Serializer out(writer);
    property.write(out);
    if (trailing)
        out.writeString("dropped");
    // The marker shows whether read stopped at the right byte: a property that reads too much or
    // too little makes the next integer something other than 42.
    out.writeInt32(42);
    return writer.bytes;
}

TEST(UserPropertyTest, ReadDropsTheTrailingStringOfCurrentAndUnversionedStreams)
{
    struct Case
    {
        int version; // -1: the stream has none
        bool trailing;
    };
    // The string is there from 23020016 on and missing at 23020015, so these two rows hold the
    // boundary. A stream without a version is read like a current one.
    const Case cases[] = {{-1, true}, {23020015, false}, {23020016, true}, {24020032, true}};
    // Name, value, type and subType come back; subType only travels through a stream.
    BytesWriter sourceWriter;
    Serializer source(sourceWriter);
    // The bytes are written by hand because the constructor takes no sub type. They end after the
    // sub type, so they must be read as version 23020015, which expects no string behind it.
    source.writeString("Weight").writeString("12abc").writeInt32(kDateCode).writeInt32(7);
    for (const Case& c : cases) {
        for (const bool littleEndian : {true, false}) {
            SCOPED_TRACE(std::to_string(c.version) + (littleEndian ? " little" : " big"));
            UserProperty original("", kStringCode);
            BytesReader sourceReader(sourceWriter.bytes, true, 23020015);
            Serializer sourceIn(sourceReader);
            original.read(sourceIn);

            BytesReader reader(streamOf(original, littleEndian, c.trailing), littleEndian, c.version);
            Serializer in(reader);
            // Name, type and text all differ from what the stream holds, so a field that read
            // fails to replace would be noticed.
            UserProperty property("old", kStringCode);
            property.fromString("old value");
            property.read(in);
            std::int32_t sentinel = 0;
            in.readInt32(sentinel);
            // Were the trailing string left unread, its length, 7 for "dropped", would be read
            // here instead of 42.
            EXPECT_EQ(sentinel, 42);
            EXPECT_TRUE(reader.eof());
            EXPECT_EQ(property.getName(), "Weight");
            EXPECT_EQ(property.toString(), "12abc");
            EXPECT_EQ(property.getType(), kDateCode);
            EXPECT_EQ(property.getSubType(), 7);
        }
    }
}

TEST(UserPropertyTest, ReadingAnEmptyValueEmptiesIt)
{
    UserProperty written("Note", kStringCode);
    BytesReader reader(streamOf(written, true, true));
    Serializer in(reader);
    UserProperty property("Note", kStringCode);
    // A value is needed beforehand: on a new property an empty text would not show that read had
    // cleared anything.
    property.fromString("was set");
    property.read(in);
    EXPECT_EQ(property.toString(), "");
}

TEST(UserPropertyTest, AFailedReadLeavesThePropertyAsItWas)
{
    UserProperty written("Other", kDateCode);
    written.fromString("new");
    // The bytes end with the seven letters of "dropped" and the four bytes of the marker. Taking
    // six away removes the marker and two letters, so name, text, type and sub type are complete
    // and only the last string fails.
    const std::string bytes = streamOf(written, true, true);
    // Cut inside the trailing string, after every field of the property arrived.
    BytesReader reader(bytes.substr(0, bytes.size() - 6));
    Serializer in(reader);
    UserProperty property("Note", kStringCode);
    property.fromString("kept");
    // The stream had already delivered a whole new property when the error came. The fields must
    // therefore be replaced only after the last read has succeeded.
    EXPECT_EQ(messageOf([&] { property.read(in); }), "unable to read the string");
    EXPECT_EQ(property.getName(), "Note");
    EXPECT_EQ(property.toString(), "kept");
    EXPECT_EQ(property.getType(), kStringCode);
}

TEST(UserPropertyTest, CloneIsAnIndependentCopyFromThePool)
{
    UserProperty property("Note", kEnumCode);
    property.fromString("first");
    std::unique_ptr<Core::VirtualProperty> copy = property.clone();
    auto* userCopy = dynamic_cast<UserProperty*>(copy.get());
    ASSERT_NE(userCopy, nullptr);
    EXPECT_EQ(userCopy->getName(), "Note");
    EXPECT_EQ(userCopy->getType(), kEnumCode);
    EXPECT_EQ(userCopy->toString(), "first");
    userCopy->fromString("second");
    EXPECT_EQ(property.toString(), "first");

    // Deleted objects return to the pool and are the next ones made on this thread.
    void* const cell = copy.get();
    // The saved pointer is used only as an address from here on. No other UserProperty may be made
    // or deleted on this thread before the next one, or the pool could hand out a different cell.
    copy.reset();
    auto again = std::make_unique<UserProperty>("Again", kStringCode);
    EXPECT_EQ(static_cast<void*>(again.get()), cell);
    EXPECT_GE((Common::Allocator<UserProperty, 1>::get()->blockCount()), 1u);
}

TEST(UserPropertyHolderTest, ADeclaredNameIsStoredWithThePrefixWhileTheEventCarriesTheNameAsked)
{
    runInFreshSession([] {
        ScopedNode scoped;
        Node& node = scoped.node;
        Core::HalvoCore::get()->setCurrentFile(""); // clears the modified flag that creation set
        // Created after the node, so the node's own creation is not among the recorded events.
        EventRecorder events;
        const PropertyContainer added = node.userProperties.addUserProperty("Id", kStringCode, true, true);
        // The check for declared names finds the node's own Id, so the new property is stored with
        // "Custom:" in front. Callers need the returned name to find it again: plain "Id" still
        // leads to the declared one.
        EXPECT_EQ(added.getName(), "Custom:Id");
        EXPECT_TRUE(added.user);
        EXPECT_EQ(added.owner, &node);
        EXPECT_EQ(events.texts(), std::vector<std::string>{"AfterCustomPropertyAdded(1, Id, 0)"});
        EXPECT_EQ(node.hooks.propertyListChanged.load(), 1);
        // The declared property keeps its name.
        EXPECT_FALSE(node.findProperty("Id").user);
        EXPECT_EQ(node.findProperty("Custom:Id").value, added.value);

        // Asked again, with the same type: the same property, nothing told.
        const PropertyContainer again = node.userProperties.addUserProperty("Id", kStringCode, true, true);
        // Containers for the same property share the value pointer, so comparing pointers tells an
        // existing property from a new one with equal contents.
        EXPECT_EQ(again.value, added.value);
        EXPECT_EQ(events.texts().size(), 1u);
        EXPECT_EQ(node.hooks.propertyListChanged.load(), 1);
        EXPECT_EQ(userPropertiesOf(node), std::vector<std::string>{"Custom:Id:0="});
        // Adding makes no undo step and leaves the session as it was.
        EXPECT_FALSE(Core::HalvoCore::get()->isModified());
    });
}

TEST(UserPropertyHolderTest, AddingAgain)
{
    struct Add
    {
        const char* name;
        int type;
        // Asks the owner for the name first. A user property found this way is returned whatever
        // its type; a declared one puts "Custom:" before the name.
        bool checkDeclared;
        // Returns a user property that already has the final name, prefix included, if the types
        // agree, and raises an error if they do not. When false, a second property of the same
        // name is added.
        bool reuseExisting;
    };
    struct Case
    {
        const char* what;
        Add first;
        Add second;
        const char* outcome; // "same", "new" or the message raised
        std::vector<std::string> after;
    };
    // The check comes before the reuse, so with both set a user property "Note" of another type is
    // returned and raises nothing. With reuse alone the same request fails. For "Count" the first
    // addition is stored as "Custom:Count", and the second finds the declared Count again, so only
    // the prefixed name is left to compare. In the last row a plain user property "Count" already
    // hides the declared one and is returned.
    const Case cases[] = {
        {"checked, other type: the user property as it is", {"Note", kStringCode, false, false},
         {"Note", kDateCode, true, false}, "same", {"Note:0="}},
        {"checked and reused, other type", {"Note", kStringCode, false, false},
         {"Note", kDateCode, true, true}, "same", {"Note:0="}},
        {"reused, same type", {"Note", kDateCode, false, true}, {"Note", kDateCode, false, true}, "same",
         {"Note:17="}},
        {"reused, other type", {"Note", kStringCode, false, true}, {"Note", kDateCode, false, true},
         "the user property 'Note' already exists with a different type", {"Note:0="}},
        {"neither", {"Note", kStringCode, false, false}, {"Note", kDateCode, false, false}, "new",
         {"Note:0=", "Note:17="}},
        {"declared name, not reused", {"Count", kStringCode, true, false}, {"Count", kStringCode, true, false},
         "new", {"Custom:Count:0=", "Custom:Count:0="}},
        {"declared name, reused, other type", {"Count", kStringCode, true, true}, {"Count", kDateCode, true, true},
         "the user property 'Custom:Count' already exists with a different type", {"Custom:Count:0="}},
        {"declared name asked unchecked", {"Count", kStringCode, false, true}, {"Count", kStringCode, true, true},
         "same", {"Count:0="}},
    };
    runInFreshSession([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ScopedNode scoped;
            Node& node = scoped.node;
            Core::UserPropertyHolder& holder = node.userProperties;
            const PropertyContainer first =
                holder.addUserProperty(c.first.name, c.first.type, c.first.checkDeclared, c.first.reuseExisting);
            // Starts after the first addition, so the events counted below belong to the second
            // request alone.
            EventRecorder events;
            std::string outcome;
            try {
                const PropertyContainer second = holder.addUserProperty(c.second.name, c.second.type,
                                                                        c.second.checkDeclared,
                                                                        c.second.reuseExisting);
                outcome = second.value == first.value ? "same" : "new";
            } catch (const Exception& error) {
                outcome = error.getMessage();
            }
            EXPECT_EQ(outcome, c.outcome);
            EXPECT_EQ(userPropertiesOf(node), c.after);
            // The first addition accounts for one. Neither a reused property nor an error counts
            // as a change to the list.
            EXPECT_EQ(node.hooks.propertyListChanged.load(), outcome == "new" ? 2 : 1);
            EXPECT_EQ(events.texts().size(), outcome == "new" ? 1u : 0u);
            // The first of a name is the one found.
            EXPECT_EQ(holder.findUserProperty(first.getName()).value, first.value);
        }
    });
}

TEST(UserPropertyHolderTest, RemovingTakesTheFirstOfTheNameAndKeepsTheOrder)
{
    runInFreshSession([] {
        ScopedNode scoped;
        Node& node = scoped.node;
        Core::UserPropertyHolder& holder = node.userProperties;
        // With both flags off nothing is looked up, which is how the second "A" comes to stand
        // beside the first.
        holder.addUserProperty("A", kStringCode, false, false).setValue("1", false);
        holder.addUserProperty("B", kStringCode, false, false).setValue("2", false);
        holder.addUserProperty("A", kStringCode, false, false).setValue("3", false);
        holder.addUserProperty("C", kStringCode, false, false).setValue("4", false);
        EventRecorder events;

        // Takes the "A" with value 1; the one with value 3 keeps its place between B and C.
        holder.removeUserProperty("A");
        EXPECT_EQ(userPropertiesOf(node), (std::vector<std::string>{"B:0=2", "A:0=3", "C:0=4"}));
        // Four additions and one removal. The removal is told to the node but sends no event to
        // the recorder.
        EXPECT_EQ(node.hooks.propertyListChanged.load(), 5);
        EXPECT_TRUE(events.texts().empty());

        // An unknown name raises an error and leaves both the list and the count of changes alone.
        EXPECT_EQ(messageOf([&] { holder.removeUserProperty("Never"); }),
                  "cannot remove the user property 'Never' because it does not exists");
        EXPECT_EQ(userPropertiesOf(node), (std::vector<std::string>{"B:0=2", "A:0=3", "C:0=4"}));
        EXPECT_EQ(node.hooks.propertyListChanged.load(), 5);
        // Names match byte for byte.
        EXPECT_EQ(holder.findUserProperty("a").owner, nullptr);
    });
}

TEST(UserPropertyHolderTest, TheOwnerFindsUserPropertiesFirstAndListsThemAfterItsOwn)
{
    runInFreshSession([] {
        ScopedNode scoped;
        Node& node = scoped.node;
        // The declared Count gets a value of its own, so the text found under that name shows
        // which of the two was reached.
        node.count.set(5);
        // Unchecked, the user property takes a declared property's name and hides it.
        node.userProperties.addUserProperty("Count", kStringCode, false, false).setValue("hidden", false);
        node.userProperties.addUserProperty("Extra", kEnumCode, false, false);

        const PropertyContainer count = node.findProperty("Count");
        EXPECT_TRUE(count.user);
        EXPECT_EQ(count.getValue(), "hidden");
        EXPECT_TRUE(node.findProperty("Extra").user);
        EXPECT_FALSE(node.findProperty("Name").user);
        EXPECT_EQ(node.findProperty("Unknown").owner, nullptr);

        // User properties are listed whether or not all properties are asked for.
        for (const bool all : {false, true}) {
            std::vector<PropertyContainer> listed;
            node.listProperties(listed, all);
            std::vector<std::string> names;
            for (const PropertyContainer& property : listed)
                names.push_back(property.getName() + (property.user ? "*" : ""));
            // Hiding concerns only the lookup by name: the list holds both, the declared Count
            // and, behind the node's own properties, the user's one marked with a star.
            EXPECT_EQ(names, (std::vector<std::string>{"Id", "Name", "Count", "Visible", "Created", "Target",
                                                       "Count*", "Extra*"}));
        }
    });
}

TEST(UserPropertyHolderTest, SettingAValueStoresTheTextAndTellsLikeAnyProperty)
{
    runInFreshSession([] {
        ScopedNode scoped;
        Node& node = scoped.node;
        // Type 2 is the integer code, yet the value starts as an empty text and takes "12abc"
        // below: the type is kept with the property but does not check the text.
        const PropertyContainer weight = node.userProperties.addUserProperty("Weight", 2, true, true);
        EXPECT_EQ(weight.getValue(), "");
        EventRecorder events;
        EXPECT_TRUE(weight.setValue("12abc"));
        EXPECT_EQ(node.findProperty("Weight").getValue(), "12abc");
        EXPECT_EQ(events.texts(), (std::vector<std::string>{"BeforeEntityPropertyChanged(1, Weight)",
                                                            "AfterEntityPropertyChanged(1, Weight, 12000)"}));
        EXPECT_TRUE(Core::HalvoCore::get()->isModified());
        // A user property cannot be unset.
        events.clear();
        // Same rule as for any virtual property: unset does nothing and tells nobody.
        weight.unset();
        EXPECT_EQ(weight.getValue(), "12abc");
        EXPECT_TRUE(events.texts().empty());
    });
}

TEST(UserPropertyHolderTest, AHolderWithoutOwnerAddsUnderTheNameAsked)
{
    // A holder needs only these two overrides. The mutex is mutable because getMutex is const but
    // hands out a reference that can be locked.
    struct Ownerless : Core::UserPropertyHolder
    {
        Core::PropertiesOwner* getOwner() override { return nullptr; }
        Common::Mutex& getMutex() const override { return mutex; }
        mutable Common::Mutex mutex;
    };
    runInFreshSession([] {
        Ownerless holder;
        EventRecorder events;
        // Checking is asked for, but there is no owner whose declared names could be searched, so
        // the name stays without a prefix.
        const PropertyContainer added = holder.addUserProperty("Note", kStringCode, true, true);
        EXPECT_EQ(added.owner, nullptr);
        EXPECT_EQ(added.getName(), "Note");
        // The event is sent without an owner too, with 0 where the node in the tests above gave 1.
        EXPECT_EQ(events.texts(), std::vector<std::string>{"AfterCustomPropertyAdded(0, Note, 0)"});
        holder.removeUserProperty("Note");
    });
}

// Nodes carry their user properties through write and read, copies and resets.
TEST(NodeUserPropertiesTest, WriteAndReadCarryThemInBothByteOrders)
{
    runInFreshSession([] {
        for (const bool littleEndian : {true, false}) {
            SCOPED_TRACE(littleEndian ? "little" : "big");
            Node source;
            source.userProperties.addUserProperty("Note", kStringCode, false, false).setValue("\"x\"", false);
            // Checked against the declared Count, so it is stored and written as "Custom:Count";
            // the reading side gets that name from the stream.
            source.userProperties.addUserProperty("Count", 2, true, false).setValue("12abc", false);
            source.userProperties.addUserProperty("Note", kDateCode, false, false);
            BytesWriter writer(littleEndian);
            Serializer out(writer);
            source.write(out);

            Node over;
            // Reading replaces the list and does not add to it, so "Gone" must be missing
            // afterwards.
            over.userProperties.addUserProperty("Gone", kStringCode, false, false);
            BytesReader reader(writer.bytes, littleEndian);
            Serializer in(reader);
            over.read(in);
            EXPECT_TRUE(reader.eof());
            EXPECT_EQ(userPropertiesOf(over),
                      (std::vector<std::string>{"Note:0=\"x\"", "Custom:Count:2=12abc", "Note:17="}));
            // Read properties belong to their new node, and reading told nobody.
            EXPECT_EQ(over.findProperty("Note").owner, &over);
            // The one change counted is the addition of "Gone" above.
            EXPECT_EQ(over.hooks.propertyListChanged.load(), 1);

            // Cut anywhere in the user properties: the node keeps what it had.
            BytesReader cut(writer.bytes.substr(0, writer.bytes.size() - 3), littleEndian);
            Serializer cutIn(cut);
            Node kept;
            kept.userProperties.addUserProperty("Kept", kStringCode, false, false);
            // Only the fact that something was raised matters here, not which message. messageOf
            // gives "<nothing raised>" when the call returns normally.
            EXPECT_NE(messageOf([&] { kept.read(cutIn); }), "<nothing raised>");
            EXPECT_EQ(userPropertiesOf(kept), std::vector<std::string>{"Kept:0="});
        }
    });
}

TEST(NodeUserPropertiesTest, AHugeCountCostsOnlyWhatFollows)
{
    BytesWriter writer;
    Serializer out(writer);
    // A node without user properties writes their count last, with nothing behind it, so the final
    // four bytes are that count.
    Node().write(out);
    std::string bytes = writer.bytes;
    // Four bytes of FF make a count of 4294967295, whichever byte order is used.
    bytes.replace(bytes.size() - 4, 4, std::string(4, '\xFF')); // the count of user properties
    BytesReader reader(bytes);
    Serializer in(reader);
    Node over;
    // The count itself is read without complaint; the error comes when the first property is
    // looked for and the stream has ended.
    EXPECT_EQ(messageOf([&] { over.read(in); }), "unable to read an unsigned 32 bits integer");
    // Shows that no read was sized by the claimed count. Space must grow with what really arrives,
    // not with the number in the stream.
    EXPECT_LT(reader.largestRequest, 1024u);
}

TEST(NodeUserPropertiesTest, ACopyHasItsOwnAndAResetNodeNone)
{
    runInFreshSession([] {
        Node source;
        source.userProperties.addUserProperty("Note", kStringCode, false, false).setValue("first", false);
        // The copied properties are separate objects: setting one below leaves the source's text
        // alone, and their containers name the copy as owner.
        Node copy(source);
        EXPECT_EQ(userPropertiesOf(copy), std::vector<std::string>{"Note:0=first"});
        copy.findProperty("Note").setValue("second", false);
        EXPECT_EQ(userPropertiesOf(source), std::vector<std::string>{"Note:0=first"});
        EXPECT_EQ(copy.findProperty("Note").owner, &copy);

        // The copy is a local object, so destroy resets it in place and it can still be asked for
        // its list, which is now empty.
        copy.destroy(Core::DestroyFlags{false, false, false});
        EXPECT_TRUE(userPropertiesOf(copy).empty());
    });
}

} // namespace
} // namespace Halvo::Testing
