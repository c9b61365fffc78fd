// The registry and the core module with the kit's real entities and modules: deletion, listing by
// type, reset, the core's messages, and the release of a core whose out-of-core store is open.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HalvoCore/interface/EntityType.h"
#include "common/HalvoCommon.h"
#include "common/Log.h"
#include "common/TemporaryDirectory.h"
#include "common/io/FileSystem.h"
#include "core/entity/DataBase.h"
#include "core/session/HalvoCore.h"
#include "support/CoreAccess.h"
#include "support/CoreMessageRecorder.h"
#include "support/FreshSession.h"
#include "support/SceneEntities.h"
#include "support/SceneModule.h"
#include "support/SessionJournal.h"

namespace Halvo::Testing {
namespace {

using Core::Entity;
using Core::HalvoCore;

// Keeps the order of the given list, so comparing the result checks order as well as membership.
std::vector<std::uint32_t> idsOf(const std::vector<Entity*>& entities)
{
    std::vector<std::uint32_t> ids;
    for (const Entity* entity : entities)
        ids.push_back(entity->getId());
    return ids;
}

// A fresh session numbers its entities from 1, so the nodes are 1, 3 and 4 and the group is 2. The
// list {third, first, second, first} therefore names ids 3, 1, 2, 1.
TEST(SceneSessionTest, DeletingAnEntityNamedTwiceDestroysItOnce)
{
    runInFreshSession([] {
        SceneModule scene;
        scene.load();
        Node* first = Node::create();
        Group* second = Group::create();
        Node* third = Node::create();
        Node::create();
        // Counted after all four creations, so the expected loss is exactly the three entities
        // deleted.
        const int live = Node::liveCount();
        SessionJournal::current().clear();

        // The first destroy frees the object: the second mention must not reach it.
        HalvoCore::get()->getDataBase().deleteEntities({third, first, second, first});

        // The hook runs once, before any destroy, and gets the ids grouped by type: nodes 1 and 3
        // under 12000, group 2 under 12001. The destroys then follow the order of the request, 3,
        // 1, 2, with the repeated 1 dropped.
        const std::vector<std::string> journal{"beforeDeleteEntities Scene 12000:1,3 12001:2", "destroy 3 (1,1,1)",
                                               "destroy 1 (1,1,1)", "destroy 2 (1,1,1)"};
        EXPECT_EQ(SessionJournal::current().lines(), journal);
        EXPECT_EQ(Node::liveCount(), live - 3);
        EXPECT_EQ(idsOf(HalvoCore::get()->getDataBase().getAllEntities(true)), std::vector<std::uint32_t>{4});
        HalvoCore::get()->resetSession(false);
    });
}

// Creation order fixes the ids: node 1, group 2, hidden node 3, hidden group 4, node 5.
TEST(SceneSessionTest, ListingByTypeFollowsIsA)
{
    runInFreshSession([] {
        Node::create();
        Group::create();
        Node::create(true);
        Group::create(true);
        Node::create();
        Core::DataBase& dataBase = HalvoCore::get()->getDataBase();
        struct Case
        {
            std::uint32_t type;
            bool includeHidden;
            std::vector<std::uint32_t> ids;
        };
        // A group counts as a node, so asking for nodes also gives group 2, and group 4 when
        // hidden ones are wanted. Asking for groups never gives a plain node. A type that no
        // entity has gives an empty list, not an error.
        const Case cases[] = {
            {Node::kType, false, {1, 2, 5}},   {Node::kType, true, {1, 2, 3, 4, 5}},
            {Group::kType, false, {2}},        {Group::kType, true, {2, 4}},
            {CoreI::EntityEntityType, false, {1, 2, 5}},
            {12002, true, {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.type) + (c.includeHidden ? " with hidden" : ""));
            EXPECT_EQ(dataBase.getEntityIdsByType(c.type, c.includeHidden), c.ids);
        }
        // Unlike the listing, the statistics count each entity under its exact type only and leave
        // hidden ones out: nodes 1 and 5 make two, group 2 makes one.
        const std::map<std::uint32_t, std::uint32_t> stats{{Node::kType, 2}, {Group::kType, 1}};
        EXPECT_EQ(dataBase.getTypeStats(), stats);
        HalvoCore::get()->resetSession(false);
    });
}

// The scene module depends on the base module but is loaded first, so the expected order can only
// come from the dependency and not from the order of loading.
TEST(SceneSessionTest, ResetDestroysEveryEntityBetweenTheHooksAndIdsStartAgain)
{
    runInFreshSession([] {
        HalvoCore* core = HalvoCore::get();
        SceneModule scene;
        RecordingModule base("Base");
        scene.setDependencies({&base});
        scene.load();
        base.load();
        CoreMessageRecorder recorder(*core);
        Node* target = Node::create();
        Group* group = Group::create();
        // Makes the group refer to an entity that is destroyed before it, so the reset has to cope
        // with a reference whose target is already gone.
        group->target.id = target->getId();
        Node::create(true);
        const int live = Node::liveCount();
        // Drops what loading and creating wrote, leaving the journal to the reset alone.
        SessionJournal::current().clear();

        core->resetSession(true);

        // The dependent module hears beforeReset first and afterReset last, so its hooks enclose
        // those of the module it relies on. Message 0 comes after the before hooks and ahead of
        // the first destroy; message 1 closes the sequence once the after hooks have run. Hidden
        // entity 3 is destroyed like the others.
        const std::vector<std::string> journal{
            "beforeReset Scene",    "beforeReset Base",     "message 0",          "destroy 1 (0,0,1)",
            "destroy 2 (0,0,1)",    "destroy 3 (0,0,1)",    "afterReset Base",    "afterReset Scene",
            "message 1"};
        EXPECT_EQ(SessionJournal::current().lines(), journal);
        EXPECT_EQ(Node::liveCount(), live - 3);
        EXPECT_TRUE(core->getDataBase().getAllEntities(true).empty());
        // The counter starts again with the reset: without that, the next id would be 4.
        EXPECT_EQ(Node::create()->getId(), 1u);
        core->resetSession(false);
        scene.unload();
        base.unload();
    });
}

TEST(SceneSessionTest, CoreMessagesFollowTheFileAndItsFirstChange)
{
    runInFreshSession([] {
        HalvoCore* core = HalvoCore::get();
        Node* shown = Node::create();
        Node* hidden = Node::create(true);
        // Registering the public entity marked the session modified.
        core->setCurrentFile("");
        // Created only after the flag was cleared, so the codes of the set-up are not in its list.
        CoreMessageRecorder recorder(*core);
        // An assertion needs a function returning void and leaves only that function, so a refused
        // value ends this lambda and the step's checks still run.
        const auto set = [](Node* node, const std::string& text) {
            ASSERT_TRUE(node->findProperty("Count").setValue(text));
        };
        struct Step
        {
            const char* name;
            std::function<void()> action;
            std::vector<std::int32_t> codes; // every message so far
            bool modified;
        };
        // The steps build on one another and cannot be reordered. Code 2 comes with the first
        // change after the flag was clear and again when a file is set; further changes add
        // nothing while the session is modified. A reset sends 0 whatever its argument, and 1 only
        // when asked to notify. Neither reset clears the modified flag. Changes to a hidden entity
        // send nothing and leave the flag alone.
        const Step steps[] = {
            {"hidden entity changed", [&] { set(hidden, "1"); }, {}, false},
            {"public entity changed", [&] { set(shown, "1"); }, {2}, true},
            {"changed again", [&] { set(shown, "2"); }, {2}, true},
            {"file set", [&] { core->setCurrentFile("scene.hvo"); }, {2, 2}, false},
            {"changed after the file was set", [&] { set(shown, "3"); }, {2, 2, 2}, true},
            {"marked modified again", [&] { core->setModified(); }, {2, 2, 2}, true},
            {"reset without notification", [&] { core->resetSession(false); }, {2, 2, 2, 0}, true},
            {"reset", [&] { core->resetSession(true); }, {2, 2, 2, 0, 0, 1}, true},
            {"loaded", [&] { core->notifyLoaded(); }, {2, 2, 2, 0, 0, 1, 1}, true},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            step.action();
            EXPECT_EQ(recorder.codes(), step.codes);
            EXPECT_EQ(core->isModified(), step.modified);
        }
    });
}

// Runs the whole release twice, once with every entity agreeing to be destroyed and once with one
// refusing, since the directory must vanish in both cases.
TEST(SceneSessionTest, ReleaseClosesTheStoreAndLeavesNothingBehind)
{
    struct Case
    {
        const char* name;
        bool failingDestroy;
        std::string errors; // what the log file receives at ERR
    };
    const Case cases[] = {
        {"clean", false, ""},
        // The check sees an error when there is one.
        {"failing destroy", true, "destroy of entity 3 refused\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory logs;
        // The index of the case ends the name, giving scene-release-0 and scene-release-1, so the
        // second run cannot meet remains of the first.
        const std::string sessionDirectory = Common::getTemporaryRoot() + "scene-release-" + std::to_string(&c - cases);
        const std::string logPath = logs / "errors.log";
        // Lives outside the session because a refusing entity outlasts it. It stays null if an
        // assertion leaves the lambda early, and deleting null does nothing.
        Node* refusing = nullptr;
        runInFreshSession([&] {
            HalvoCore* core = HalvoCore::get();
            Common::HalvoCommon* common = Common::HalvoCommon::get();
            common->setLogFile(logPath, false);
            // Errors go to the log file only, where the test reads them.
            common->logFileMask = static_cast<std::int32_t>(Common::levelBit(Common::kLevelError));
            common->consoleMask = 0;
            Common::createDirectories(sessionDirectory, true);
            CoreAccess::setTempDirectory(*core, sessionDirectory);
            CoreAccess::store(*core).open(CoreAccess::tempDirectory(*core));
            sqlite3* store = CoreAccess::storeHandle(*core);
            ASSERT_NE(store, nullptr);
            // Real content means the release has to close a database that was in use, not merely
            // an untouched one.
            const char* const content =
                "CREATE TABLE meshes(id INTEGER, data BLOB); INSERT INTO meshes VALUES(1, x'00ff');";
            ASSERT_EQ(sqlite3_exec(store, content, nullptr, nullptr, nullptr), SQLITE_OK);
            ASSERT_TRUE(std::filesystem::exists(sessionDirectory + "/ooc.db"));

            // Taken before the three creations, so a full release must bring the count back to
            // this number, and a refusal leaves it one higher.
            const int live = Node::liveCount();
            Node* first = Node::create();
            Group::create(true)->target.id = first->getId();
            // Last in its chunk of ids: a failed destroy ends the chunk.
            refusing = Node::create();
            refusing->failDestroy = c.failingDestroy;

            core->release();

            EXPECT_FALSE(std::filesystem::exists(sessionDirectory));
            EXPECT_EQ(Node::liveCount(), live + (c.failingDestroy ? 1 : 0));
            // Pushes buffered lines to disk, since the file is read back right after the session.
            common->flushLogFiles();
        });
        // Only the first time stamp is cut off below. A second error line would keep its own stamp
        // and fail the comparison, so this also checks that nothing else was logged as an error.
        std::string logged = readTextFile(logPath);
        // Lines begin with their time stamp.
        if (const std::size_t end = logged.find("] "); end != std::string::npos)
            logged.erase(0, end + 2);
        EXPECT_EQ(logged, c.errors);
        // The release gave up on this entity without freeing it, so the test has to.
        if (c.failingDestroy)
            delete refusing;
    }
}

} // namespace
} // namespace Halvo::Testing
