/*
 * Checks how a property change travels from setValue through the owner's changing and changed
 * callbacks to its listeners, and when it marks the session modified. Small entity and module
 * classes log their callbacks in order, so the tests can compare whole sequences. The later tests
 * cover the defaults a module inherits and the records modules are stored as, a name followed by
 * the module's own data. Fixture tests share the core fetched in SetUp, so what they register
 * there has to be taken out again.
 */
#include "core/property/PropertiesOwner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/HalvoCommon.h"
#include "common/LogCapture.h"
#include "core/StreamFakes.h"
#include "core/TestOwners.h"
#include "core/entity/Entity.h"
#include "core/entity/Serializer.h"
#include "core/property/PropertyDeclaration.h"
#include "core/session/HalvoCore.h"
#include "core/session/Module.h"
#include "support/ErrorText.h"

namespace Halvo::Core {
namespace {

using Testing::classAndMessageOf;
using Testing::RecordingOwner;

// An entity with one property that records what it is told.
class NoteEntity : public Entity
{
public:
    // Declares the type _TextProperty, which the member text below uses; the default is the quoted
    // empty string, the form in which string values are set.
    HVO_DECLARE_PROPERTY(Text, String, 0, "\"\"", "", true);

    void listProperties(std::vector<PropertyContainer>& out, bool) override
    {
        out.push_back(describeProperty(this, text));
    }
    std::string getDisplayName() const override { return "note"; }
    void onPropertyChanging(const std::string& name) override { calls.push_back("changing " + name); }
    void onPropertyChanged(const std::string& name) override { calls.push_back("changed " + name); }

    std::uint32_t getType() const override { return 12000; }
    bool isA(std::uint32_t type) const override { return type == 12000; }
    void write(Serializer&) override {}
    void read(Serializer&) override {}
    void propertyListChanged() override { calls.push_back("list changed"); }
    Entity* clone(CloneMap&) override { return nullptr; }
    void destroy(const DestroyFlags&) override {}
    std::string getTypeName() const override { return "Note"; }

    _TextProperty text;
    std::vector<std::string> calls;
};

// A module with one setting and a little session data of its own.
class SettingsModule : public Module
{
public:
    HVO_DECLARE_PROPERTY(Level, Integer, 2, "1", "", true);

    explicit SettingsModule(std::string name = "Settings") : name(std::move(name)) {}

    std::string getName() const override { return name; }
    void listProperties(std::vector<PropertyContainer>& out, bool) override
    {
        out.push_back(describeProperty(this, level));
    }
    void onPropertyChanging(const std::string& property) override { calls.push_back("changing " + property); }
    void onPropertyChanged(const std::string& property) override { calls.push_back("changed " + property); }
    // Only the four bytes of the level are written here; writeTo puts the module's name in front
    // of them.
    void writeData(Serializer& serializer) override { serializer.writeInt32(level.value); }
    void readData(Serializer& serializer) override
    {
        // The value is read into a local first, so a read that raises leaves the level as it was.
        std::int32_t read = 0;
        serializer.readInt32(read);
        level.set(read);
    }

    std::string name;
    _LevelProperty level{1};
    std::vector<std::string> calls;
};

// Keeps the owner along with the name, so a test can tell a change of the right property on the
// wrong owner.
class Recorder : public PropertyListener
{
public:
    void propertyChanged(PropertiesOwner* owner, const std::string& name) override
    {
        heard.emplace_back(owner, name);
    }
    std::vector<std::pair<PropertiesOwner*, std::string>> heard;
};

class PropertiesOwnerTest : public ::testing::Test
{
protected:
    void SetUp() override { core = HalvoCore::get(); }
    void TearDown() override
    {
        for (Entity* entity : registered)
            core->getDataBase().removeEntity(entity->getId());
    }

    void enter(NoteEntity& entity, bool hidden)
    {
        // The registry hands out the id, and the entity must carry it to count as registered: one
        // with id 0 does not mark the session. The current file is reset last, so that nothing
        // done while registering counts as a modification.
        entity.setId(core->getDataBase().registerEntity(&entity, hidden));
        registered.push_back(&entity);
        core->setCurrentFile(""); // the change comes next, from an unmodified session
    }

