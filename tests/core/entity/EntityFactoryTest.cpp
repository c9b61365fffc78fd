// Making entities by type id and reading entity records: the module table, the legacy type ids,
// registration, and the reader's refusals and clean-up on hostile or failing records.
#include "core/entity/EntityFactory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/HalvoCommon.h"
#include "common/Log.h"
#include "common/LogCapture.h"
#include "common/io/MemoryBuffer.h"
#include "core/StreamFakes.h"
#include "core/entity/DataBase.h"
#include "core/entity/Entity.h"
#include "core/entity/EntityPtrRemapper.h"
#include "core/entity/Serializer.h"
#include "core/session/HalvoCore.h"
#include "core/undo/UndoRedoManager.h"
#include "support/ErrorText.h"
#include "support/FreshSession.h"
#include "support/RecordingModule.h"
#include "support/SceneEntities.h"
#include "support/SceneModule.h"
#include "support/SessionJournal.h"

namespace Halvo::Testing {
namespace {

using Core::DataBase;
using Core::Entity;
using Core::EntityPtrRemapper;
using Core::HalvoCore;
using Core::Serializer;

// A module that records the type ids it is asked for; it makes a ProbeEntity when told to.
class ProbeModule : public RecordingModule
{
public:
    explicit ProbeModule(const std::string& name) : RecordingModule(name) {}
    Entity* createEntity(std::uint32_t typeId) override;

    // Ids in call order, duplicates kept. A refused id is listed too, because createEntity records
    // before it decides.
    std::vector<std::uint32_t> asked;
    // While false, createEntity answers null, so a test can watch which ids arrive without owning
    // any entity.
    bool makesProbes = false;
};

// An entity whose read records whether undo recording was suspended, and raises when told to.
class ProbeEntity : public Entity
{
public:
    explicit ProbeEntity(std::uint32_t type) : type(type) {}
    std::string getDisplayName() const override { return "Probe"; }
    std::uint32_t getType() const override { return type; }
    bool isA(std::uint32_t other) const override { return other == type; }
    // The data is the id alone, four bytes after the type id; read below takes the same single
    // field.
    void write(Serializer& serializer) override { serializer.writeUInt32(getId()); }
    // The flag is sampled before anything is taken from the stream. The raise comes last, after
    // the id is set, so a failing probe is one that has already consumed its data and changed its
    // state.
    void read(Serializer& serializer) override
    {
        suspendedDuringRead = Core::UndoRedoManager::isUndoRecordingSuspended();
        std::uint32_t id = 0;
        serializer.readUInt32(id);
        setId(id);
        if (failRead)
            throw ExceptionCore("probe read failed", "", "", 0);
    }
    void propertyListChanged() override {}
    Entity* clone(CloneMap&) override { return nullptr; }
    // The entity deletes itself when flags.release is set, so nothing may touch a member after
    // that statement; the count is raised first for this reason. Without release, the memory stays
    // with the caller.
    void destroy(const Core::DestroyFlags& flags) override
    {
        ++destroyed;
        if (flags.release)
            delete this;
    }
    std::string getTypeName() const override { return "Probe"; }

