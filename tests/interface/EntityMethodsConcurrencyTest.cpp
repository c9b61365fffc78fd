// Threads of one session, each on its own entities, as an editor host runs them: creations, changes,
// deletions and listings beside undo steps, undo, redo and saves. The library must never read or free
// an entity that another thread's running call may be changing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "common/Exception.h"
#include "common/ThreadTestSupport.h"
#include "interface/SceneInterfaceSupport.h"
#include "support/RecordingModule.h"
#include "support/SessionThreads.h"
#include "support/TemporaryRoot.h"

namespace Halvo::Testing {
namespace {

using CoreI::CoreInterface;
using CoreI::String;

constexpr unsigned kNode = Node::kType;
constexpr unsigned kGroup = Group::kType;

// Lets a thread that works beside the editors act a few times spread over their work: each time once
// the editors have done another share of their rounds, or once they are all done.
class Pacer
{
public:
    Pacer(int totalRounds, int times) : totalRounds(totalRounds), times(times) {}

    void roundDone() { rounds.fetch_add(1); }
    void editorDone() { editorsDone.fetch_add(1); }
    // Waits for the next share; false once every share was given.
    bool next(int editors)
    {
        if (given == times)
            return false;
        ++given;
        while (rounds.load() < totalRounds * given / (times + 1) && editorsDone.load() < editors)
            std::this_thread::yield();
        return true;
    }

private:
    const int totalRounds;
    const int times;
    int given = 0;
    std::atomic<int> rounds{0};
    std::atomic<int> editorsDone{0};
};

// A session with the Scene module whose console leaves out the calls' INFO lines.
template <typename Body>
void withQuietSceneSession(Body body)
{
    withSceneSession([&body](CoreInterface& core) {
        core.removeConsoleVerbose(CoreI::Verbose::INFO);
        body(core);
    });
}

// Every listed entity exists and has a type, and the listings and the type counts agree.
void expectConsistentListings(CoreInterface& core)
{
    const std::vector<unsigned> all = vectorOf(core.getAllEntities());
    std::map<unsigned, unsigned> types;
    for (unsigned id : all) {
        EXPECT_TRUE(core.entityExists(id)) << id;
        ++types[core.getEntityType(id)];
    }
    const std::vector<unsigned> nodes = vectorOf(core.getEntitiesByType(kNode, false));
    EXPECT_EQ(nodes, all);
    unsigned counted = 0;
    const CoreI::List<CoreI::List<int>> stats = core.getTypeStats();
    for (std::uint64_t index = 0; index < stats.count; ++index) {
        const CoreI::List<int>& row = stats.data[index];
        ASSERT_EQ(row.count, 2u);
        EXPECT_EQ(types[static_cast<unsigned>(row.data[0])], static_cast<unsigned>(row.data[1]));
        counted += static_cast<unsigned>(row.data[1]);
    }
    EXPECT_EQ(counted, all.size());
}

TEST(EntityMethodsConcurrencyTest, ListingsWhileOtherThreadsCreateAndDeleteTheirOwn)
{
    withQuietSceneSession([](CoreInterface& core) {
        constexpr int kWriters = 6;
        constexpr int kListers = 2;
        std::atomic<int> writersLeft{kWriters};
        onThreads(core.session(), kWriters + kListers, [&](int index) {
            CoreInterface object = core;
            if (index < kWriters) {
                for (int round = 0; round < 300; ++round) {
                    const unsigned node = object.createEntity(round % 2 == 0 ? kNode : kGroup);
                    object.setProperty(node, "Name", "short-lived");
                    object.deleteEntities(listOf<unsigned>({node}));
                }
                writersLeft.fetch_sub(1);
                return;
            }
            while (writersLeft.load() > 0) {
                object.getAllEntities();
                object.getEntitiesByType(index % 2 == 0 ? kNode : kGroup, true);
                object.getTypeStats();
            }
        });
        EXPECT_TRUE(vectorOf(core.getAllEntities()).empty());
        expectConsistentListings(core);
    });
}

TEST(EntityMethodsConcurrencyTest, DeletingAnIdListedTwiceTouchesNoOtherThreadsEntity)
{
    withQuietSceneSession([](CoreInterface& core) {
        constexpr int kThreads = 8;
        std::atomic<int> lost{0};
        onThreads(core.session(), kThreads, [&](int index) {
            CoreInterface object = core;
            for (int round = 0; round < 300; ++round) {
                const unsigned mine = object.createEntity(kNode);
                if (index % 2 == 0) {
                    object.deleteEntities(listOf<unsigned>({mine, mine, mine}));
                    continue;
                }
                // Another thread's second look-up may find this id reused by it.
                if (!object.entityExists(mine) || std::string(object.getProperty(mine, "Name").c_str()) != "")
                    lost.fetch_add(1);
                object.deleteEntities(listOf<unsigned>({mine}));
            }
        });
        EXPECT_EQ(lost.load(), 0);
        EXPECT_TRUE(vectorOf(core.getAllEntities()).empty());
    });
}

struct HeldChange
{
    std::shared_future<void> stepEnd;
    // Set once stepEnd is there to wait on.
    std::atomic<bool> endAsked{false};
    std::atomic<bool> held{false};
    std::promise<void> reached;
};

// Holds the first change of the entity's name until the end of the step has been asked for and has
// had a fair chance to run: a closing step must wait for the call, not read the entity under it.
void holdNameChange(void* data, const unsigned&, const String& property)
{
    auto* hold = static_cast<HeldChange*>(data);
    if (std::string(property.c_str()) != "Name" || hold->held.exchange(true))
        return;
    hold->reached.set_value();
    while (!hold->endAsked.load(std::memory_order_acquire))
        std::this_thread::yield();
    const std::shared_future<void> stepEnd = hold->stepEnd;
    stepEnd.wait_for(std::chrono::milliseconds(200));
}

TEST(EntityMethodsConcurrencyTest, AStepEndsOnlyOnceTheCallsChangingItsEntitiesHaveLeft)
{
    withQuietSceneSession([](CoreInterface& core) {
        core.toggleUndoRedo();
        core.startUndoRedoStep("host step", "");
        // Another thread creates its node inside the host's step, then renames it; the rename is held
        // before the new name is stored.
        CoreInterface other = core;
        const unsigned node = std::async(std::launch::async, [&] { return other.createEntity(kNode); }).get();
        HeldChange hold;
        std::future<void> reached = hold.reached.get_future();
        other.addBeforeEntityPropertyChangedCallback(&holdNameChange, &hold);
        std::future<void> rename =
            std::async(std::launch::async, [&] { other.setProperty(node, "Name", "renamed"); });
        ASSERT_EQ(reached.wait_for(kDeadline), std::future_status::ready);
        hold.stepEnd = std::async(std::launch::async, [&] { other.endUndoRedoStep(false); }).share();
        hold.endAsked.store(true, std::memory_order_release);
        rename.get();
        hold.stepEnd.get();

        // The step's state holds the node as the step left it: created and renamed.
        EXPECT_EQ(vectorOf(core.getUndoStack()).size(), 1u);
        core.undo(1);
        EXPECT_FALSE(core.entityExists(node));
        core.redo(1);
        ASSERT_TRUE(core.entityExists(node));
        EXPECT_EQ(std::string(core.getProperty(node, "Name").c_str()), "renamed");
    });
}

TEST(EntityMethodsConcurrencyTest, AStepThatLooksEmptyEndsOnlyOnceTheCallsThatJoinedItHaveLeft)
{
    withQuietSceneSession([](CoreInterface& core) {
        const unsigned kept = core.createEntity(kNode);
        const unsigned doomed = core.createEntity(kNode);
        core.toggleUndoRedo();

        // The first deletion opens the automatic step and fails before it records anything, once the
        // second has joined the step; the second is held before it records anything, until the
        // first's call has ended or had a fair chance to.
        std::promise<void> inside;
        std::promise<void> joined;
        std::shared_future<void> openerDone;
        std::atomic<int> calls{0};
        RecordingModule holder("Holder");
        holder.during = [&](const std::string& hook) {
            if (hook != "beforeDeleteEntities")
                return;
            if (calls.fetch_add(1) == 0) {
                inside.set_value();
                joined.get_future().wait_for(kDeadline);
                throw ExceptionCore("deletion refused", "", "", 0);
            }
            joined.set_value();
            openerDone.wait_for(std::chrono::milliseconds(200));
        };
        holder.load();
        CoreInterface other = core;
        std::future<void> opened = inside.get_future();
        openerDone = std::async(std::launch::async, [&] {
                         EXPECT_NE(interfaceMessageOf([&] { other.deleteEntities(listOf<unsigned>({kept})); }),
                                   "<nothing raised>");
                     }).share();
        EXPECT_EQ(opened.wait_for(kDeadline), std::future_status::ready);
        std::async(std::launch::async, [&] { other.deleteEntities(listOf<unsigned>({doomed})); }).get();
        openerDone.get();
        holder.unload();

        // The step holds the deletion that joined it.
        EXPECT_TRUE(core.entityExists(kept));
        EXPECT_EQ(vectorOf(core.getUndoStack()).size(), 1u);
        core.undo(1);
        EXPECT_TRUE(core.entityExists(doomed));
    });
}

TEST(EntityMethodsConcurrencyTest, EditorsCreateChangeAndDeleteTheirOwnInAutomaticStepsBesideSaves)
{
    withQuietSceneSession([](CoreInterface& core) {
        core.toggleUndoRedo();
        const std::string file = temporaryRoot() / "editors.hvo";
        constexpr int kEditors = 8;
        constexpr int kRounds = 24;
        Pacer pacer(kEditors * kRounds, 4);
        onThreads(core.session(), kEditors + 1, [&](int index) {
            CoreInterface object = core;
            if (index == kEditors) {
                // Each save writes the entities of every thread.
                while (pacer.next(kEditors))
                    object.save(String(file));
                return;
            }
            // Every call opens or joins an automatic step; each step's end writes what it created or
            // modified while the other editors go on.
            std::vector<unsigned> mine;
            for (int round = 0; round < kRounds; ++round) {
                mine.push_back(object.createEntity(round % 3 == 0 ? kGroup : kNode));
                object.setProperty(mine.back(), "Name", String("n" + std::to_string(round)));
                object.setProperty(mine.back(), "Count", String(std::to_string(round)));
                if (round % 4 == 3) {
                    object.deleteEntities(listOf<unsigned>({mine.front(), mine.front()}));
                    mine.erase(mine.begin());
                }
                object.getAllEntities();
                object.getEntitiesByType(kGroup, false);
                pacer.roundDone();
            }
            for (unsigned id : mine)
                EXPECT_TRUE(object.entityExists(id)) << id;
            pacer.editorDone();
        });
        expectConsistentListings(core);
        EXPECT_EQ(vectorOf(core.getAllEntities()).size(), static_cast<std::size_t>(kEditors * (kRounds - kRounds / 4)));
        // The history is whole: everything undone leaves the empty session, everything redone the
        // session as the editors left it.
        const std::vector<unsigned> before = vectorOf(core.getAllEntities());
        const std::size_t steps = vectorOf(core.getUndoStack()).size();
        core.undo(static_cast<unsigned>(steps));
        EXPECT_TRUE(vectorOf(core.getAllEntities()).empty());
        core.redo(static_cast<unsigned>(steps));
        EXPECT_EQ(vectorOf(core.getAllEntities()), before);
        expectConsistentListings(core);
        core.save(String(file));
        core.load(String(file));
        EXPECT_EQ(vectorOf(core.getAllEntities()).size(), before.size());
    });
}

TEST(EntityMethodsConcurrencyTest, EditorsChangeTheirOwnBesideUndoRedoAndSaves)
{
    withQuietSceneSession([](CoreInterface& core) {
        constexpr int kEditors = 8;
        constexpr int kPerEditor = 16;
        // Made before the history starts: undo never takes them away, so each keeps its owner.
        std::vector<std::vector<unsigned>> owned(kEditors);
        for (std::vector<unsigned>& ids : owned) {
            for (int i = 0; i < kPerEditor; ++i)
                ids.push_back(core.createEntity(i % 2 == 0 ? kNode : kGroup));
        }
        core.toggleUndoRedo();
        const std::string file = temporaryRoot() / "history.hvo";
        constexpr int kRounds = 20;
        Pacer pacer(kEditors * kRounds, 12);
        std::atomic<int> faults{0};
        onThreads(core.session(), kEditors + 1, [&](int index) {
            CoreInterface object = core;
            if (index == kEditors) {
                // Undo and redo change the entities of every thread, as the host asked.
                for (int round = 0; pacer.next(kEditors); ++round) {
                    try {
                        if (round % 3 == 0)
                            object.save(String(file));
                        else if (round % 3 == 1)
                            object.undo(1);
                        else
                            object.redo(1);
                    } catch (const CoreI::Exception& error) {
                        const std::string message = error.message.c_str();
                        if (message != "can't undo : empty stack" && message != "can't redo : empty stack")
                            faults.fetch_add(1);
                    }
                }
                return;
            }
            const std::vector<unsigned>& ids = owned[static_cast<std::size_t>(index)];
            for (int round = 0; round < kRounds; ++round) {
                const unsigned id = ids[static_cast<std::size_t>(round) % ids.size()];
                object.setProperty(id, "Name", String("r" + std::to_string(round)));
                object.setProperty(id, "Count", String(std::to_string(round)));
                object.getAllEntities();
                pacer.roundDone();
            }
            pacer.editorDone();
        });
        EXPECT_EQ(faults.load(), 0);
        expectConsistentListings(core);
        EXPECT_EQ(vectorOf(core.getAllEntities()).size(), static_cast<std::size_t>(kEditors * kPerEditor));
        core.load(String(file));
        EXPECT_EQ(vectorOf(core.getAllEntities()).size(), static_cast<std::size_t>(kEditors * kPerEditor));
    });
}

} // namespace
} // namespace Halvo::Testing