    HalvoCore* core = nullptr;
    std::vector<Entity*> registered;
};

TEST_F(PropertiesOwnerTest, APublicEntityChangeMarksTheSessionModified)
{
    struct Case
    {
        const char* name;
        bool hidden;
        const char* text;
        bool modified;
        std::vector<std::string> calls;
    } cases[] = {
        {"public", false, "\"new\"", true, {"changing Text", "changed Text"}},
        {"hidden", true, "\"new\"", false, {"changing Text", "changed Text"}},
        {"public, invalid text", false, "new", false, {}},
        {"public, same text", false, "\"\"", false, {}},
    };
    // A hidden entity gets the same callbacks as a public one but leaves the session unmodified.
    // The text new lacks its quotes and is refused, and a pair of quotes equals the default value,
    // so neither reaches a callback.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoteEntity entity;
        enter(entity, c.hidden);
        ASSERT_FALSE(core->isModified());
        entity.findProperty("Text").setValue(c.text);
        EXPECT_EQ(core->isModified(), c.modified);
        EXPECT_EQ(entity.calls, c.calls);
        // The entity lives for one pass only, so it leaves the registry and the list here;
        // otherwise TearDown would ask a destroyed object for its id.
        core->getDataBase().removeEntity(entity.getId());
        registered.clear();
    }
}

TEST_F(PropertiesOwnerTest, AnUnregisteredEntityChangesWithoutMarkingTheSession)
{
    NoteEntity entity; // id 0: not in the registry
    core->setCurrentFile("");
    EXPECT_TRUE(entity.findProperty("Text").setValue("\"x\""));
    EXPECT_FALSE(core->isModified());
}

TEST_F(PropertiesOwnerTest, AModuleIsItsOwnDisplayNameAndLeavesTheSessionUnmarked)
{
    SettingsModule module("Mine");
    EXPECT_EQ(module.getDisplayName(), "Mine");
    EXPECT_EQ(module.asModule(), &module);
    EXPECT_EQ(module.asEntity(), nullptr);
    core->setCurrentFile("");
    EXPECT_TRUE(module.findProperty("Level").setValue("3"));
    EXPECT_EQ(module.level.value, 3);
    EXPECT_EQ(module.calls, (std::vector<std::string>{"changing Level", "changed Level"}));
    EXPECT_FALSE(core->isModified());
}

TEST_F(PropertiesOwnerTest, PropertyListChangedReachesTheEntityOnly)
{
    NoteEntity entity;
    entity.notifyPropertyListChanged();
    EXPECT_EQ(entity.calls, std::vector<std::string>{"list changed"});
    SettingsModule module;
    // A module has no handler for a changed property list, so the notification raises instead of
    // being dropped silently.
    EXPECT_EQ(classAndMessageOf([&] { module.notifyPropertyListChanged(); }),
              "ExceptionShouldNotHappen: Should not happen");
}

TEST_F(PropertiesOwnerTest, ListenersHearTheChangesOfTheirOwner)
{
    RecordingOwner owner, other;
    Recorder first, second, elsewhere;
    addPropertyListener(&owner, &first);
    addPropertyListener(&owner, &second);
    addPropertyListener(&other, &elsewhere);

    // Of the four calls that follow, only this one is heard: the next is refused, the third comes
    // while the owner has listening switched off, and the last asks for no notification. Hence one
    // entry per listener of this owner.
    owner.findProperty("Count").setValue("4");
    owner.findProperty("Count").setValue("x"); // refused: nothing to hear
    owner.listening = false;
    owner.findProperty("Count").setValue("5");
    owner.listening = true;
    owner.findProperty("Visible").setValue("False", false); // without notification
    const std::vector<std::pair<PropertiesOwner*, std::string>> expected{{&owner, "Count"}};
    EXPECT_EQ(first.heard, expected);
    EXPECT_EQ(second.heard, expected);
    EXPECT_TRUE(elsewhere.heard.empty());

    EXPECT_TRUE(removePropertyListener(&owner, &first));
    // Removal reports whether the pair was registered: first is already gone, and elsewhere
    // belongs to the other owner.
    EXPECT_FALSE(removePropertyListener(&owner, &first));
    EXPECT_FALSE(removePropertyListener(&owner, &elsewhere));
    // Only second is still registered, so it now holds two entries, for 4 and 6, while first stays
    // at one.
    owner.findProperty("Count").setValue("6");
    EXPECT_EQ(first.heard.size(), 1u);
    EXPECT_EQ(second.heard.size(), 2u);
    EXPECT_TRUE(removePropertyListener(&owner, &second));
    EXPECT_TRUE(removePropertyListener(&other, &elsewhere));
}

TEST_F(PropertiesOwnerTest, AllPropertiesChangeInListOrder)
{
    RecordingOwner owner;
    owner.onAllPropertiesChanging();
    owner.onAllPropertiesChanged();
    // All seven changing calls come before the first changed call, and both rounds follow the
    // order in which the owner lists its properties.
    const std::vector<std::string> expected{
        "changing Visible", "changing Count", "changing Label", "changing Created", "changing Level",
        "changing Note",    "changing Serial", "changed Visible", "changed Count",  "changed Label",
        "changed Created",  "changed Level",  "changed Note",    "changed Serial"};
    EXPECT_EQ(owner.calls, expected);
}

TEST_F(PropertiesOwnerTest, TheDefaultsOfAnOwnerAndAModule)
{
    SettingsModule module;
    Module& base = module;
    // The qualified calls skip the module's overrides and run the base versions. The base
    // listProperties adds nothing, yet the base findProperty still finds Level, with the module as
    // its owner.
    EXPECT_EQ(base.PropertiesOwner::findProperty("Level").owner, &module);
    std::vector<PropertyContainer> none;
    base.PropertiesOwner::listProperties(none, true);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(base.reservedQuery4(), nullptr);
    EXPECT_EQ(base.reservedQuery5(), nullptr);
    EXPECT_EQ(base.reservedQuery11(), nullptr);
    EXPECT_EQ(base.getUserProperties(), nullptr);
    EXPECT_TRUE(base.listenersEnabled());
    EXPECT_EQ(base.createEntity(12000), nullptr);
    EXPECT_TRUE(base.getDependencies().empty());
    EXPECT_TRUE(base.getEnumLabels(50).empty());
}

TEST_F(PropertiesOwnerTest, AModuleRecordIsItsNameThenItsData)
{
    SettingsModule module;
    module.level.value = 77;
    Testing::BytesWriter writer;
    Serializer out(writer);
    module.writeTo(out);
    core->writeTo(out); // the core writes no data of its own
    // The record is the name's length in four bytes, the name, then the data: 4 + 8 + 4 bytes for
    // Settings, where 0x4D is 77, and 4 + 4 for Core, 24 in all. The length is passed because of
    // the zero bytes.
    EXPECT_EQ(writer.bytes, std::string("\x08\0\0\0Settings\x4D\0\0\0\x04\0\0\0Core", 24));

    // Reading finds a module by the name in its record, so this one has to be added before
    // readModule runs.
    core->addModule(&module);
    // Cleared so that the 77 expected below can only come from the record.
    module.level.value = 0;
    Testing::BytesReader reader(writer.bytes);
    Serializer in(reader);
    EXPECT_EQ(in.readModule(), &module);
    EXPECT_EQ(module.level.value, 77);
    EXPECT_EQ(in.readModule(), core);
    // The core's record ends with its name, so nothing may be left after it.
    EXPECT_TRUE(in.eof());
    // The module is a local, so the core must let go of it before it is destroyed.
    core->removeLoadedModule(&module);
}

TEST_F(PropertiesOwnerTest, AnUnknownModuleIsLoggedAndNothingMoreIsRead)
{
    Testing::runOnFreshThread([] {
        HalvoCore::get(); // its console first, then ours
        Testing::RecordingConsole console;
        Testing::CurrentConsole current(console);
        // Adds the log level to what the console shows, keeping the other levels, so that the
        // message can be recorded.
        Common::HalvoCommon::get()->consoleMask |= Common::levelBit(Common::kLevelLog);

        const std::string record = std::string("\x07\0\0\0Missing\x2A\0\0\0", 15);
        Testing::BytesReader reader(record);
        Serializer in(reader);
        EXPECT_EQ(in.readModule(), nullptr);
        // Four length bytes and the seven letters of Missing make 11 of the 15 bytes. Without the
        // module nobody knows how long its data is, so the reader stays in front of it.
        EXPECT_EQ(reader.position, 11u); // the module's data is left unread
        // Asserted rather than expected, because the next lines index the first entry.
        ASSERT_EQ(console.recorded().size(), 1u);
        EXPECT_EQ(console.recorded()[0].first, Common::kLevelLog);
        EXPECT_THAT(console.recorded()[0].second, ::testing::EndsWith("] unable to find module Missing\n"));

        // The name is compared byte for byte.
        Testing::BytesReader lower(std::string("\x04\0\0\0core", 8));
        Serializer lowerIn(lower);
        // The text core differs from the core's name only in its first letter, and is still not
        // found.
        EXPECT_EQ(lowerIn.readModule(), nullptr);
    });
}

} // namespace
} // namespace Halvo::Core
