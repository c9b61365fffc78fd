// The remapper of one read: registration under stored or new ids, answering the callbacks that wait
// for an entity at once or at the end, and the report of what stayed unanswered.
#include "core/entity/EntityPtrRemapper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/HalvoCommon.h"
#include "common/LogCapture.h"
#include "core/entity/DataBase.h"
#include "core/session/HalvoCore.h"
#include "support/ErrorText.h"
#include "support/FreshSession.h"
#include "support/SceneEntities.h"

namespace Halvo::Testing {
namespace {

using Core::DataBase;
using Core::Entity;
using Core::EntityPtrRemapper;
using Core::HalvoCore;
using Core::Serializer;
using Events = std::vector<std::string>;

// Notes "<name>-><entity id>" when answered and "deleted <name>" when deleted.
class NotingCallback : public Serializer::EntityPtrCallback
{
public:
    NotingCallback(Events& events, std::string name, bool fails = false)
        : events(events), name(std::move(name)), fails(fails)
    {
    }
    // Writing to the list here shows when the remapper lets go of a callback, called or not. The
    // list is held by reference, so it has to outlive each callback; that is why the tests declare
    // their Events before the remapper.
    ~NotingCallback() override { events.push_back("deleted " + name); }
    void operator()(Entity* entity) override
    {
        // The note is made before a possible throw, so even a failing callback leaves its "->"
        // line. The entity is dereferenced without a check: a callback that finds no entity must
        // be deleted uncalled.
        events.push_back(name + "->" + std::to_string(entity->getId()));
        answered = true;
        if (fails)
            throw ExceptionCore("link %s failed", "", "", 0, name.c_str());
    }
    bool isPending() const override { return !answered; }

private:
    Events& events;
    const std::string name;
    const bool fails;
    bool answered = false;
};

// The returned pointer is moved into the remapper, which is its only owner from then on; a
// "deleted" line therefore marks the moment the remapper drops it.
std::unique_ptr<Serializer::EntityPtrCallback> noting(Events& events, const std::string& name, bool fails = false)
{
    return std::make_unique<NotingCallback>(events, name, fails);
}

// A node holding the stored id, as a reader leaves it before registration; the registry owns it once
// registered (a reset frees it).
Node* storedNode(std::uint32_t id)
{
    auto* node = new Node();
    node->setId(id);
    return node;
}

// A fresh session whose registry takes stored ids, emptied afterwards.
template <typename Body>
void inLoadingSession(Body&& body)
{
    runInFreshSession([&] {
        DataBase& dataBase = HalvoCore::get()->getDataBase();
        // While available update is on, the registry refuses to register an entity under a given
        // id, as AKeptIdNeedsAvailableUpdateOff shows.
        dataBase.setAvailableUpdate(false);
        body(dataBase);
        dataBase.setAvailableUpdate(true);
        // The body has returned by now and its remapper is gone, so no callback is left when the
        // reset frees the registered nodes.
        HalvoCore::get()->resetSession(false);
    });
}

TEST(EntityPtrRemapperTest, ReferencesInAndOutOfOrderAreAnsweredAsSoonAsTheEntityIsThere)
{
    inLoadingSession([](DataBase& dataBase) {
        Events events;
        EntityPtrRemapper remapper;
        // Out of order: two wait for entity 8 before it is read.
        remapper.addWaiting(8, noting(events, "a"));
        // A second callback on the same id checks that one registration answers the whole list for
        // that id, in the order of adding.
        remapper.addWaiting(8, noting(events, "b"));
        EXPECT_TRUE(events.empty());
        Node* eight = storedNode(8);
        remapper.registerEntity(eight);
        EXPECT_EQ(dataBase.findEntity(8), eight);
        EXPECT_EQ(events, (Events{"a->8", "deleted a", "b->8", "deleted b"}));
        // In order: the entity is there already.
        events.clear();
        // Entity 8 is registered, so the callback is called and deleted inside addWaiting and
        // nothing is stored: both counts below stay 0.
        remapper.addWaiting(8, noting(events, "c"));
        EXPECT_EQ(events, (Events{"c->8", "deleted c"}));
        EXPECT_EQ(remapper.getWaitingCount(), 0u);
        EXPECT_EQ(remapper.dump(), 0u);
    });
}

TEST(EntityPtrRemapperTest, DeferredResolutionWaitsForResolveAllWhichAnswersInIdOrder)
{
    inLoadingSession([](DataBase&) {
        Events events;
        // The first argument chooses new ids (false keeps the stored ones), the second defers the
        // answers until resolveAll.
        EntityPtrRemapper remapper(false, true);
        remapper.addWaiting(9, noting(events, "to nine"));
        remapper.registerEntity(storedNode(9));
        remapper.registerEntity(storedNode(4));
        remapper.addWaiting(4, noting(events, "to four"));
        remapper.addWaiting(6, noting(events, "to six")); // never read
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(remapper.getWaitingCount(), 3u);

        // Entity 4 is answered before 9 although 9 was asked for first. The callback for 6 finds
        // no entity and is deleted only after the answered ones.
        remapper.resolveAll();

        // The callbacks that found nothing go uncalled with the emptied map.
        EXPECT_EQ(events, (Events{"to four->4", "deleted to four", "to nine->9", "deleted to nine", "deleted to six"}));
        // resolveAll ends the deferral too, so the late reference to 9 is answered at once,
        // without a second resolveAll.
        EXPECT_FALSE(remapper.isDeferResolution());
        events.clear();
        remapper.addWaiting(9, noting(events, "late"));
        EXPECT_EQ(events, (Events{"late->9", "deleted late"}));
    });
}

// Ids far apart and ids that differ only in their high bits are answered, and the rest deleted, in
// increasing id order, by resolveAll and by the remapper's end alike.
TEST(EntityPtrRemapperTest, ResolveAllAndTheEndKeepIdOrderForAnyIds)
{
    inLoadingSession([](DataBase&) {
        Events events;
        {
            // The inner scope ends the remapper before the last check, while the list it writes to
            // is still alive.
            EntityPtrRemapper remapper(false, true);
            // 6, 38 and 70 are equal in their low five bits, so an order that looked at those bits
            // alone could not tell them apart.
            for (std::uint32_t id : {70u, 3u, 38u, 6u, 101u}) {
                remapper.registerEntity(storedNode(id));
                remapper.addWaiting(id, noting(events, "to " + std::to_string(id)));
            }
            // 0x80000000 is 2147483648 unsigned but negative as a signed 32-bit number: a signed
            // comparison would put it before 32 instead of last.
            for (std::uint32_t id : {0x80000000u, 64u, 32u})
                remapper.addWaiting(id, noting(events, "never " + std::to_string(id)));
            remapper.resolveAll();
            // Two passes show here: "never 32" is deleted after "to 101", although 32 is less than
            // 38, because every answer comes before the first unanswered deletion.
            EXPECT_EQ(events, (Events{"to 3->3", "deleted to 3", "to 6->6", "deleted to 6", "to 38->38",
                                      "deleted to 38", "to 70->70", "deleted to 70", "to 101->101", "deleted to 101",
                                      "deleted never 32", "deleted never 64", "deleted never 2147483648"}));
            events.clear();
            // Deferral is over, but no entity has these ids, so they wait all the same, id 0
            // included. 0x80000040 is 2147483712, again last in unsigned order.
            for (std::uint32_t id : {0x80000040u, 96u, 0u, 33u})
                remapper.addWaiting(id, noting(events, "left " + std::to_string(id)));
            EXPECT_EQ(remapper.getWaitingCount(), 4u);
            EXPECT_EQ(remapper.dump(), 4u);
        }
        EXPECT_EQ(events, (Events{"deleted left 0", "deleted left 33", "deleted left 96", "deleted left 2147483712"}));
    });
}

TEST(EntityPtrRemapperTest, RemappedIdsAreNewAndReferencesFollowTheMap)
{
    runInFreshSession([] {
        DataBase& dataBase = HalvoCore::get()->getDataBase();
        Node* existing = Node::create(); // id 1: a stored 1 must not reach it
        // The node of the first round stays registered during the second. Each round has its own
        // remapper, so stored id 40 is mapped afresh to another new id.
        for (bool deferred : {false, true}) {
            SCOPED_TRACE(deferred);
            Events events;
            EntityPtrRemapper remapper(true, deferred);
            remapper.addWaiting(40, noting(events, "to forty"));
            remapper.addWaiting(1, noting(events, "to stored one")); // no entity with stored id 1 is read
            Node* forty = storedNode(40);
            remapper.registerEntity(forty);
            EXPECT_NE(forty->getId(), 40u);
            EXPECT_EQ(dataBase.findEntity(forty->getId()), forty);
            EXPECT_TRUE(dataBase.isPublic(forty));
            EXPECT_EQ(remapper.getMappedId(40), forty->getId());
            // A stored id that registered nothing maps to 0, even though a live entity with id 1
            // exists; looking up the unmapped id would link the reference to that unrelated node.
            EXPECT_EQ(remapper.getMappedId(1), 0u);
            // Without deferral "to forty" was answered during registerEntity and this call only
            // drops the reference to stored id 1; with deferral it does both. The events come out
            // the same.
            remapper.resolveAll();
            const std::string answer = "to forty->" + std::to_string(forty->getId());
            EXPECT_EQ(events, (Events{answer, "deleted to forty", "deleted to stored one"}));
        }
        EXPECT_EQ(dataBase.findEntity(1), existing);
        HalvoCore::get()->resetSession(false);
    });
}

TEST(EntityPtrRemapperTest, KeptIdsThatAreZeroOrInUseAreRefusedBeforeAnythingChanges)
{
    inLoadingSession([](DataBase& dataBase) {
        Events events;
        EntityPtrRemapper remapper;
        Node* first = storedNode(3);
        remapper.registerEntity(first);
        // This callback would be answered if the node of id 0 got in; it must still be waiting at
        // the end.
        remapper.addWaiting(0, noting(events, "to zero"));
        struct Case
        {
            std::uint32_t id;
            const char* message;
        } cases[] = {{0, "invalid entity identifier 0"}, {3, "entity identifier 3 is already in use"}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.id);
            // A refused registration throws before the registry takes the node, so the test keeps
            // ownership and frees it. After a successful one this pointer would free a node the
            // registry owns.
            std::unique_ptr<Node> intruder(storedNode(c.id));
            EXPECT_EQ(messageOf([&] { remapper.registerEntity(intruder.get()); }), c.message);
            EXPECT_EQ(dataBase.findEntity(3), first);
            EXPECT_EQ(dataBase.findEntity(0), nullptr);
        }
        // Registering the same entity again is no intrusion.
        remapper.registerEntity(first);
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(remapper.getWaitingCount(), 1u);
    });
}

TEST(EntityPtrRemapperTest, AKeptIdNeedsAvailableUpdateOff)
{
    // Uses the plain fresh session rather than inLoadingSession, so that available update stays
    // on.
    runInFreshSession([] {
        EntityPtrRemapper remapper;
        std::unique_ptr<Node> node(storedNode(12));
        EXPECT_EQ(messageOf([&] { remapper.registerEntity(node.get()); }),
                  "IndexProvider::set is forbidden if AvailableUpdate is enabled");
        EXPECT_EQ(HalvoCore::get()->getDataBase().findEntity(12), nullptr);
    });
}

TEST(EntityPtrRemapperTest, AFailingCallbackIsLoggedAndTheOthersAreStillAnswered)
{
    inLoadingSession([](DataBase&) {
        RecordingConsole console;
        CurrentConsole current(console);
        Common::HalvoCommon::get()->consoleMask.store(0x1FF);
        Events events;
        EntityPtrRemapper remapper;
        // The failing callback is added first, so "next" is answered only if the remapper goes on
        // after the exception.
        remapper.addWaiting(2, noting(events, "fails", true));
        remapper.addWaiting(2, noting(events, "next"));
        remapper.registerEntity(storedNode(2));
        EXPECT_EQ(events, (Events{"fails->2", "deleted fails", "next->2", "deleted next"}));
        EXPECT_NE(console.text().find("link fails failed"), std::string::npos);
        // The mask belongs to HalvoCommon, not to the recording console, so the console's end does
        // not restore it.
        Common::HalvoCommon::get()->consoleMask.store(0x07);
    });
}

TEST(EntityPtrRemapperTest, DumpReportsEachUnansweredCallbackAtDebugLevel)
{
    runInFreshSession([] {
        RecordingConsole console;
        CurrentConsole current(console);
        Common::HalvoCommon::get()->consoleMask.store(0x1FF);
        Events events;
        {
            // No entity is registered in this test, so available update can stay on and nothing is
            // answered.
            EntityPtrRemapper remapper(false, true);
            remapper.addWaiting(7, noting(events, "x"));
            remapper.addWaiting(7, noting(events, "y"));
            remapper.addWaiting(11, noting(events, "z"));
            // dump only reports: the callbacks it counts are still held and are deleted at the end
            // of this scope.
            EXPECT_EQ(remapper.dump(), 3u);
        }
        // The remapper's end deletes what still waits, uncalled.
        EXPECT_EQ(events, (Events{"deleted x", "deleted y", "deleted z"}));
        const auto lines = console.recorded();
        // One line per callback, not per id: x and y share id 7 and still give two lines.
        ASSERT_EQ(lines.size(), 3u);
        for (const auto& line : lines)
            EXPECT_EQ(line.first, 4); // DBG
        EXPECT_NE(lines[0].second.find("unassigned: addr:0x"), std::string::npos) << lines[0].second;
        // usedCount is the number of callbacks waiting for the same id: 2 for id 7 (x and y), 1
        // for id 11 (z). The address varies from run to run, so only its prefix is checked above.
        EXPECT_NE(lines[0].second.find(" id:7 usedCount:2\n"), std::string::npos) << lines[0].second;
        EXPECT_NE(lines[2].second.find(" id:11 usedCount:1\n"), std::string::npos) << lines[2].second;
        Common::HalvoCommon::get()->consoleMask.store(0x07);
    });
}

} // namespace
} // namespace Halvo::Testing