    // Static, because the probe is made inside readEntity and a test has no instance to configure
    // beforehand. The value outlives a test, so whoever sets it must put it back to false.
    static inline bool failRead = false;
    static inline bool suspendedDuringRead = false;
    static inline int destroyed = 0;

private:
    const std::uint32_t type;
};

// The probe is a plain new: ownership passes to the caller. It takes on whatever id was asked for,
// so one class can stand for any type in the module's range.
Entity* ProbeModule::createEntity(std::uint32_t typeId)
{
    asked.push_back(typeId);
    return makesProbes ? new ProbeEntity(typeId) : nullptr;
}

// Built from an iterator range, so zero bytes are kept; a string made from a char pointer would
// end at the first of them.
std::string bytesOf(std::initializer_list<unsigned char> values)
{
    return std::string(values.begin(), values.end());
}

// The record of a node: its type id, then its data.
std::string recordOf(Node& node)
{
    Common::WriteBuffer buffer(256);
    Serializer serializer(buffer);
    node.saveTo(serializer, false);
    return buffer.toString();
}

// Builds a throwaway Node and returns its bytes; the Node is destroyed on return. The target is
// given as a bare id, so a record can refer to an entity that does not exist yet, or to itself.
std::string recordOf(std::uint32_t id, const std::string& name, std::uint32_t target = 0)
{
    Node node;
    node.setId(id);
    node.name.set(name);
    // Derived from the id so that a reader can check it: 42 gives 420. UINT32_MAX becomes -1 as an
    // int and gives -10, but ids from 214748365 up to INT32_MAX would overflow the multiplication.
    node.count.set(int(id) * 10);
    node.target.id = target;
    return recordOf(node);
}

// Every level to the console, so that logged messages can be read back.
class LoggedSession
{
public:
    LoggedSession() : current(console) { Common::HalvoCommon::get()->consoleMask.store(0x1FF); }
    // Runs before the members are destroyed, so the mask is narrowed while the console is still in
    // place. It stores a fixed mask, not the one found at construction.
    ~LoggedSession() { Common::HalvoCommon::get()->consoleMask.store(0x07); }
    std::string text() const { return console.text(); }

private:
    // Declared before current, which is built from it: members are constructed in this order and
    // destroyed in reverse, so current never outlives the console it refers to.
    RecordingConsole console;
    CurrentConsole current;
};

TEST(EntityFactoryTest, EachTypeRangeNamesItsModule)
{
    // Both edges of a range are listed with their outside neighbours: 2003 is Track while 2004 has
    // no module. 5027 has none either, so a legacy id must be replaced before the module is looked
    // up.
    struct Case
    {
        std::uint32_t type;
        const char* module;
    } cases[] = {
        {0, nullptr},        {1999, nullptr},     {2000, "Track"},      {2003, "Track"},      {2004, nullptr},
        {2999, nullptr},     {3000, "CAD"},       {3061, "CAD"},        {3062, nullptr},      {3999, nullptr},
        {4000, "Polygonal"}, {4059, "Polygonal"}, {4060, nullptr},      {5027, nullptr},      {5999, nullptr},
        {6000, "CADPolyLink"}, {6001, "CADPolyLink"}, {6002, nullptr},  {7999, nullptr},      {8000, "Algo"},
        {8107, "Algo"},      {8108, nullptr},     {10999, nullptr},     {11000, "Material"},  {11004, "Material"},
        {11005, nullptr},    {11999, nullptr},    {12000, "Scene"},     {12052, "Scene"},     {12053, nullptr},
        {13999, nullptr},    {14000, "View"},     {14005, "View"},      {14006, nullptr},     {UINT32_MAX, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const char* found = Core::moduleNameOfEntityType(c.type);
        // Both sides are turned into strings, so text is compared and not pointers. Null is mapped
        // to a marker first, since building a std::string from null is undefined.
        EXPECT_EQ(found ? std::string(found) : "<none>", c.module ? std::string(c.module) : "<none>");
    }
}

TEST(EntityFactoryTest, LegacyTypeIdsAreReplacedOnlyInOldStreams)
{
    // The boundary is 1050900: 5027 becomes 11001 at 1050899 and stays 5027 from 1050900 on.
    // Version 0 counts as old only if hasVersion is set; without it the id is kept. 5029 and 11001
    // show that other ids pass through unchanged in old streams.
    struct Case
    {
        std::uint32_t stored;
        bool hasVersion;
        std::int32_t version;
        std::uint32_t expected;
    } cases[] = {
        {5027, true, 1050899, 11001}, {5020, true, 1050899, 11002}, {5028, true, 1050899, 11003},
        {5027, true, 0, 11001},       {5027, true, 1050900, 5027},  {5027, true, 24020032, 5027},
        {5027, false, 0, 5027},       {5029, true, 1050899, 5029},  {11001, true, 1050899, 11001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " v" + std::to_string(c.version));
        EXPECT_EQ(Core::currentEntityType(c.stored, c.hasVersion, c.version), c.expected);
    }
}

TEST(EntityFactoryTest, CreationAsksTheLoadedModuleOfTheRangeOnly)
{
    runInFreshSession([] {
        ProbeModule polygonal("Polygonal");
        polygonal.load();
        EXPECT_EQ(Core::createEntityByType(4059, false, false), nullptr);
        EXPECT_EQ(Core::createEntityByType(4060, false, false), nullptr);
        EXPECT_EQ(Core::createEntityByType(4000, false, false), nullptr);
        // All three calls returned null, so the recorded ids are the evidence: 4060 lies one past
        // the range and never reached the module, while 4059 and 4000 did.
        EXPECT_EQ(polygonal.asked, (std::vector<std::uint32_t>{4059, 4000}));
        // A range whose module is not loaded, and the core, which makes no entity.
        EXPECT_EQ(Core::createEntityByType(3000, true, true), nullptr);
        EXPECT_EQ(Core::createEntityByType(1, true, true), nullptr);
        polygonal.unload();
    });
}

TEST(EntityFactoryTest, CreationRegistersAsAskedAndStoresTheIdBetweenNotifications)
{
    runInFreshSession([] {
        SceneModule scene;
        scene.load();
        DataBase& dataBase = HalvoCore::get()->getDataBase();
        // The second case separates the two flags: a private entity that is registered gets an id
        // and can be found by it, yet is not listed as public.
        struct Case
        {
            bool isPublic;
            bool registerIt;
            bool registered;
            bool listed;
        } cases[] = {{true, true, true, true}, {false, true, true, false}, {false, false, false, false}};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.isPublic) + std::to_string(c.registerIt));
            auto* node = static_cast<Node*>(Core::createEntityByType(Group::kType, c.isPublic, c.registerIt));
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->getType(), Group::kType);
            EXPECT_EQ(node->getId() != 0, c.registered);
            // An unregistered node still has id 0, so this also checks that looking up 0 does not
            // return it.
            EXPECT_EQ(dataBase.findEntity(node->getId()) == node, c.registered);
            EXPECT_EQ(dataBase.isPublic(node), c.listed);
            // Storing the id is one property change, so each of the four hooks fires once. Without
            // registration no id is stored and none of them fires.
            const int notifications = c.registerIt ? 1 : 0;
            EXPECT_EQ(node->hooks.propertyChanging.load(), notifications);
            EXPECT_EQ(node->hooks.beginChange.load(), notifications);
            EXPECT_EQ(node->hooks.endChange.load(), notifications);
            EXPECT_EQ(node->hooks.propertyChanged.load(), notifications);
            // An unregistered node belongs to the caller. Registered ones must not be deleted
            // here, as the database still refers to them; they are left to the session reset
            // below.
            if (!c.registerIt)
                delete node;
        }
        // Public without registration: refused, and the entity made is not left behind.
        const int live = Node::liveCount();
        EXPECT_EQ(classAndMessageOf([] { Core::createEntityByType(Node::kType, true, false); }),
                  "ExceptionShouldNotHappen: Should not happen");
        EXPECT_EQ(Node::liveCount(), live);
        HalvoCore::get()->resetSession(false);
    });
}

