// Work done on behalf of a call, under the change gate: callbacks that call back into the interface,
// jobs that run job groups of their own, progress callbacks of saves and loads, the library's own
// threads, undo and host steps beside other threads' calls, and callbacks across two sessions. Each
// row runs its threads under a watchdog that names the waiting threads instead of hanging.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "common/Session.h"
#include "common/ThreadTestSupport.h"
#include "common/thread/WaitFor.h"
#include "interface/ReentrancyTestSupport.h"
#include "interface/SceneInterfaceSupport.h"
#include "support/InterfaceText.h"
#include "support/Watchdog.h"

namespace Halvo::Testing {
namespace {

using CoreI::CoreInterface;
using CoreI::PropertyType;

// Builds the exact text of the refusal, so a test can tell it from other failures. For entity 7 it
// starts with "entity 7 is being changed".
std::string beingChanged(unsigned entity)
{
    return "entity " + std::to_string(entity) + " is being changed: it cannot be deleted from a callback of its change";
}

// ---------------------------------------------------------------------------------------------------
// One thread: a callback fired inside a change asks for what would free the entity being changed.

enum class Event
{
    kBeforeChanged,
    kAfterChanged,
    kCustomAdded,
};

// What the callback asks for while the change is still running. Deleting the changed entity,
// resetting and loading would free the entity in use and must be refused. Deleting another entity
// and saving must go through. Undo depends on whether the history is on.
enum class Ask
{
    kDeleteIt,
    kReset,
    kLoad,
    kDeleteAnother,
    kSave,
    kUndo,
};

// One pairing of the event that fires the callback with the request made inside it. The name
// serves both as the trace and as the watchdog's label.
struct CallbackCase
{
    const char* name;
    Event event;
    Ask ask;
};

// Pairs three events with six requests, with undo off and on, which makes 36 sessions. In each
// one, the change must finish on a living entity whatever the callback asked for.
TEST(ReentrancyConcurrencyTest, ACallbackInsideAChangeNeverFreesTheEntityTheChangeUses)
{
    const CallbackCase cases[] = {
        {"before changed, delete it", Event::kBeforeChanged, Ask::kDeleteIt},
        {"before changed, reset", Event::kBeforeChanged, Ask::kReset},
        {"before changed, load", Event::kBeforeChanged, Ask::kLoad},
        {"before changed, delete another", Event::kBeforeChanged, Ask::kDeleteAnother},
        {"before changed, save", Event::kBeforeChanged, Ask::kSave},
        {"before changed, undo", Event::kBeforeChanged, Ask::kUndo},
        {"after changed, delete it", Event::kAfterChanged, Ask::kDeleteIt},
        {"after changed, reset", Event::kAfterChanged, Ask::kReset},
        {"after changed, load", Event::kAfterChanged, Ask::kLoad},
        {"after changed, delete another", Event::kAfterChanged, Ask::kDeleteAnother},
        {"after changed, save", Event::kAfterChanged, Ask::kSave},
        {"after changed, undo", Event::kAfterChanged, Ask::kUndo},
        {"custom added, delete it", Event::kCustomAdded, Ask::kDeleteIt},
        {"custom added, reset", Event::kCustomAdded, Ask::kReset},
        {"custom added, load", Event::kCustomAdded, Ask::kLoad},
        {"custom added, delete another", Event::kCustomAdded, Ask::kDeleteAnother},
        {"custom added, save", Event::kCustomAdded, Ask::kSave},
        {"custom added, undo", Event::kCustomAdded, Ask::kUndo},
    };
    for (const bool undo : {false, true}) {
        for (const CallbackCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (undo ? ", undo on" : ", undo off"));
            Watchdog row(c.name);
            row.start("host", [&] {
                withSceneSession([&](CoreInterface& core) {
                    const std::string file = sessionFile(core, "callback.hvo");
                    // Saved before the change starts, so the load request has a valid file and its
                    // refusal cannot come from a missing one.
                    core.save(file);
                    if (undo)
                        undoOn(core);
                    const unsigned node = core.createEntity(Node::kType);
                    const unsigned other = core.createEntity(Node::kType);
                    // Taken after both entities are created, so the change under test must add
                    // exactly one step to this count.
                    const std::uint64_t steps = core.getUndoStack().count;

                    // The sentinel works in two ways. If the callback does not fire, the
                    // comparison below fails with this text. Once the first run has stored its
                    // outcome, later runs return at once, so the request's result is not
                    // overwritten by events that a later undo may cause.
                    std::string raised = "not called";
                    Action action{[&] {
                        if (raised != "not called")
                            return;
                        raised = interfaceMessageOf([&] {
                            switch (c.ask) {
                            case Ask::kDeleteIt: core.deleteEntities(listOf(std::vector<unsigned>{node})); break;
                            case Ask::kReset: core.resetSession(); break;
                            case Ask::kLoad: core.load(file); break;
                            case Ask::kDeleteAnother: core.deleteEntities(listOf(std::vector<unsigned>{other})); break;
                            case Ask::kSave: core.save(sessionFile(core, "from-callback.hvo")); break;
                            case Ask::kUndo: core.undo(1); break;
                            }
                        });
                    }};
                    unsigned id = 0;
                    switch (c.event) {
                    case Event::kBeforeChanged:
                        // The interface takes a plain function and a data pointer, so the lambda
                        // captures nothing and reaches the request through the address of action.
                        // The callback is removed at the end of the body, before action goes out
                        // of scope.
                        id = core.addBeforeEntityPropertyChangedCallback(
                            [](void* data, const unsigned&, const CoreI::String&) { Action::run(data); }, &action);
                        core.setProperty(node, "Name", "changed");
                        break;
                    case Event::kAfterChanged:
                        id = core.addAfterEntityPropertyChangedCallback(
                            [](void* data, const unsigned&, const CoreI::String&, const int&) { Action::run(data); },
                            &action);
                        core.setProperty(node, "Name", "changed");
                        break;
                    case Event::kCustomAdded:
                        id = core.addAfterCustomPropertyAddedCallback(
                            [](void* data, const unsigned&, const CoreI::String&, const int&) { Action::run(data); },
                            &action);
                        core.addCustomProperty(node, "Tag", "x", PropertyType::STRING);
                        break;
                    }

                    // Picks the expected outcome by request. Undo is refused just when the history
                    // is on: for "before changed, undo" with undo off, the call raises nothing.
                    // Deleting another entity and saving fall through to no message in both modes.
                    const std::string refused = c.ask == Ask::kDeleteIt ? beingChanged(node)
                                                : c.ask == Ask::kReset  ? refusedInsideChange("resetSession")
                                                : c.ask == Ask::kLoad   ? refusedInsideChange("load")
                                                : c.ask == Ask::kUndo && undo ? refusedInsideChange("undo")
                                                                              : kNothingRaised;
                    EXPECT_EQ(raised, refused);
                    // Stops the row here if the entity is gone, because the checks below read it
                    // by id.
                    ASSERT_TRUE(core.entityExists(node));
                    if (c.event == Event::kCustomAdded) {
                        EXPECT_TRUE(core.hasCustomProperty(node, "Tag"));
                    } else {
                        EXPECT_EQ(text(core.getProperty(node, "Name")), "changed");
                    }
                    // The other entity disappears in one case alone: when the callback asked for
                    // its deletion.
                    EXPECT_EQ(core.entityExists(other), c.ask != Ask::kDeleteAnother);
                    if (undo) {
                        // One step, the callback's deletion inside it.
                        EXPECT_FALSE(core.hasRecordingStep());
                        // A deletion made inside the callback joins the step of the change instead
                        // of opening its own. One undo must therefore bring the other entity back
                        // as well as reverse the change.
                        EXPECT_EQ(core.getUndoStack().count, steps + 1);
                        core.undo(1);
                        EXPECT_TRUE(core.entityExists(other));
                        // The custom property event comes from adding Tag, and Name was not
                        // touched there, so the check of the restored name applies to the other
                        // two events.
                        if (c.event != Event::kCustomAdded) {
                            EXPECT_EQ(text(core.getProperty(node, "Name")), "");
                        }
                    }
                    // Each event has its own removal call, and the id is passed to the one that
                    // matches its registration.
                    switch (c.event) {
                    case Event::kBeforeChanged: core.removeBeforeEntityPropertyChangedCallback(id); break;
                    case Event::kAfterChanged: core.removeAfterEntityPropertyChangedCallback(id); break;
                    case Event::kCustomAdded: core.removeAfterCustomPropertyAddedCallback(id); break;
                    }
                });
            });
            row.join();
        }
    }
}

// A job that a callback of the change waits for deletes the entity being changed: refused as on the
// callback's own thread, whether the waiting thread or a pool thread runs it.
TEST(ReentrancyConcurrencyTest, AJobOfAChangesCallbackNeverDeletesTheEntityBeingChanged)
{
    // Four combinations: the job runs on the waiting thread or with workers available, and the
    // callback fires before or after the change. In each of them the job must be seen as part of
    // the change that waits for it, although it may run on a different thread.
    for (const bool onPool : {false, true}) {
        for (const bool before : {true, false}) {
            SCOPED_TRACE(std::string(before ? "before changed" : "after changed") +
                         (onPool ? ", on the pool" : ", on the waiting thread"));
            withSceneSession([&](CoreInterface& core) {
                // No workers: the waiting thread runs the job itself.
                core.setModuleProperty("Core", "ThreadCount", onPool ? "4" : "1");
                // State shared by the test, the callback and the job. It needs no lock: caller is
                // written before the change starts, the job writes ranOn and raised before
                // parallelFinish returns, and the test reads them after the watchdog has joined
                // the thread.
                struct Deletion
                {
                    CoreInterface* core = nullptr;
                    unsigned node = 0;
                    bool armed = true;
                    std::string raised = "not called";
                    std::thread::id caller;
                    std::thread::id ranOn;
                    void runGroup()
                    {
                        // Disarms on the first event, so a later change of any entity does not
                        // start a second group. The flag is cleared before the group starts, which
                        // also covers an event fired while the group runs.
                        if (!std::exchange(armed, false))
                            return;
                        void* group = core->parallelStart(false, "deletion", 1);
                        core->parallelAddJob(
                            group,
                            [](void* const& data) {
                                Deletion& deletion = *static_cast<Deletion*>(data);
                                deletion.ranOn = std::this_thread::get_id();
                                // The refusal is caught inside the job and kept as text, so
                                // parallelFinish ends normally and the change around it goes on.
                                deletion.raised = interfaceMessageOf([&] {
                                    deletion.core->deleteEntities(listOf(std::vector<unsigned>{deletion.node}));
                                });
                            },
                            this);
                        // Waits for the job inside the callback, and so inside the change. This is
                        // what makes the deletion dangerous: the change goes on using the entity
                        // after the job ends.
                        core->parallelFinish(group);
                    }
                } deletion;
                deletion.core = &core;
                deletion.node = core.createEntity(Node::kType);
                const unsigned id =
                    before ? core.addBeforeEntityPropertyChangedCallback(
                                 [](void* data, const unsigned&, const CoreI::String&) {
                                     static_cast<Deletion*>(data)->runGroup();
                                 },
                                 &deletion)
                           : core.addAfterEntityPropertyChangedCallback(
                                 [](void* data, const unsigned&, const CoreI::String&, const int&) {
                                     static_cast<Deletion*>(data)->runGroup();
                                 },
                                 &deletion);
                Watchdog row("a job deleting the entity being changed");
                row.start("host", [&] {
                    // Recorded on the thread that makes the change, which is also the one that
                    // runs the callback and waits in parallelFinish.
                    deletion.caller = std::this_thread::get_id();
                    core.setProperty(deletion.node, "Name", "changed");
                });
                row.join();
                if (before)
                    core.removeBeforeEntityPropertyChangedCallback(id);
                else
                    core.removeAfterEntityPropertyChangedCallback(id);
                // Leaves the same thread count behind in both variants.
                core.setModuleProperty("Core", "ThreadCount", "4");
                EXPECT_EQ(deletion.raised, beingChanged(deletion.node));
                // With workers present, either thread may run the job, so the thread is checked in
                // the variant without them.
                if (!onPool) {
                    EXPECT_EQ(deletion.ranOn, deletion.caller);
                }
                ASSERT_TRUE(core.entityExists(deletion.node));
                EXPECT_EQ(text(core.getProperty(deletion.node, "Name")), "changed");
            });
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Two threads: a change whose callback saves, beside resets or loads of the whole session.

TEST(ReentrancyConcurrencyTest, AChangeWhoseCallbackSavesStaysWholeBesideResetsAndLoads)
{
    // One thread creates and changes nodes, and each change saves from its callback, while the
    // other replaces the whole session over and over. A replacement must fall between whole calls,
    // not inside a change whose callback is still saving.
    for (const bool load : {false, true}) {
        SCOPED_TRACE(load ? "loads" : "resets");
        withSceneSession([&](CoreInterface& core) {
            const std::string file = sessionFile(core, "replaced.hvo");
            core.save(file);
            // A file apart from the one being loaded, so the saves do not overwrite what the loads
            // read.
            const std::string autosave = sessionFile(core, "autosave.hvo");
            Action save{[&] { core.save(autosave); }};
            const unsigned id = core.addAfterEntityPropertyChangedCallback(
                [](void* data, const unsigned&, const CoreI::String&, const int&) { Action::run(data); }, &save);
            std::atomic<bool> editing{true};
            Watchdog row(load ? "autosave beside loads" : "autosave beside resets");
            row.start("editor", [&] {
                // The result of each round is ignored on purpose, because a replacement between
                // createEntity and setProperty makes the second call raise. What counts is that
                // the thread gets through its 40 rounds.
                for (int round = 0; round < 40; ++round) {
                    Watchdog::step("create and change");
                    // The other thread may free the entity between the calls: that call raises.
                    interfaceMessageOf([&] {
                        const unsigned node = core.createEntity(Node::kType);
                        core.setProperty(node, "Name", "edited");
                    });
                }
                editing = false;
            });
            row.start("replacer", [&] {
                // Ends with the editor, or after 400 rounds if the editor is slower, so the thread
                // cannot run on without limit.
                for (int round = 0; round < 400 && editing; ++round) {
                    Watchdog::step(load ? "load" : "resetSession");
                    if (load)
                        core.load(file);
                    else
                        core.resetSession();
                }
            });
            row.join();
            core.removeAfterEntityPropertyChangedCallback(id);
            // With the callback removed, a fresh node must take a change and give it back, which
            // shows that the session still works after all the replacements.
            const unsigned node = core.createEntity(Node::kType);
            core.setProperty(node, "Name", "after");
            EXPECT_EQ(text(core.getProperty(node, "Name")), "after");
        });
    }
}

TEST(ReentrancyConcurrencyTest, CallbacksOfTwoThreadsThatSaveBothGoThrough)
{
    withSceneSession([](CoreInterface& core) {
        undoOn(core);
        struct Saver
        {
            CoreInterface* core;
            std::string file;
            static void run(void* data, const unsigned&, const CoreI::String&, const int&)
            {
                // Each thread saves to its own file, named by the thread's own context.
                Saver* saver = *static_cast<Saver**>(data);
                if (saver)
                    saver->core->save(saver->file);
            }
        };
        thread_local Saver* mine = nullptr;
        const unsigned id = core.addAfterEntityPropertyChangedCallback(&Saver::run, &mine);
        Watchdog row("two autosaving editors");
        for (int index = 0; index < 2; ++index) {
            row.start("editor " + std::to_string(index), [&core, index] {
                Saver saver{&core, sessionFile(core, "saver" + std::to_string(index) + ".hvo")};
                mine = &saver;
                const unsigned node = core.createEntity(Node::kType);
                for (int round = 0; round < 20; ++round) {
                    Watchdog::step("setProperty");
                    core.setProperty(node, "Count", std::to_string(round).c_str());
                }
                mine = nullptr;
            });
        }
        row.join();
        core.removeAfterEntityPropertyChangedCallback(id);
        for (int index = 0; index < 2; ++index)
            EXPECT_TRUE(core.entityExists(1));
        // Once both threads are joined, no step may be left open, and their changes must have
        // reached the history.
        EXPECT_FALSE(core.hasRecordingStep());
        EXPECT_GT(core.getUndoStack().count, 0u);
    });
}

// ---------------------------------------------------------------------------------------------------
// Jobs that wait for jobs of their own, and callbacks that wait for job groups, beside the work that
// closes the gate.

enum class Beside
{
    kEdits,
    kListings,
    kSaves,
};

struct BesideCase
{
    const char* name;
    Beside beside;
};

// Each row is one kind of work that closes the gate. The shared runner turns undo on for all of
// them, so the edits are recorded too.
constexpr BesideCase kBesides[] = {
    {"edits with undo on", Beside::kEdits},
    {"listings with undo on", Beside::kListings},
    {"saves", Beside::kSaves},
};

// Runs what closes the gate, on the thread, until told to stop (at most a bounded number of rounds).
void closeTheGateUntil(CoreInterface& core, Beside beside, const std::atomic<bool>& going)
{
    // The closer works on a node of its own, so its edits do not touch the entities that the
    // worker and its jobs change.
    const unsigned node = core.createEntity(Node::kType);
    const std::string file = sessionFile(core, "beside.hvo");
    for (int round = 0; round < 5000 && going; ++round) {
        switch (beside) {
        case Beside::kEdits:
            Watchdog::step("setProperty");
            // The remainder makes each value differ from the one before: rounds 6 and 7 write 6
            // and then 0. Writing a text that is already held would count as no change and put
            // less load on the gate.
            core.setProperty(node, "Count", std::to_string(round % 7).c_str());
            break;
        case Beside::kListings:
            Watchdog::step("getEntitiesByType");
            // The result is dropped; the call matters because it is the listing that runs beside
            // the worker.
            core.getEntitiesByType(Node::kType, false);
            break;
        case Beside::kSaves:
            Watchdog::step("save");
            core.save(file);
            break;
        }
    }
}

// What the inner jobs share. The interface and the node are set before the first job and stay as
// they are, while the counter is atomic because several pool threads may raise it at once.
struct Jobs
{
    CoreInterface* core;
    unsigned node;
    std::atomic<int> innerRuns{0};
};

// Makes a call that has to pass the gate, then counts itself. The count comes after the call, so a
// job whose call raises is missing from the total.
void innerJob(void* const& data)
{
    Jobs& jobs = *static_cast<Jobs*>(data);
    jobs.core->setProperty(jobs.node, "Count", "1");
    ++jobs.innerRuns;
}

// A job group of four jobs, waited for.
void runGroup(Jobs& jobs)
{
    // The third argument matches the four jobs added below, and parallelFinish returns once they
    // have run. Callers use this from inside an outer job or a callback, where the calling thread
    // is already part of running work.
    void* group = jobs.core->parallelStart(false, "inner", 4);
    for (int job = 0; job < 4; ++job)
        jobs.core->parallelAddJob(group, &innerJob, &jobs);
    jobs.core->parallelFinish(group);
}

// Each piece of work must run exactly this many groups, because the shared check expects 20 times
// 4, that is 80, inner jobs.
constexpr int kRounds = 20;

// Runs work(core, jobs) on one thread beside each kind of work that closes the gate, in a session with
// undo on, and expects the kRounds groups of four inner jobs that work runs to have run.
template <typename Work>
void besideWhatClosesTheGate(const std::string& row, Work&& work)
{
    // Every kind of closer gets a session of its own, so the jobs and the history of one row
    // cannot affect the next.
    for (const BesideCase& c : kBesides) {
        SCOPED_TRACE(c.name);
        withSceneSession([&](CoreInterface& core) {
            undoOn(core);
            Jobs jobs{&core, core.createEntity(Node::kType)};
            std::atomic<bool> going{true};
            Watchdog watchdog(row + " beside " + c.name);
            watchdog.start("worker", [&] {
                work(core, jobs);
                // Set after the work returns, so the closer stays active for the whole of it and
                // then stops after its current round.
                going = false;
            });
            watchdog.start("closer", [&] { closeTheGateUntil(core, c.beside, going); });
            watchdog.join();
            // Fewer than 80 means that an inner job was lost or raised; a wait that does not end
            // is caught earlier by the watchdog.
            EXPECT_EQ(jobs.innerRuns.load(), kRounds * 4);
        });
    }
}

// The outer job blocks in parallelFinish while its inner jobs need to pass the gate. If an inner
// job queued behind a closer that was itself waiting for the outer job, none of the three could
// move. The inner jobs must therefore count as work of the outer one.
TEST(ReentrancyConcurrencyTest, AJobThatRunsAGroupOfItsOwnNeverWaitsForItself)
{
    besideWhatClosesTheGate("nested job groups", [](CoreInterface& core, Jobs& jobs) {
        for (int round = 0; round < kRounds; ++round) {
            Watchdog::step("parallelFinish of the outer group");
            void* group = core.parallelStart(false, "outer", 1);
            core.parallelAddJob(group, [](void* const& data) { runGroup(*static_cast<Jobs*>(data)); }, &jobs);
            core.parallelFinish(group);
        }
    });
}

// The entity whose change's callback works with job groups, and the group it finishes.
struct Edited
{
    Jobs* jobs;
    unsigned entity;
    // Set while a group is waiting to be finished and null otherwise.
    void* group = nullptr;
};

// The same danger as with nested jobs, but here the waiting work is a change: its callback starts
// four jobs and waits for them while the change still holds its place at the gate.
TEST(ReentrancyConcurrencyTest, ACallbackThatWaitsForAJobGroupNeverWaitsForItself)
{
    besideWhatClosesTheGate("a callback's job group", [](CoreInterface& core, Jobs& jobs) {
        Edited edited{&jobs, core.createEntity(Node::kType)};
        const unsigned id = core.addAfterEntityPropertyChangedCallback(
            [](void* data, const unsigned& entity, const CoreI::String&, const int&) {
                const Edited& edited = *static_cast<Edited*>(data);
                // The callback hears changes of all entities, including those that the inner jobs
                // and the closer make on their own nodes. Without this test, an inner job's change
                // would start another group, and that one more in turn.
                if (entity == edited.entity)
                    runGroup(*edited.jobs);
            },
            &edited);
        for (int round = 0; round < kRounds; ++round) {
            Watchdog::step("setProperty with a job group in its callback");
            // The name differs in each round, so every call is a real change and fires the
            // callback once. Twenty rounds give the twenty groups that the runner expects.
            core.setProperty(edited.entity, "Name", std::to_string(round).c_str());
        }
        core.removeAfterEntityPropertyChangedCallback(id);
    });
}

// Here the jobs are added before the change begins, so they do not start out as part of it. They
// become something the change depends on once its callback finishes the group, and at that point
// they must be let through.
TEST(ReentrancyConcurrencyTest, ACallbackThatFinishesAGroupAddedBeforeItsCallNeverWaitsForItself)
{
    besideWhatClosesTheGate("a callback finishing an earlier group", [](CoreInterface& core, Jobs& jobs) {
        Edited edited{&jobs, core.createEntity(Node::kType)};
        const unsigned id = core.addAfterEntityPropertyChangedCallback(
            [](void* data, const unsigned& entity, const CoreI::String&, const int&) {
                Edited& edited = *static_cast<Edited*>(data);
                // The entity is compared first, so callbacks on other threads, which come from
                // changes of other nodes, do not read the group. The exchange clears the pointer
                // before the wait, which keeps the group from being finished twice.
                if (entity == edited.entity && edited.group)
                    edited.jobs->core->parallelFinish(std::exchange(edited.group, nullptr));
            },
            &edited);
        for (int round = 0; round < kRounds; ++round) {
            Watchdog::step("parallelAddJob");
            // Added with no call running: the jobs may wait at the gate before the call below.
            void* group = core.parallelStart(false, "earlier", 4);
            for (int job = 0; job < 4; ++job)
                core.parallelAddJob(group, &innerJob, &jobs);
            // Handed over on the same thread that makes the call below, just before it, so the
            // callback finds the group of the current round.
            edited.group = group;
            Watchdog::step("setProperty finishing the group in its callback");
            core.setProperty(edited.entity, "Name", std::to_string(round).c_str());
        }
        core.removeAfterEntityPropertyChangedCallback(id);
    });
}

// ---------------------------------------------------------------------------------------------------
// Progress callbacks of saves and loads: reads are served, changes refused while the save or load
// holds the session; none waits.

struct ProgressCalls
{
    // Tallies what progress callbacks saw and were told. Reports may arrive on more than one
    // thread, so the counters are atomic, and the mutex guards the list of messages.
    CoreInterface* core = nullptr;
    std::atomic<int> reads{0};
    // Reads that found fewer nodes than expected are counted apart and not treated as failures.
    std::atomic<int> readsShort{0};
    std::atomic<int> changesTried{0};
    std::atomic<int> changesRefused{0};
    std::atomic<int> changesOther{0};
    std::mutex mutex;
    std::vector<std::string> otherMessages;
    // The smallest number of nodes that makes a read count as complete. It is set before the
    // callback is registered.
    unsigned expected = 0;
    // Reports are ignored while this is false, which limits the tallies to the part of the test
    // that is of interest.
    std::atomic<bool> on{false};
};

// Tries one read, one change and three calls that need the whole session, all from inside a
// report. None of them may block, because the save or load that sent the report would then wait
// for its own callback.
void onProgress(void* data, const int&)
{
    ProgressCalls& calls = *static_cast<ProgressCalls*>(data);
    if (!calls.on)
        return;
    if (calls.core->getEntitiesByType(Node::kType, false).count >= calls.expected)
        ++calls.reads;
    else
        ++calls.readsShort;
    ++calls.changesTried;
    // The change has three outcomes. A refusal is counted, success leaves just the count of
    // attempts, and any other message is stored, which fails the test later.
    const std::string message = interfaceMessageOf([&] { calls.core->setModuleProperty("Scene", "Units", "2"); });
    if (message == kChangeRefused) {
        ++calls.changesRefused;
    } else if (message != kNothingRaised) {
        ++calls.changesOther;
        std::lock_guard<std::mutex> lock(calls.mutex);
        calls.otherMessages.push_back(message);
    }
    // What waits for the whole session would wait under the report's lock.
    const std::string file = text(calls.core->getTempDirectory()) + "/from-progress.hvo";
    // Save, load and reset must each be refused under their own name, as in "load is refused
    // inside a progress callback". A call that goes through is recorded too, since its result
    // differs from the expected refusal.
    for (const auto& [what, call] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"save", [&] { calls.core->save(file); }},
             {"load", [&] { calls.core->load(file); }},
             {"resetSession", [&] { calls.core->resetSession(); }},
         }) {
        const std::string refused = interfaceMessageOf(call);
        if (refused != what + " is refused inside a progress callback") {
            std::lock_guard<std::mutex> lock(calls.mutex);
            calls.otherMessages.push_back(refused);
        }
    }
}

// One thread saves and then loads a large session while its own progress callbacks call back in.
// The callback must be able to read, must be refused changes at some point, and must not bring
// either operation to a halt.
TEST(ReentrancyConcurrencyTest, ProgressCallbacksOfASaveAndALoadReadAndNeverWait)
{
    // More entities than a save writes on its own thread: the consumer and the pool take part.
    constexpr unsigned kEntities = 2000;
    for (const bool undo : {false, true}) {
        SCOPED_TRACE(undo ? "undo on" : "undo off");
        withSceneSession([&](CoreInterface& core) {
            if (undo)
                undoOn(core);
            // The nodes are created before the callback is registered, so their creation adds
            // nothing to the tallies.
            for (unsigned index = 0; index < kEntities; ++index)
                core.createEntity(Node::kType);
            core.setCurrentThreadAsProcessThread();
            ProgressCalls calls;
            calls.core = &core;
            calls.expected = kEntities;
            const unsigned id = core.addProgressChangedCallback(&onProgress, &calls);
            const std::string file = sessionFile(core, "progress.hvo");
            Watchdog row("progress callbacks of a save and a load");
            row.start("process thread", [&] {
                // The thread that is about to save and load takes the role of process thread over
                // from the one that set up the session.
                core.setCurrentThreadAsProcessThread();
                calls.on = true;
                Watchdog::step("save");
                core.save(file);
                Watchdog::step("load");
                core.load(file);
                calls.on = false;
            });
            row.join();
            core.removeProgressChangedCallback(id);
            // At least one report must have seen all 2000 nodes.
            EXPECT_GT(calls.reads.load(), 0);
            // Refused while the save or the load holds the session; reports outside it change it.
            EXPECT_GT(calls.changesRefused.load(), 0);
            EXPECT_EQ(calls.otherMessages, std::vector<std::string>{});
            // Loading replaces the content instead of adding to it: 2000 nodes, not 4000.
            EXPECT_EQ(core.getEntitiesByType(Node::kType, false).count, kEntities);
            // The session changes again once the save and the load are over.
            EXPECT_EQ(text(core.setModuleProperty("Scene", "Units", "2")), "2");
        });
    }
}

// The reports come from two sides here: the saves on the process thread and a progression that
// another thread steps by hand. The callback must get an answer to its read whichever thread
// brings it.
TEST(ReentrancyConcurrencyTest, AnotherThreadsProgressCallbackReadsWhileTheProcessThreadSaves)
{
    withSceneSession([](CoreInterface& core) {
        undoOn(core);
        for (int index = 0; index < 2000; ++index)
            core.createEntity(Node::kType);
        ProgressCalls calls;
        calls.core = &core;
        calls.expected = 2000;
        const unsigned id = core.addProgressChangedCallback(&onProgress, &calls);
        std::atomic<bool> saving{true};
        std::atomic<int> progressions{0};
        Watchdog row("a host progression beside saves");
        row.start("process thread", [&] {
            core.setCurrentThreadAsProcessThread();
            // At least four saves, and more until the other thread has stepped a whole progression
            // beside them and a callback has read, however late that thread starts; a bounded wait.
            const auto end = std::chrono::steady_clock::now() + kDeadline / 2;
            // Complete and short reads both count here, because the question is whether a read was
            // served at all beside the saves.
            const auto besideDone = [&] { return progressions > 0 && calls.reads + calls.readsShort > 0; };
            for (int round = 0; round < 4 || (!besideDone() && std::chrono::steady_clock::now() < end); ++round) {
                Watchdog::step("save");
                core.save(sessionFile(core, "progression.hvo"));
            }
            saving = false;
        });
        row.start("progression", [&] {
            // Switched on by the progression thread, so reports from saves made before it starts
            // are not tallied.
            calls.on = true;
            for (int round = 0; round < 200 && saving; ++round) {
                Watchdog::step("pushProgression and stepProgression");
                core.pushProgression(10, "host work");
                for (int stepIndex = 0; stepIndex < 10; ++stepIndex)
                    core.stepProgression(1);
                core.popProgression();
                // Counted after the pop, so the number covers whole progressions: one push of 10,
                // ten steps of 1 and the matching pop.
                ++progressions;
            }
        });
        row.join();
        EXPECT_GT(progressions.load(), 0);
        calls.on = false;
        core.removeProgressChangedCallback(id);
        EXPECT_GT(calls.reads.load() + calls.readsShort.load(), 0);
        EXPECT_EQ(calls.otherMessages, std::vector<std::string>{});
    });
}

// An undo holds the session while another thread's progress callback waits for a job, which waits
// for the undo: the undo's own reports queue behind that callback instead of waiting for it.
struct WaitingReport
{
    CoreInterface* core = nullptr;
    unsigned node = 0;
    void* group = nullptr;
    // Set by the reporter as it starts, while the process thread may report.
    std::atomic<std::thread::id> reporter{};
    // Lets the blocking part of the callback run once. The reporter arms it after its job is
    // waiting.
    std::atomic<bool> armed{false};
    // Two gates fix the order of the threads. This one opens when the undo holds the session, and
    // the reporter waits for it before adding its job. The next one opens when the reporter is
    // inside its callback, and the undo does not go on until then.
    Gate undoHolds;
    Gate inCallback;
    std::string finished = "not called";
    // The node's name once the job has run: the undo's, as the job waited for the whole undo.
    std::string nameAfterJobs;
    std::atomic<int> reports{0};
    // The number of reports at the moment the blocking callback ends. One means that no other
    // report ran while it waited.
    int reportsAtFinish = 0;
    std::atomic<int> jobsRun{0};

    static void onProgress(void* data, const int&)
    {
        WaitingReport& report = *static_cast<WaitingReport*>(data);
        ++report.reports;
        // The thread is compared first, so a report from the undo's thread does not use up the
        // armed flag. The exchange then keeps the reporter's later reports from waiting again.
        if (std::this_thread::get_id() != report.reporter || !report.armed.exchange(false))
            return;
        // Opened before the wait begins. The undo stands still until this gate opens, the job
        // waits for the undo, and parallelFinish waits for the job, so opening it later would
        // leave all three stuck.
        report.inCallback.open();
        Watchdog::step("parallelFinish in a progress callback");
        report.finished = interfaceMessageOf([&] { report.core->parallelFinish(report.group); });
        report.nameAfterJobs = text(report.core->getProperty(report.node, "Name"));
        report.reportsAtFinish = report.reports.load();
    }

    // Fired while the undo holds the session and its history.
    static void onEnteringUnsafeMode(void* data)
    {
        WaitingReport& report = *static_cast<WaitingReport*>(data);
        report.undoHolds.open();
        Watchdog::step("undo holding the session, waiting for the progress callback");
        HVO_REQUIRE(report.inCallback.wait());
    }
};

// Sets up a chain of waits on purpose: the callback waits for a job, the job for the undo, and the
// undo has reports of its own to deliver. If those reports waited for the running callback, the
// chain would close, so they have to line up behind it.
TEST(ReentrancyConcurrencyTest, AnUndosReportsQueueBehindAProgressCallbackWaitingForAJobTheUndoHolds)
{
    withSceneSession([](CoreInterface& core) {
        const unsigned node = core.createEntity(Node::kType);
        undoOn(core);
        const std::string before = text(core.getProperty(node, "Name"));
        // The one step that the undo will take back. It is made before the callbacks are
        // registered, so it does not trigger them.
        core.setProperty(node, "Name", "undone");
        WaitingReport report;
        report.core = &core;
        report.node = node;
        const unsigned progressId = core.addProgressChangedCallback(&WaitingReport::onProgress, &report);
        const unsigned unsafeId = core.addEnteringUnsafeModeCallback(&WaitingReport::onEnteringUnsafeMode, &report);
        Watchdog row("an undo's reports beside a progress callback waiting for a job");
        row.start("process thread", [&] {
            core.setCurrentThreadAsProcessThread();
            Watchdog::step("undo");
            core.undo(1);
        });
        row.start("reporter", [&] {
            // Recorded before anything else, so the callback can recognise this thread as soon as
            // it is armed.
            report.reporter = std::this_thread::get_id();
            HVO_REQUIRE(report.undoHolds.wait());
            // Added outside any callback: the job waits at the gate the undo holds, even calling nothing.
            report.group = core.parallelStart(false, "jobs", 1);
            core.parallelAddJob(
                report.group, [](void* const& data) { ++static_cast<WaitingReport*>(data)->jobsRun; }, &report);
            Watchdog::step("waiting for the job to block at the gate");
            // Starts the progression once a blocked wait is counted, so that the callback meets a
            // waiting job and not one that has yet to arrive.
            while (Common::blockedWaitCount() == 0)
                std::this_thread::yield();
            // Armed last, so that the next report from this thread is the one that waits.
            report.armed = true;
            Watchdog::step("pushProgression and stepProgression");
            core.pushProgression(2, "host work");
            core.stepProgression(1);
            core.stepProgression(1);
            core.popProgression();
        });
        row.join();
        core.removeEnteringUnsafeModeCallback(unsafeId);
        core.removeProgressChangedCallback(progressId);
        EXPECT_EQ(report.finished, kNothingRaised);
        EXPECT_EQ(report.jobsRun.load(), 1);
        EXPECT_EQ(report.nameAfterJobs, before);
        EXPECT_EQ(text(core.getProperty(node, "Name")), before);
        // The undo's reports waited in line for the callback, then came: more than the host's second.
        EXPECT_EQ(report.reportsAtFinish, 1);
        EXPECT_GT(report.reports.load(), 2);
    });
}

// A host progression outside any save or load lets its callback change the session. Such a change
// is applied but not recorded: it adds no step to the history and leaves none open for later calls
// to fall into.
TEST(ReentrancyConcurrencyTest, AChangeFromAProgressCallbackOpensNoStepAndLeavesNoneOpen)
{
    withSceneSession([](CoreInterface& core) {
        const unsigned node = core.createEntity(Node::kType);
        undoOn(core);
        struct Change
        {
            CoreInterface* core;
            unsigned node;
            int calls = 0;
            std::string raised;
        } change{&core, node, 0, {}};
        const unsigned id = core.addProgressChangedCallback(
            [](void* data, const int&) {
                Change& change = *static_cast<Change*>(data);
                ++change.calls;
                // Each report writes its own number to Count, so every write is a real change.
                // After the last report, Count must equal the number of calls, which shows that no
                // write was lost.
                change.raised = interfaceMessageOf(
                    [&] { change.core->setProperty(change.node, "Count", std::to_string(change.calls).c_str()); });
            },
            &change);
        // Taken before the progression starts and compared after it, so any step opened by the
        // callback would show.
        const std::uint64_t steps = core.getUndoStack().count;
        Watchdog row("a change from a host progression's callback");
        row.start("progression", [&] {
            core.pushProgression(4, "host work");
            for (int stepIndex = 0; stepIndex < 4; ++stepIndex)
                core.stepProgression(1);
            core.popProgression();
        });
        row.join();
        core.removeProgressChangedCallback(id);
        EXPECT_GT(change.calls, 0);
        EXPECT_EQ(change.raised, kNothingRaised);
        EXPECT_EQ(text(core.getProperty(node, "Count")), std::to_string(change.calls));
        EXPECT_FALSE(core.hasRecordingStep());
        EXPECT_EQ(core.getUndoStack().count, steps);
        // Nothing left open: a host's step and an undo go through.
        core.startUndoRedoStep("after", "");
        core.setProperty(node, "Name", "after");
        core.endUndoRedoStep(false);
        // Takes back the step the host has just closed, so the name is empty again. A step left
        // open by the callback would have got in the way of the start or of this undo.
        core.undo(1);
        EXPECT_EQ(text(core.getProperty(node, "Name")), "");
    });
}

// ---------------------------------------------------------------------------------------------------
// Undo, redo and host steps beside other threads' logged calls.

struct MoveCount
{
    // AfterUndoRedo on the thread that counts.
    static int& mine()
    {
        // One counter per thread. The callback runs on the thread that undoes or redoes, so the
        // mover can compare the count before and after its own call without hearing the moves of
        // others.
        thread_local int count = 0;
        return count;
    }
    static void heard(void*) { ++mine(); }
};

// An undo or redo beside a busy editor has two acceptable results: it raises, or it moves one step
// and announces it once. Returning without either would leave the host believing that something
// happened, and this is what silent counts.
TEST(ReentrancyConcurrencyTest, UndoAndRedoBesideLoggedCallsMoveOneStepOrRaise)
{
    for (const bool redo : {false, true}) {
        SCOPED_TRACE(redo ? "redo" : "undo");
        withSceneSession([&](CoreInterface& core) {
            // Made before the history starts: no undo takes them away.
            const unsigned edited = core.createEntity(Node::kType);
            const unsigned moved = core.createEntity(Node::kType);
            undoOn(core);
            const unsigned id = core.addAfterUndoRedoCallback(&MoveCount::heard, nullptr);
            std::atomic<bool> going{true};
            // A plain int is enough, because the mover alone writes it and the test reads it after
            // the join.
            int silent = 0;
            Watchdog row(redo ? "redo beside logged calls" : "undo beside logged calls");
            row.start("editor", [&] {
                for (int round = 0; round < 20000 && going; ++round) {
                    Watchdog::step("setProperty");
                    // The values run from 0 to 4 and round again, so neighbouring rounds differ
                    // and the editor keeps adding steps.
                    core.setProperty(edited, "Count", std::to_string(round % 5).c_str());
                }
            });
            row.start("mover", [&] {
                const unsigned node = moved;
                for (int round = 0; round < 60; ++round) {
                    Watchdog::step("setProperty");
                    core.setProperty(node, "Name", std::to_string(round).c_str());
                    Watchdog::step(redo ? "undo, then redo" : "undo");
                    const int before = MoveCount::mine();
                    const bool raised = interfaceMessageOf([&] { core.undo(1); }) != kNothingRaised;
                    // If the count was 3 before the call, it must be 4 now. Which step was taken
                    // back is left open, because the editor may have added one after the mover's
                    // change.
                    if (!raised && MoveCount::mine() != before + 1)
                        ++silent;
                    if (redo) {
                        // A new starting point, because the undo above may or may not have raised
                        // the counter.
                        const int undone = MoveCount::mine();
                        // Another thread's new step drops the redo side: then it raises.
                        const bool redoRaised = interfaceMessageOf([&] { core.redo(1); }) != kNothingRaised;
                        if (!redoRaised && MoveCount::mine() != undone + 1)
                            ++silent;
                    }
                }
                going = false;
            });
            row.join();
            core.removeAfterUndoRedoCallback(id);
            EXPECT_EQ(silent, 0);
        });
    }
}

// A host step must open even while automatic steps of other threads come and go, and each one has
// to appear in the history under its own name. A start that was silently dropped or merged into an
// editor's step would leave its name missing.
TEST(ReentrancyConcurrencyTest, HostStepsBesideLoggedCallsAreAllRecorded)
{
    withSceneSession([](CoreInterface& core) {
        const unsigned edited[] = {core.createEntity(Node::kType), core.createEntity(Node::kType)};
        const unsigned stepped = core.createEntity(Node::kType);
        undoOn(core);
        std::atomic<bool> going{true};
        constexpr int kSteps = 60;
        Watchdog row("host steps beside logged calls");
        // Two editors, so that another thread's automatic step is open most of the time.
        for (const unsigned node : edited) {
            // The node is captured by value, because the loop variable is gone by the time the
            // thread uses it.
            row.start("editor " + std::to_string(node), [&core, &going, node] {
                for (int round = 0; round < 20000 && going; ++round) {
                    Watchdog::step("setProperty");
                    core.setProperty(node, "Count", std::to_string(round % 5).c_str());
                }
            });
        }
        row.start("host steps", [&] {
            const unsigned node = stepped;
            for (int round = 0; round < kSteps; ++round) {
                Watchdog::step("startUndoRedoStep");
                // The names run from "host 0" to "host 59" and do not repeat, so each can be
                // looked up in the history on its own.
                core.startUndoRedoStep(("host " + std::to_string(round)).c_str(), "");
                EXPECT_TRUE(core.hasRecordingStep());
                // Gives the step a change to record, with a new name each round.
                core.setProperty(node, "Name", std::to_string(round).c_str());
                Watchdog::step("endUndoRedoStep");
                core.endUndoRedoStep(false);
            }
            going = false;
        });
        row.join();
        const CoreI::List<CoreI::String> stack = core.getUndoStack();
        int found = 0;
        for (int round = 0; round < kSteps; ++round) {
            const std::string name = "host " + std::to_string(round);
            for (std::uint64_t index = 0; index < stack.count; ++index) {
                if (text(stack.data[index]) == name) {
                    ++found;
                    // Stops at the first match, so a name adds at most one to the count. Sixty
                    // found therefore means that all sixty are present, and a duplicate cannot
                    // hide a missing one.
                    break;
                }
            }
        }
        EXPECT_EQ(found, kSteps);
    });
}

// A callback runs while its change has a step open, so undo, redo and a host step cannot be
// carried out there. They must raise immediately, since waiting for the step to close would mean
// waiting for the callback itself.
TEST(ReentrancyConcurrencyTest, UndoAndHostStepsFromInsideAChangeAreRefusedAtOnce)
{
    withSceneSession([](CoreInterface& core) {
        undoOn(core);
        const unsigned node = core.createEntity(Node::kType);
        std::vector<std::string> raised;
        Action action{[&] {
            // Later events return here, so the list keeps the three messages of the first event in
            // the order of the calls.
            if (!raised.empty())
                return;
            raised.push_back(interfaceMessageOf([&] { core.undo(1); }));
            raised.push_back(interfaceMessageOf([&] { core.redo(1); }));
            raised.push_back(interfaceMessageOf([&] { core.startUndoRedoStep("inside", ""); }));
        }};
        const unsigned id = core.addAfterEntityPropertyChangedCallback(
            [](void* data, const unsigned&, const CoreI::String&, const int&) { Action::run(data); }, &action);
        Watchdog row("undo from a callback");
        row.start("host", [&] { core.setProperty(node, "Name", "changed"); });
        row.join();
        core.removeAfterEntityPropertyChangedCallback(id);
        EXPECT_EQ(raised, (std::vector<std::string>{refusedInsideChange("undo"), refusedInsideChange("redo"),
                                                    refusedInsideChange("startUndoRedoStep")}));
        EXPECT_FALSE(core.hasRecordingStep());
        // Outside the callback, the same undo goes through and takes back the change, so the
        // refusals have not harmed the history.
        core.undo(1);
        EXPECT_EQ(text(core.getProperty(node, "Name")), "");
    });
}

// ---------------------------------------------------------------------------------------------------
// Two sessions whose callbacks call each other's session.

TEST(ReentrancyConcurrencyTest, TwoEditorsWhoseCallbacksReadAndSaveTheOtherSessionBothFinish)
{
    // Each editor changes its own session, and the callback of that change calls into the other
    // one. The two callbacks can end up waiting for each other, and the test demands that both
    // editors still finish.
    withSceneSession([](CoreInterface& first) {
        undoOn(first);
        CoreInterface second = CoreI::createCoreInterface();
        // The Scene module joined the first session only: the second one edits its core settings.
        undoOn(second);
        // The calls on the second interface bound this thread to its session, so the first session
        // is bound again before the test goes on.
        Common::bindSession(first.session());
        // A save waits for the other session's running call, whose callback may wait for this one's:
        // where that closes a circle, one of the waits is refused. Any other message is a fault.
        struct Crossing
        {
            // The session to call into, which is not the one whose change fires the callback.
            // There is one object per direction.
            CoreInterface* other;
            std::string file;
            // Filled by the callbacks of one editor and read after the join, so it needs no lock.
            std::vector<std::string> unexpected;
            static void run(void* data)
            {
                Crossing& crossing = *static_cast<Crossing*>(data);
                const std::string message = interfaceMessageOf([&] {
                    crossing.other->getVersion();
                    crossing.other->getUndoStack();
                    crossing.other->save(crossing.file);
                });
                // Two results are accepted: the calls went through, or a wait was refused because
                // it would close a circle. Other messages are kept and fail the test.
                if (message != kNothingRaised &&
                    message.find(" would close a circle of waiting threads (") == std::string::npos)
                    crossing.unexpected.push_back(message);
            }
        };
        Crossing toSecond{&second, sessionFile(first, "second.hvo"), {}};
        Crossing toFirst{&first, sessionFile(first, "first.hvo"), {}};
        const unsigned firstId = first.addAfterEntityPropertyChangedCallback(
            [](void* data, const unsigned&, const CoreI::String&, const int&) { Crossing::run(data); }, &toSecond);
        // The second session is changed through a module property, so its callback has a different
        // signature and is registered with a different call.
        const unsigned secondId = second.addAfterModulePropertyChangedCallback(
            [](void* data, const CoreI::String&, const CoreI::String&) { Crossing::run(data); }, &toFirst);
        // Both counts are taken before the editors start, so the difference at the end comes from
        // their calls.
        const std::uint64_t firstSteps = first.getUndoStack().count;
        const std::uint64_t secondSteps = second.getUndoStack().count;
        // Local to this test; it hides the constant of the same name used by the job group tests.
        constexpr int kRounds = 20;
        Watchdog row("crossing callbacks of two sessions");
        row.start("first editor", [&] {
            const unsigned node = first.createEntity(Node::kType);
            for (int round = 0; round < kRounds; ++round) {
                Watchdog::step("setProperty in the first session");
                // The values alternate between 1 and 2 and leave out 0, which a new node already
                // holds. Even the first round is therefore a real change with a step of its own.
                first.setProperty(node, "Count", std::to_string(round % 2 + 1).c_str());
            }
        });
        row.start("second editor", [&] {
            for (int round = 0; round < kRounds; ++round) {
                Watchdog::step("setModuleProperty in the second session");
                // Alternates from True in round 0 to False in round 19, so each call differs from
                // the one before it.
                second.setModuleProperty("Core", "InteractiveMode", round % 2 ? "False" : "True");
            }
        });
        row.join();
        first.removeAfterEntityPropertyChangedCallback(firstId);
        second.removeAfterModulePropertyChangedCallback(secondId);
        EXPECT_EQ(toSecond.unexpected, std::vector<std::string>{});
        EXPECT_EQ(toFirst.unexpected, std::vector<std::string>{});
        // Each call ended its own session's step: one more step per change (the node's creation too).
        EXPECT_EQ(first.getUndoStack().count, firstSteps + kRounds + 1);
        EXPECT_GE(second.getUndoStack().count, secondSteps);
        // The last calls went to the second session, so this thread is bound to the first again
        // before control returns to withSceneSession.
        Common::bindSession(first.session());
    });
}

} // namespace
} // namespace Halvo::Testing