// A session with the scene loaded and the registry taking stored ids, as a load has it.
template <typename Body>
void inLoadingSession(Body&& body)
{
    runInFreshSession([&] {
        SceneModule scene;
        scene.load();
        DataBase& dataBase = HalvoCore::get()->getDataBase();
        dataBase.setAvailableUpdate(false);
        // A failed ASSERT in the body returns from the body alone, so the update flag is still
        // restored and the session reset. An exception would skip both.
        body(dataBase);
        dataBase.setAvailableUpdate(true);
        HalvoCore::get()->resetSession(false);
    });
}

TEST(EntityFactoryTest, ARecordReadsBackUnderItsStoredId)
{
    inLoadingSession([](DataBase& dataBase) {
        EntityPtrRemapper remapper;
        // Two records back to back: the second can be read only if the first read consumed exactly
        // its own bytes, and the end of the stream must follow the second.
        BytesReader reader(recordOf(42, "forty-two") + recordOf(7, "seven"));
        reader.tellsBytesLeft = true;
        Serializer serializer(reader, &remapper);
        auto* first = static_cast<Node*>(Core::readEntity(serializer));
        auto* second = static_cast<Node*>(Core::readEntity(serializer));
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(first->getId(), 42u);
        EXPECT_EQ(first->name.get(), "forty-two");
        EXPECT_EQ(first->count.get(), 420);
        EXPECT_EQ(dataBase.findEntity(42), first);
        EXPECT_EQ(dataBase.findEntity(7), second);
        EXPECT_TRUE(dataBase.isPublic(second));
        EXPECT_TRUE(serializer.eof());
    });
}

TEST(EntityFactoryTest, WithoutARemapperTheEntityIsReadButNotRegistered)
{
    inLoadingSession([](DataBase& dataBase) {
        BytesReader reader(recordOf(5, "alone"));
        Serializer serializer(reader);
        // Nothing else owns an entity that was not registered, so the test must free it.
        std::unique_ptr<Entity> entity(Core::readEntity(serializer));
        ASSERT_NE(entity, nullptr);
        EXPECT_EQ(entity->getId(), 5u);
        EXPECT_EQ(dataBase.findEntity(5), nullptr);
    });
}

TEST(EntityFactoryTest, LegacyTypeIdsReachTheirModuleInOldStreamsOnly)
{
    runInFreshSession([] {
        ProbeModule material("Material");
        material.load();
        // Little-endian: 0x13A3 is 5027. The type id alone is enough, because the module makes no
        // entity and so no data is read after it.
        const std::string record = bytesOf({0xA3, 0x13, 0, 0}); // 5027
        struct Case
        {
            int version;
            // An empty list means the id stayed 5027, which lies in no module's range. -1 is below
            // 1050900 too, yet it does not count as an old stream.
            std::vector<std::uint32_t> asked;
        } cases[] = {{1050899, {11001}}, {1050900, {}}, {-1, {}}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.version);
            material.asked.clear();
            BytesReader reader(record, true, c.version);
            Serializer serializer(reader);
            EXPECT_EQ(Core::readEntity(serializer), nullptr);
            // The read gives null in every case, so the ids asked for are what tells a replaced id
            // from a kept one.
            EXPECT_EQ(material.asked, c.asked);
        }
        material.unload();
    });
}

TEST(EntityFactoryTest, TheEntitysOwnReadRunsWithUndoSuspended)
{
    runInFreshSession([] {
        ProbeModule algo("Algo");
        algo.makesProbes = true;
        algo.load();
        for (bool fails : {false, true}) {
            SCOPED_TRACE(fails);
            ProbeEntity::failRead = fails;
            // Cleared for each pass, so that a true left by the first read cannot satisfy the
            // check of the second.
            ProbeEntity::suspendedDuringRead = false;
            BytesReader reader(bytesOf({0x40, 0x1F, 0, 0, 9, 0, 0, 0})); // type 8000, id 9
            Serializer serializer(reader);
            std::unique_ptr<Entity> entity(Core::readEntity(serializer));
            // A raise inside the entity's read does not reach the caller; readEntity turns it into
            // null.
            EXPECT_EQ(entity == nullptr, fails);
            EXPECT_TRUE(ProbeEntity::suspendedDuringRead);
            // Resumed on the way out, also after a failed read.
            EXPECT_FALSE(Core::UndoRedoManager::isUndoRecordingSuspended());
        }
        ProbeEntity::failRead = false;
        algo.unload();
    });
}

TEST(EntityFactoryTest, StoredIdsThatAreZeroOrInUseAreRefusedAndTheSlotKept)
{
    inLoadingSession([](DataBase& dataBase) {
        LoggedSession logged;
        // Shared by the first read and both refusals, so a reference left waiting by one record
        // would show in the count after it.
        EntityPtrRemapper remapper;
        {
            BytesReader reader(recordOf(5, "first"));
            Serializer serializer(reader, &remapper);
            ASSERT_NE(Core::readEntity(serializer), nullptr);
        }
        Entity* const first = dataBase.findEntity(5);
        struct Case
        {
            const char* name;
            std::uint32_t id;
            const char* logged;
        } cases[] = {
            {"zero", 0, "invalid entity identifier 0"},
            {"in use", 5, "entity identifier 5 is already in use"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const int live = Node::liveCount();
            BytesReader reader(recordOf(c.id, "intruder", 5));
            Serializer serializer(reader, &remapper);
            EXPECT_EQ(Core::readEntity(serializer), nullptr);
            // The console text accumulates over the cases, but each case looks for a different
            // message, so an earlier one cannot stand in for it.
            EXPECT_NE(logged.text().find(c.logged), std::string::npos) << logged.text();
            // The same pointer and the old name together show that the intruder neither replaced
            // the entity nor was read into it.
            EXPECT_EQ(dataBase.findEntity(5), first);
            EXPECT_EQ(static_cast<Node*>(first)->name.get(), "first");
            EXPECT_EQ(Node::liveCount(), live);
            // Its reference to entity 5 went with it, unanswered.
            EXPECT_EQ(remapper.getWaitingCount(), 0u);
            EXPECT_EQ(serializer.getDeferredCallbackCount(), 0u);
        }
    });
}

TEST(EntityFactoryTest, AnyIdTheTableCanHoldIsAccepted)
{
    inLoadingSession([](DataBase& dataBase) {
        EntityPtrRemapper remapper;
        // The highest id comes first and 1 after it, so the counter check below also shows that a
        // lower id does not pull the counter back.
        BytesReader reader(recordOf(UINT32_MAX, "last") + recordOf(1, "first"));
        Serializer serializer(reader, &remapper);
        ASSERT_NE(Core::readEntity(serializer), nullptr);
        ASSERT_NE(Core::readEntity(serializer), nullptr);
        EXPECT_NE(dataBase.findEntity(UINT32_MAX), nullptr);
        EXPECT_EQ(dataBase.getProvider().getCounter(), UINT32_MAX);

        // Every id between is free, as one run: reuse begins just below the highest id.
        dataBase.getProvider().rebuildFreeIds();
        using Run = DataBase::Provider::IdRun;
        // Both ends of a run are included: 1 and 4294967295 are taken, which leaves 2 to
        // 4294967294. Held as a run this is one pair, where a list of single ids would need over
        // four billion entries.
        EXPECT_EQ(dataBase.getProvider().getFreeIdRuns(), (std::vector<Run>{{2, UINT32_MAX - 1}}));
        // Switched on so that the new node draws an id of its own, as outside a load. It is
        // switched off again at the end, the state in which the helper handed the session over.
        dataBase.setAvailableUpdate(true);
        Node* next = Node::create();
        EXPECT_EQ(next->getId(), UINT32_MAX - 1);
        // The two entities read plus the one just created.
        EXPECT_EQ(dataBase.getAllEntities(false).size(), 3u);
        dataBase.setAvailableUpdate(false);
    });
}

TEST(EntityFactoryTest, AFailedReadLeavesNothingPointingAtTheDiscardedEntity)
{
    struct Case
    {
        const char* name;
        std::uint32_t id;
        bool refuseRead;
    } cases[] = {
        {"read fails after its callbacks were added", 7, true},
        {"registration refused", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inLoadingSession([&](DataBase& dataBase) {
            // Armed for id 7 only. The record with id 0 must be read in full, so that its refusal
            // comes from registration.
            if (c.refuseRead)
                SceneFaults::get()->failReadOfId = c.id;
            EntityPtrRemapper remapper;
            // The second read starts where the failed one stopped, so the target can arrive only
            // if the doomed record was consumed to its end. Both records refer to entity 3, which
            // makes a leftover link of the first visible once 3 exists.
            BytesReader reader(recordOf(c.id, "doomed", 3) + recordOf(3, "target", 3));
            Serializer serializer(reader, &remapper);
            const int live = Node::liveCount();

            EXPECT_EQ(Core::readEntity(serializer), nullptr);
            EXPECT_EQ(Node::liveCount(), live);
            EXPECT_EQ(remapper.getWaitingCount(), 0u);
            EXPECT_EQ(serializer.getDeferredCallbackCount(), 0u);
            EXPECT_EQ(dataBase.getAllEntities(true).size(), 0u);

            // The target arrives afterwards (pointing at itself): only its own link is answered.
            auto* target = static_cast<Node*>(Core::readEntity(serializer));
            ASSERT_NE(target, nullptr);
            EXPECT_EQ(target->target.id, 3u);
            // Emptied just before the callbacks run, so the lines compared below come from them
            // alone.
            SessionJournal::current().clear();
            serializer.runAfterDeserializeCallbacks();
            // Compared as a whole list: a callback surviving from the discarded entity would add a
            // line, or run on freed memory.
            EXPECT_EQ(SessionJournal::current().linesStartingWith("linked"), std::vector<std::string>{"linked 3 3"});
            SceneFaults::get()->failReadOfId = 0;
        });
    }
}

TEST(EntityFactoryTest, HostileLengthsFailTheRecordWithoutAllocatingForThem)
{
    inLoadingSession([](DataBase& dataBase) {
        LoggedSession logged;
        // Type 12000, id 4, then a name of 4 GiB - 16 bytes that are not there.
        BytesReader reader(bytesOf({0xE0, 0x2E, 0, 0, 4, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF, 'x'}));
        reader.tellsBytesLeft = true;
        EntityPtrRemapper remapper;
        Serializer serializer(reader, &remapper);
        EXPECT_EQ(Core::readEntity(serializer), nullptr);
        EXPECT_NE(logged.text().find("unable to read the string"), std::string::npos);
        // Four bytes is the size of the type id, the id and the length itself. The announced
        // 4294967280 must be refused before it is passed on as a request.
        EXPECT_LE(reader.largestRequest, 4u);
        EXPECT_EQ(dataBase.findEntity(4), nullptr);
    });
}

} // namespace
} // namespace Halvo::Testing
