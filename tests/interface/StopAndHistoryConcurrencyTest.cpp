// Stop requests and the undo history under calls that come back in: a stop that lands in a step
// opened inside a callback, a stop decided once per call, a stopped host step that other threads'
// calls joined, and the jobs of an undo or redo that read the history or change entities. Each row
// runs its threads under a watchdog that names the waiting threads instead of hanging.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "common/Session.h"
#include "common/ThreadTestSupport.h"
#include "common/thread/WaitFor.h"
#include "core/session/HalvoCore.h"
#include "core/undo/UndoRedoManager.h"
#include "interface/ReentrancyTestSupport.h"
#include "interface/SceneInterfaceSupport.h"
#include "support/InterfaceText.h"
#include "support/Watchdog.h"

namespace Halvo::Testing {
namespace {

using CoreI::CoreInterface;

std::string stopped(const std::string& step)
{
    return step + " execution has been stopped.";
}

// What stopOrMessageOf gives for a stop of the step.
std::string interrupted(const std::string& step)
{
    return "interrupted: " + stopped(step);
}

bool isStop(const std::string& message)
{
    const std::string tail = " execution has been stopped.";
    return message.size() > tail.size() && message.compare(message.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs body on a new thread of its own under a watchdog: a history that waits for ever fails the row.
template <typename Body>
void onAnotherThread(const std::string& row, Body&& body)
{
    Watchdog watchdog(row);
    watchdog.start("another thread", std::forward<Body>(body));
    watchdog.join();
}

// The history works on, from a thread that did not take part: a host step records and undo moves.
void expectWorkingHistory(CoreInterface& core, unsigned node)
{
    EXPECT_FALSE(core.hasRecordingStep());
    onAnotherThread("the history afterwards", [&] {
        Watchdog::step("a host step");
        core.startUndoRedoStep("afterwards", "");
        EXPECT_TRUE(core.hasRecordingStep());
        EXPECT_EQ(interfaceMessageOf([&] { core.setProperty(node, "Name", "afterwards"); }), kNothingRaised);
        core.endUndoRedoStep(false);
        EXPECT_EQ(textsIn(core.getUndoStack()).front(), "afterwards");
        Watchdog::step("undo");
        core.undo(1);
    });
    EXPECT_NE(text(core.getProperty(node, "Name")), "afterwards");
    EXPECT_FALSE(core.hasRecordingStep());
}

// ---------------------------------------------------------------------------------------------------
// A step opened inside a callback: UndoRedoStackChanged fires once the outer call's step was
// committed, while that call still stands, and a change made there opens a step of its own.

struct Nested
{
    CoreInterface* core;
    // What the nested call changes.
    unsigned entity;
    // The next UndoRedoStackChanged on this thread makes the nested change.
    bool armed = false;
    // The nested change's own callback asks for the stop, once.
    bool stopInside = false;
    std::string raised = "not called";

    static void onStackChanged(void* data)
    {
        Nested& nested = *static_cast<Nested*>(data);
        if (!nested.armed)
            return;
        nested.armed = false;
        nested.raised = interfaceMessageOf([&] { nested.core->setProperty(nested.entity, "Count", "5"); });
    }
    static void onChanged(void* data, const unsigned& entity, const CoreI::String&, const int&)
    {
        Nested& nested = *static_cast<Nested*>(data);
        if (nested.stopInside && entity == nested.entity) {
            nested.stopInside = false;
            nested.core->stopProcess();
        }
    }
};

// The outer call changes outer; its UndoRedoStackChanged callback changes nested.entity and is stopped.
// The callbacks are registered for the call only.
void stopInANestedStep(CoreInterface& core, Nested& nested, unsigned outer)
{
    const std::vector<std::string> before = textsIn(core.getUndoStack());
    const std::string count = text(core.getProperty(nested.entity, "Count"));
    const unsigned stackId = core.addUndoRedoStackChangedCallback(&Nested::onStackChanged, &nested);
    const unsigned changedId = core.addAfterEntityPropertyChangedCallback(&Nested::onChanged, &nested);
    Watchdog row("a stop in a step opened inside a callback");
    row.start("host", [&] {
        nested.armed = true;
        nested.stopInside = true;
        Watchdog::step("setProperty");
        EXPECT_EQ(interfaceMessageOf([&] { core.setProperty(outer, "Name", "outer"); }), kNothingRaised);
    });
    row.join();
    core.removeUndoRedoStackChangedCallback(stackId);
    core.removeAfterEntityPropertyChangedCallback(changedId);
    // The nested call raised, its step was rolled back and the request went with it; the outer
    // call, whose check came first, kept its change and its step.
    EXPECT_EQ(nested.raised, stopped("setProperty"));
    EXPECT_EQ(text(core.getProperty(nested.entity, "Count")), count);
    EXPECT_EQ(text(core.getProperty(outer, "Name")), "outer");
    EXPECT_FALSE(core.hasRecordingStep());
    std::vector<std::string> expected = {"setProperty"};
    expected.insert(expected.end(), before.begin(), before.end());
    EXPECT_EQ(textsIn(core.getUndoStack()), expected);
}

TEST(StopAndHistoryConcurrencyTest, AStopInAStepOpenedInsideACallbackEndsItAndStopsItsCall)
{
    withSceneSession([](CoreInterface& core) {
        const unsigned outer = core.createEntity(Node::kType);
        Nested nested{&core, core.createEntity(Node::kType)};
        undoOn(core);
        stopInANestedStep(core, nested, outer);
        // The request was spent by the step it stopped: the next call goes through.
        EXPECT_EQ(interfaceMessageOf([&] { core.setProperty(outer, "Count", "3"); }), kNothingRaised);
        EXPECT_EQ(text(core.getProperty(outer, "Count")), "3");
        expectWorkingHistory(core, outer);
    });
}

TEST(StopAndHistoryConcurrencyTest, AStopInAnotherSessionsStepOpenedInsideACallbackEndsIt)
{
    withSceneSession([](CoreInterface& first) {
        const unsigned node = first.createEntity(Node::kType);
        undoOn(first);
        CoreInterface second = CoreI::createCoreInterface();
        undoOn(second);
        Common::bindSession(first.session());
        struct Crossing
        {
            CoreInterface* second;
            bool stopInside = true;
            std::string raised = "not called";
        } crossing{&second};
        const unsigned firstId = first.addAfterEntityPropertyChangedCallback(
            [](void* data, const unsigned&, const CoreI::String&, const int&) {
                Crossing& crossing = *static_cast<Crossing*>(data);
                crossing.raised = interfaceMessageOf(
                    [&] { crossing.second->setModuleProperty("Core", "InteractiveMode", "True"); });
            },
            &crossing);
        const unsigned secondId = second.addAfterModulePropertyChangedCallback(
            [](void* data, const CoreI::String&, const CoreI::String&) {
                Crossing& crossing = *static_cast<Crossing*>(data);
                if (std::exchange(crossing.stopInside, false))
                    crossing.second->stopProcess();
            },
            &crossing);
        const std::uint64_t steps = first.getUndoStack().count;
        onAnotherThread("a stop in the other session's step", [&] {
            Watchdog::step("setProperty in the first session");
            EXPECT_EQ(interfaceMessageOf([&] { first.setProperty(node, "Name", "crossed"); }), kNothingRaised);
        });
        first.removeAfterEntityPropertyChangedCallback(firstId);
        second.removeAfterModulePropertyChangedCallback(secondId);
        EXPECT_EQ(crossing.raised, stopped("setModuleProperty"));
        EXPECT_FALSE(second.hasRecordingStep());
        EXPECT_EQ(text(first.getProperty(node, "Name")), "crossed");
        EXPECT_EQ(first.getUndoStack().count, steps + 1);
        // The second session's history works on: its next step records and undo moves.
        onAnotherThread("the other session afterwards", [&] {
            second.startUndoRedoStep("afterwards", "");
            EXPECT_TRUE(second.hasRecordingStep());
            second.setModuleProperty("Core", "InteractiveMode", "False");
            second.endUndoRedoStep(false);
            EXPECT_EQ(textsIn(second.getUndoStack()).front(), "afterwards");
            second.undo(1);
        });
        EXPECT_FALSE(second.hasRecordingStep());
        Common::bindSession(first.session());
    });
}

TEST(StopAndHistoryConcurrencyTest, TheHistoryComesBackAfterANestedStopByToggleClearOrReset)
{
    enum class Recovery
    {
        kToggle,
        kClear,
        kReset,
    };
    const struct
    {
        const char* name;
        Recovery recovery;
    } cases[] = {
        {"toggleUndoRedo twice", Recovery::kToggle},
        {"clearUndoRedo", Recovery::kClear},
        {"resetSession", Recovery::kReset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        withSceneSession([&](CoreInterface& core) {
            const unsigned outer = core.createEntity(Node::kType);
            Nested nested{&core, core.createEntity(Node::kType)};
            undoOn(core);
            stopInANestedStep(core, nested, outer);
            onAnotherThread(c.name, [&] {
                switch (c.recovery) {
                case Recovery::kToggle:
                    core.toggleUndoRedo();
                    EXPECT_FALSE(core.hasRecordingStep());
                    core.toggleUndoRedo();
                    break;
                case Recovery::kClear: core.clearUndoRedo(); break;
                case Recovery::kReset: core.resetSession(); break;
                }
            });
            EXPECT_EQ(core.getUndoStack().count, 0u);
            const unsigned node = c.recovery == Recovery::kReset ? core.createEntity(Node::kType) : outer;
            if (text(core.getModuleProperty("Core", "EnableUndoRedo")) != "True")
                undoOn(core);
            expectWorkingHistory(core, node);
        });
    }
}

TEST(StopAndHistoryConcurrencyTest, AHostsOwnOpenStepOutlivesAClearUntilItsEnd)
{
    withSceneSession([](CoreInterface& core) {
        const unsigned node = core.createEntity(Node::kType);
        undoOn(core);
        core.setProperty(node, "Name", "first");
        core.startUndoRedoStep("host", "");
        core.setProperty(node, "Name", "second");
        onAnotherThread("clear beside a host's step", [&] { core.clearUndoRedo(); });
        EXPECT_TRUE(core.hasRecordingStep());
        core.endUndoRedoStep(false);
        EXPECT_FALSE(core.hasRecordingStep());
        EXPECT_EQ(core.getUndoStack().count, 0u);
        expectWorkingHistory(core, node);
    });
}

// Callbacks of UndoRedoStackChanged that make an entity beside two editors, a thread cycling save,
// undo, redo and a host step, and a thread asking for stops all along.
TEST(StopAndHistoryConcurrencyTest, StopsFromAnotherThreadNeverLeaveAStepOpen)
{
    withSceneSession([](CoreInterface& core) {
        const unsigned edited[] = {core.createEntity(Node::kType), core.createEntity(Node::kType)};
        const unsigned cycled = core.createEntity(Node::kType);
        undoOn(core);
        struct Calls
        {
            CoreInterface* core;
            std::mutex mutex;
            std::vector<std::string> unexpected;
            void note(const std::string& message)
            {
                if (message == kNothingRaised || isStop(message) || message == "can't undo : empty stack" ||
                    message == "can't redo : empty stack")
                    return;
                std::lock_guard<std::mutex> lock(mutex);
                unexpected.push_back(message);
            }
        } calls{&core, {}, {}};
        const unsigned stackId = core.addUndoRedoStackChangedCallback(
            [](void* data) {
                // Its own step's UndoRedoStackChanged would call it again.
                thread_local bool inside = false;
                if (inside)
                    return;
                inside = true;
                Calls& calls = *static_cast<Calls*>(data);
                calls.note(interfaceMessageOf([&] { calls.core->createEntity(Node::kType); }));
                inside = false;
            },
            &calls);
        std::atomic<bool> going{true};
        Watchdog row("stops beside nested steps");
        for (const unsigned node : edited) {
            row.start("editor " + std::to_string(node), [&core, &calls, &going, node] {
                for (int round = 0; round < 20000 && going; ++round) {
                    Watchdog::step("setProperty");
                    calls.note(
                        interfaceMessageOf([&] { core.setProperty(node, "Count", std::to_string(round % 5).c_str()); }));
                }
            });
        }
        row.start("stopper", [&] {
            for (int round = 0; round < 200000 && going; ++round) {
                Watchdog::step("stopProcess");
                core.stopProcess();
                std::this_thread::yield();
            }
        });
        row.start("cycler", [&] {
            const std::string file = sessionFile(core, "cycled.hvo");
            for (int round = 0; round < 40; ++round) {
                Watchdog::step("save");
                calls.note(interfaceMessageOf([&] { core.save(file); }));
                Watchdog::step("undo");
                calls.note(interfaceMessageOf([&] { core.undo(1); }));
                Watchdog::step("redo");
                calls.note(interfaceMessageOf([&] { core.redo(1); }));
                Watchdog::step("a host step");
                calls.note(interfaceMessageOf([&] {
                    core.startUndoRedoStep("cycle", "");
                    core.setProperty(cycled, "Name", std::to_string(round).c_str());
                }));
                calls.note(interfaceMessageOf([&] { core.endUndoRedoStep(false); }));
            }
            going = false;
        });
        row.join();
        core.removeUndoRedoStackChangedCallback(stackId);
        EXPECT_EQ(calls.unexpected, std::vector<std::string>{});
        // Nothing left open; a request left over goes with the next step's start.
        expectWorkingHistory(core, cycled);
    });
}

// ---------------------------------------------------------------------------------------------------
// A stop is decided once per call.

std::atomic<CoreInterface*> lateStopper{nullptr};

// Asks for a stop once, after a call's own stop check let it go on.
void stopLate()
{
    if (CoreInterface* core = lateStopper.exchange(nullptr))
        core->stopProcess();
}

TEST(StopAndHistoryConcurrencyTest, AStopAfterACallsCheckLeavesTheCallsChange)
{
    for (const bool hostStep : {false, true}) {
        SCOPED_TRACE(hostStep ? "in a host's step" : "in the call's own step");
        withSceneSession([&](CoreInterface& core) {
            const unsigned node = core.createEntity(Node::kType);
            undoOn(core);
            const std::uint64_t steps = core.getUndoStack().count;
            Watchdog row("a stop after the check");
            row.start("host", [&] {
                if (hostStep)
                    core.startUndoRedoStep("script", "");
                Core::UndoRedoManager::setStopCheckedHook(&stopLate);
                lateStopper = &core;
                EXPECT_EQ(interfaceMessageOf([&] { core.setProperty(node, "Name", "kept"); }), kNothingRaised);
                Core::UndoRedoManager::setStopCheckedHook(nullptr);
                EXPECT_EQ(lateStopper.load(), nullptr);
                if (hostStep)
                    core.endUndoRedoStep(false);
            });
            row.join();
            EXPECT_EQ(text(core.getProperty(node, "Name")), "kept");
            EXPECT_FALSE(core.hasRecordingStep());
            EXPECT_EQ(core.getUndoStack().count, steps + 1);
            EXPECT_EQ(textsIn(core.getUndoStack()).front(), hostStep ? "script" : "setProperty");
            // Only an undo takes the change back.
            core.undo(1);
            EXPECT_EQ(text(core.getProperty(node, "Name")), "");
        });
    }
}

TEST(StopAndHistoryConcurrencyTest, AStoppedHostStepKeepsWhatOtherThreadsCallsRecordedInIt)
{
    withSceneSession([](CoreInterface& core) {
        const unsigned mine = core.createEntity(Node::kType);
        const unsigned theirs = core.createEntity(Node::kType);
        const unsigned made = core.createEntity(Node::kType);
        undoOn(core);
        core.setProperty(mine, "Name", "before");
        const std::vector<std::string> before = textsIn(core.getUndoStack());
        const std::string count = text(core.getProperty(mine, "Count"));
        Gate opened;
        Gate joined;
        std::atomic<bool> ended{false};
        std::string raised;
        std::string endRaised;
        std::string theirsRaised;
        unsigned created = 0;
        Watchdog row("a stopped host step that another thread joined");
        row.start("host", [&] {
            Watchdog::step("startUndoRedoStep");
            core.startUndoRedoStep("script", "");
            core.setProperty(mine, "Name", "mine");
            opened.open();
            HVO_REQUIRE(joined.wait());
            core.stopProcess();
            raised = interfaceMessageOf([&] { core.setProperty(mine, "Count", "2"); });
            Watchdog::step("endUndoRedoStep");
            endRaised = stopOrMessageOf([&] { core.endUndoRedoStep(false); });
            ended = true;
        });
        row.start("joiner", [&] {
            HVO_REQUIRE(opened.wait());
            Watchdog::step("setProperty and createEntity");
            theirsRaised = interfaceMessageOf([&] {
                core.setProperty(theirs, "Name", "theirs");
                core.setProperty(made, "Count", "7");
                created = core.createEntity(Node::kType);
            });
            joined.open();
            // Its entity is read while the stopped step ends: the rollback must not write it.
            while (!ended) {
                Watchdog::step("getProperty");
                EXPECT_EQ(text(core.getProperty(theirs, "Name")), "theirs");
            }
        });
        row.join();
        EXPECT_EQ(raised, stopped("script"));
        // Told once, by the host's own call: its end rolls back without a second raise.
        EXPECT_EQ(endRaised, kNothingRaised);
        EXPECT_EQ(theirsRaised, kNothingRaised);
        EXPECT_FALSE(core.hasRecordingStep());
        // The host's changes are rolled back; the joined calls' stay, as a step of the host's name.
        EXPECT_EQ(text(core.getProperty(mine, "Name")), "before");
        EXPECT_EQ(text(core.getProperty(mine, "Count")), count);
        EXPECT_EQ(text(core.getProperty(theirs, "Name")), "theirs");
        EXPECT_EQ(text(core.getProperty(made, "Count")), "7");
        EXPECT_TRUE(core.entityExists(created));
        std::vector<std::string> expected = {"script"};
        expected.insert(expected.end(), before.begin(), before.end());
        EXPECT_EQ(textsIn(core.getUndoStack()), expected);
        EXPECT_EQ(core.getRedoStack().count, 0u);
        core.undo(1);
        EXPECT_EQ(text(core.getProperty(theirs, "Name")), "");
        EXPECT_FALSE(core.entityExists(created));
        EXPECT_EQ(text(core.getProperty(mine, "Name")), "before");
    });
}

// A host step deletes a node; another thread makes a node meanwhile and names it. The new node must
// not take the deleted one's id: the stopped step's rollback puts the deleted node back under it.
TEST(StopAndHistoryConcurrencyTest, AStoppedStepsRollbackKeepsANodeMadeByAnotherThreadAfterItsDelete)
{
    withSceneSession([](CoreInterface& core) {
        const unsigned kept = core.createEntity(Node::kType);
        const unsigned deleted = core.createEntity(Node::kType);
        core.setProperty(deleted, "Name", "deleted");
        undoOn(core);
        const std::vector<std::string> before = textsIn(core.getUndoStack());
        Gate removed;
        Gate made;
        std::string raised;
        std::string endRaised;
        unsigned created = 0;
        Watchdog row("a stopped step whose delete freed an id");
        row.start("host", [&] {
            Watchdog::step("a host step that deletes");
            core.startUndoRedoStep("script", "");
            core.deleteEntities(listOf<unsigned>({deleted}));
            removed.open();
            HVO_REQUIRE(made.wait());
            core.stopProcess();
            raised = interfaceMessageOf([&] { core.setProperty(kept, "Name", "stopped"); });
            Watchdog::step("endUndoRedoStep");
            endRaised = stopOrMessageOf([&] { core.endUndoRedoStep(false); });
        });
        row.start("maker", [&] {
            HVO_REQUIRE(removed.wait());
            Watchdog::step("createEntity and setProperty");
            EXPECT_EQ(interfaceMessageOf([&] {
                          created = core.createEntity(Node::kType);
                          core.setProperty(created, "Name", "theirs");
                      }),
                      kNothingRaised);
            made.open();
        });
        row.join();
        EXPECT_EQ(raised, stopped("script"));
        // Told once, by the host's own call: its end rolls back without a second raise.
        EXPECT_EQ(endRaised, kNothingRaised);
        EXPECT_NE(created, deleted);
        // Both owners keep their own node under their own id.
        EXPECT_EQ(text(core.getProperty(deleted, "Name")), "deleted");
        EXPECT_EQ(text(core.getProperty(created, "Name")), "theirs");
        EXPECT_EQ(text(core.getProperty(kept, "Name")), "");
        std::vector<std::string> expected = {"script"};
        expected.insert(expected.end(), before.begin(), before.end());
        EXPECT_EQ(textsIn(core.getUndoStack()), expected);
        core.undo(1);
        EXPECT_FALSE(core.entityExists(created));
        EXPECT_TRUE(core.entityExists(deleted));
    });
}

// A property callback of the host's call that, once armed, has another thread take the history's
// mutex (as a thread reading the history does), then asks for the stop while it is held.
struct HistoryHeld
{
    CoreInterface* core = nullptr;
    bool armed = false;
    Gate take;
    Gate taken;
    Gate release;

    static void onChanged(void* data, const unsigned&, const CoreI::String&, const int&)
    {
        HistoryHeld& held = *static_cast<HistoryHeld*>(data);
        if (!std::exchange(held.armed, false))
            return;
        held.take.open();
        HVO_REQUIRE(held.taken.wait());
        held.core->stopProcess();
    }
};

TEST(StopAndHistoryConcurrencyTest, AStopIsDecidedWhileAnotherThreadHoldsTheHistory)
{
    for (const bool hostStep : {false, true}) {
        SCOPED_TRACE(hostStep ? "in a host's step" : "in the call's own step");
        withSceneSession([&](CoreInterface& core) {
            const unsigned node = core.createEntity(Node::kType);
            undoOn(core);
            const std::vector<std::string> before = textsIn(core.getUndoStack());
            HistoryHeld held;
            held.core = &core;
            const unsigned changedId = core.addAfterEntityPropertyChangedCallback(&HistoryHeld::onChanged, &held);
            std::string raised;
            std::string endRaised = "not called";
            Watchdog row("a stop while the history is held");
            row.start("reader", [&] {
                Common::bindSession(core.session());
                HVO_REQUIRE(held.take.wait());
                Common::Mutex& history = Core::HalvoCore::get()->getUndoRedoManager().mutex();
                history.lock();
                held.taken.open();
                // Until the call is done, or its step's end waits for the mutex.
                Watchdog::step("holding the history");
                while (!held.release.isOpen() && Common::blockedWaitCount() == 0)
                    std::this_thread::yield();
                history.unlock();
            });
            row.start("host", [&] {
                if (hostStep)
                    core.startUndoRedoStep("script", "");
                held.armed = true;
                Watchdog::step("setProperty");
                raised = interfaceMessageOf([&] { core.setProperty(node, "Name", "stopped"); });
                held.release.open();
                if (hostStep) {
                    Watchdog::step("endUndoRedoStep");
                    endRaised = stopOrMessageOf([&] { core.endUndoRedoStep(false); });
                }
            });
            row.join();
            core.removeAfterEntityPropertyChangedCallback(changedId);
            EXPECT_EQ(raised, stopped(hostStep ? "script" : "setProperty"));
            // The host's call told it; the end rolls back without a second raise.
            EXPECT_EQ(endRaised, hostStep ? kNothingRaised : "not called");
            EXPECT_EQ(text(core.getProperty(node, "Name")), "");
            EXPECT_EQ(textsIn(core.getUndoStack()), before);
            expectWorkingHistory(core, node);
        });
    }
}

// While a stopped step is rolled back (its EnteringUnsafeMode callback), another thread asks the
// history: it waits for the rollback and then sees the history as it was left, never undo "off".
struct RollbackProbe
{
    std::atomic<bool> armed{false};
    Gate inside;
    std::atomic<bool> answered{false};

    static void onEntering(void* data)
    {
        RollbackProbe& probe = *static_cast<RollbackProbe*>(data);
        if (!probe.armed.exchange(false))
            return;
        probe.inside.open();
        // The other thread has asked: it is blocked on the history, or (wrongly) already answered.
        Watchdog::step("waiting for the other thread to ask");
        while (!probe.answered && Common::blockedWaitCount() == 0)
            std::this_thread::yield();
    }
};

TEST(StopAndHistoryConcurrencyTest, ARollbackLeavesTheHistoryOnForOtherThreads)
{
    enum class Ask
    {
        kUndoStack,
        kHostStep,
    };
    for (const Ask ask : {Ask::kUndoStack, Ask::kHostStep}) {
        SCOPED_TRACE(ask == Ask::kUndoStack ? "getUndoStack" : "startUndoRedoStep");
        withSceneSession([&](CoreInterface& core) {
            const unsigned mine = core.createEntity(Node::kType);
            const unsigned theirs = core.createEntity(Node::kType);
            undoOn(core);
            core.setProperty(theirs, "Name", "earlier");
            const std::vector<std::string> before = textsIn(core.getUndoStack());
            RollbackProbe probe;
            const unsigned enteringId = core.addEnteringUnsafeModeCallback(&RollbackProbe::onEntering, &probe);
            std::vector<std::string> seen;
            bool recording = false;
            std::string raised;
            std::string endRaised;
            Watchdog row("the history asked during a rollback");
            row.start("script", [&] {
                core.startUndoRedoStep("script", "");
                core.setProperty(mine, "Name", "mine");
                core.stopProcess();
                raised = interfaceMessageOf([&] { core.setProperty(mine, "Count", "2"); });
                probe.armed = true;
                Watchdog::step("endUndoRedoStep");
                endRaised = stopOrMessageOf([&] { core.endUndoRedoStep(false); });
            });
            row.start("asker", [&] {
                HVO_REQUIRE(probe.inside.wait());
                if (ask == Ask::kUndoStack) {
                    Watchdog::step("getUndoStack");
                    seen = textsIn(core.getUndoStack());
                } else {
                    Watchdog::step("startUndoRedoStep");
                    core.startUndoRedoStep("after", "");
                    recording = core.hasRecordingStep();
                    core.setProperty(theirs, "Name", "after");
                }
                probe.answered = true;
                if (ask == Ask::kHostStep)
                    core.endUndoRedoStep(false);
            });
            row.join();
            core.removeEnteringUnsafeModeCallback(enteringId);
            EXPECT_EQ(raised, stopped("script"));
            EXPECT_EQ(endRaised, kNothingRaised);
            EXPECT_EQ(text(core.getProperty(mine, "Name")), "");
            if (ask == Ask::kUndoStack) {
                EXPECT_EQ(seen, before);
            } else {
                EXPECT_TRUE(recording);
                std::vector<std::string> expected = {"after"};
                expected.insert(expected.end(), before.begin(), before.end());
                EXPECT_EQ(textsIn(core.getUndoStack()), expected);
            }
            EXPECT_FALSE(core.hasRecordingStep());
        });
    }
}

// ---------------------------------------------------------------------------------------------------
// Stopped work: a reset or load beside a stopped host step, a stop decided only in a job, and the
// calls of work whose stop is decided.

// A property's value, or the message of what reading it raised: a row goes on to its other checks.
std::string valueOf(CoreInterface& core, unsigned entity, const char* property)
{
    std::string value;
    const std::string raised = interfaceMessageOf([&] { value = text(core.getProperty(entity, property)); });
    return raised == kNothingRaised ? value : "<" + raised + ">";
}

// The host opens a step, deletes a, makes c and renames b, then waits; another thread loads a file
// that holds a and b (or resets the session) and makes d, which may take c's id. The host is stopped
// before or after that; its next call raises before it changes anything, and its end rolls nothing
// back onto the session the other thread made.
TEST(StopAndHistoryConcurrencyTest, AStoppedHostStepTouchesNothingThatALoadOrResetReplaced)
{
    const struct
    {
        const char* name;
        bool load;
        // The host's stop is decided before the other thread replaces the session.
        bool stoppedBefore;
    } cases[] = {
        {"load, stopped after it", true, false},
        {"load, stopped before it", true, true},
        {"reset, stopped after it", false, false},
        {"reset, stopped before it", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        withSceneSession([&](CoreInterface& core) {
            const unsigned a = core.createEntity(Node::kType);
            const unsigned b = core.createEntity(Node::kType);
            core.setProperty(a, "Name", "a in the file");
            core.setProperty(b, "Name", "b in the file");
            const std::string file = sessionFile(core, "replaced.hvo");
            core.save(file);
            core.setProperty(a, "Name", "a before the step");
            core.setProperty(b, "Name", "b before the step");
            undoOn(core);
            unsigned made = 0;
            unsigned theirs = 0;
            std::string decided = "not called";
            std::string later = "not called";
            std::string ended = "not called";
            Gate changed;
            Gate replaced;
            Watchdog row(std::string("a stopped host step beside a ") + (c.load ? "load" : "reset"));
            row.start("host", [&] {
                Watchdog::step("the host's step");
                core.startUndoRedoStep("script", "");
                core.deleteEntities(listOf<unsigned>({a}));
                made = core.createEntity(Node::kType);
                core.setProperty(b, "Name", "b renamed in the step");
                if (c.stoppedBefore) {
                    core.stopProcess();
                    decided = stopOrMessageOf([&] { core.setProperty(made, "Count", "3"); });
                }
                changed.open();
                HVO_REQUIRE(replaced.wait());
                if (!c.stoppedBefore)
                    core.stopProcess();
                // Would look for an entity of the session the other thread replaced.
                later = stopOrMessageOf([&] { core.setProperty(c.load ? b : theirs, "Count", "7"); });
                Watchdog::step("endUndoRedoStep");
                ended = stopOrMessageOf([&] { core.endUndoRedoStep(false); });
            });
            row.start("replacer", [&] {
                HVO_REQUIRE(changed.wait());
                Watchdog::step(c.load ? "load" : "resetSession");
                if (c.load)
                    core.load(file);
                else
                    core.resetSession();
                theirs = core.createEntity(Node::kType);
                core.setProperty(theirs, "Name", "theirs");
                replaced.open();
            });
            row.join();
            EXPECT_EQ(decided, c.stoppedBefore ? interrupted("script") : "not called");
            EXPECT_EQ(later, interrupted("script"));
            // The host's calls told it: the end drops the step without a second raise.
            EXPECT_EQ(ended, kNothingRaised);
            EXPECT_FALSE(core.hasRecordingStep());
            // What the other thread made stands: the file's values and its new node, under its id.
            EXPECT_EQ(valueOf(core, theirs, "Name"), "theirs");
            EXPECT_EQ(valueOf(core, theirs, "Count"), "0");
            if (c.load) {
                EXPECT_EQ(theirs, made);
                EXPECT_EQ(valueOf(core, a, "Name"), "a in the file");
                EXPECT_EQ(valueOf(core, b, "Name"), "b in the file");
                EXPECT_EQ(valueOf(core, b, "Count"), "0");
                EXPECT_EQ(vectorOf(core.getAllEntities()).size(), 3u);
            } else {
                EXPECT_EQ(theirs, a);
                EXPECT_EQ(vectorOf(core.getAllEntities()), std::vector<unsigned>{theirs});
            }
            // The history starts again after the replacement.
            EXPECT_EQ(core.getUndoStack().count, 0u);
            if (core.entityExists(theirs))
                expectWorkingHistory(core, theirs);
        });
    }
}

// A job that the stopped host added raises; parallelFinish raises nothing for it. The host hears of
// it once: from its next call with a step, before that call's work, or else from its step's end.
struct StoppedJob
{
    CoreInterface* core = nullptr;
    unsigned node = 0;
    bool keepsIt = false;
    std::string raised = "not run";

    static void run(void* const& data)
    {
        StoppedJob& job = *static_cast<StoppedJob*>(data);
        if (job.keepsIt) {
            job.raised = stopOrMessageOf([&] { job.core->setProperty(job.node, "Name", "the job's"); });
            return;
        }
        job.raised = "let through";
        job.core->setProperty(job.node, "Name", "the job's");
        job.raised = kNothingRaised;
    }
};

TEST(StopAndHistoryConcurrencyTest, AStopDecidedOnlyInAJobReachesTheHost)
{
    const struct
    {
        const char* name;
        bool keepsIt;
        // The host changes a node after parallelFinish, before its step's end.
        bool callsAgain;
    } cases[] = {
        {"the job lets the stop through, the step ends", false, false},
        {"the job keeps the stop, the step ends", true, false},
        {"the job lets the stop through, the host calls again", false, true},
        {"the job keeps the stop, the host calls again", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        withSceneSession([&](CoreInterface& core) {
            const unsigned hosts = core.createEntity(Node::kType);
            StoppedJob job;
            job.core = &core;
            job.node = core.createEntity(Node::kType);
            job.keepsIt = c.keepsIt;
            undoOn(core);
            core.setProperty(hosts, "Name", "earlier");
            const std::vector<std::string> before = textsIn(core.getUndoStack());
            std::string changed = "not called";
            std::string finished = "not called";
            std::string again = "not called";
            std::string ended = "not called";
            Watchdog row("a stop decided in a job");
            row.start("host", [&] {
                core.startUndoRedoStep("script", "");
                changed = stopOrMessageOf([&] { core.setProperty(hosts, "Name", "the host's"); });
                core.stopProcess();
                void* group = core.parallelStart(false, "stopped job", 1);
                core.parallelAddJob(group, &StoppedJob::run, &job);
                Watchdog::step("parallelFinish");
                finished = stopOrMessageOf([&] { core.parallelFinish(group); });
                if (c.callsAgain)
                    again = stopOrMessageOf([&] { core.setProperty(hosts, "Count", "9"); });
                Watchdog::step("endUndoRedoStep");
                ended = stopOrMessageOf([&] { core.endUndoRedoStep(false); });
            });
            row.join();
            EXPECT_EQ(changed, kNothingRaised);
            EXPECT_EQ(job.raised, c.keepsIt ? interrupted("script") : "let through");
            EXPECT_EQ(finished, kNothingRaised);
            // Told once: by the next call, before its work, or by the end.
            EXPECT_EQ(again, c.callsAgain ? interrupted("script") : "not called");
            EXPECT_EQ(ended, c.callsAgain ? kNothingRaised : interrupted("script"));
            // Both changes are rolled back, and the history is as before the step.
            EXPECT_EQ(valueOf(core, hosts, "Name"), "earlier");
            EXPECT_EQ(valueOf(core, hosts, "Count"), "0");
            EXPECT_EQ(valueOf(core, job.node, "Name"), "");
            EXPECT_EQ(textsIn(core.getUndoStack()), before);
            EXPECT_EQ(core.getRedoStack().count, 0u);
            expectWorkingHistory(core, hosts);
        });
    }
}

// The host's call fires a callback whose call decides the stop: in a job group the callback waits for
// (its parallelFinish raises nothing), in the callback itself, in a progress callback of a report
// the host's own progression makes, or in a console callback of the host's log (a call without a
// step). The callback keeps the stop, lets it through (a callback whose job decided it lets through
// its next call, which raises on entry), or keeps it and raises an InterruptException of its own.
// The host is told once: by its call around, when that call checks the stop or the stop leaves it
// (the end then raises nothing), else by the end. A progress callback's stop never leaves the host's
// call: the delivery keeps it.
struct StopInsideCallback
{
    enum class Road
    {
        kCallbacksJob,
        kCallback,
        kProgressCallback,
        kConsoleCallback,
    };
    enum class Outcome
    {
        kKeepsIt,
        kLetsItThrough,
        kRaisesItsOwn,
    };
    // What the console callback acts on: the host's own line (the console may stamp it).
    static constexpr const char* kHostsLine = "the host's line";
    static constexpr const char* kItsOwn = "the callback's own";
    CoreInterface* core = nullptr;
    Road road = Road::kCallback;
    Outcome outcome = Outcome::kKeepsIt;
    unsigned changed = 0;
    unsigned other = 0;
    bool armed = false;
    std::string raised = "not called";
    std::string finished = "not called";
    // The callback's call after its job group, made when it lets the stop through.
    std::string next = "not called";

    void changeOther()
    {
        if (!std::exchange(armed, false))
            return;
        if (road == Road::kCallbacksJob) {
            void* group = core->parallelStart(false, "a callback's job", 1);
            core->parallelAddJob(group, &StopInsideCallback::job, this);
            finished = stopOrMessageOf([&] { core->parallelFinish(group); });
            if (outcome == Outcome::kLetsItThrough) {
                next = "let through";
                core->setProperty(other, "Count", "7");
                next = kNothingRaised;
            }
            return;
        }
        if (outcome == Outcome::kLetsItThrough) {
            raised = "let through";
            core->setProperty(other, "Name", "inside");
            raised = kNothingRaised;
            return;
        }
        raised = stopOrMessageOf([&] { core->setProperty(other, "Name", "inside"); });
        if (outcome == Outcome::kRaisesItsOwn)
            throw CoreI::InterruptException(CoreI::String(kItsOwn));
    }
    static void job(void* const& data)
    {
        auto& stop = *static_cast<StopInsideCallback*>(data);
        stop.raised = stopOrMessageOf([&] { stop.core->setProperty(stop.other, "Name", "inside"); });
    }
    static void onChanged(void* data, const unsigned& entity, const CoreI::String&, const int&)
    {
        auto& stop = *static_cast<StopInsideCallback*>(data);
        if (entity == stop.changed && (stop.road == Road::kCallbacksJob || stop.road == Road::kCallback))
            stop.changeOther();
    }
    static void onProgress(void* data, const int&)
    {
        auto& stop = *static_cast<StopInsideCallback*>(data);
        if (stop.road == Road::kProgressCallback)
            stop.changeOther();
    }
    static void onMessage(void* data, const CoreI::String& message, const CoreI::Verbose&)
    {
        auto& stop = *static_cast<StopInsideCallback*>(data);
        if (stop.road == Road::kConsoleCallback && text(message).find(kHostsLine) != std::string::npos)
            stop.changeOther();
    }
};

TEST(StopAndHistoryConcurrencyTest, AStopDecidedInsideACallbackIsToldToTheHostOnce)
{
    using Road = StopInsideCallback::Road;
    using Outcome = StopInsideCallback::Outcome;
    const std::string stop = interrupted("script");
    const std::string itsOwn = std::string("interrupted: ") + StopInsideCallback::kItsOwn;
    const struct
    {
        const char* name;
        Road road;
        Outcome outcome;
        // What the host's call around the callback raises, and then its step's end.
        std::string call;
        std::string ended;
    } cases[] = {
        {"a job of the host's property callback, kept", Road::kCallbacksJob, Outcome::kKeepsIt, stop, kNothingRaised},
        {"a job of the host's property callback, let through the callback's next call", Road::kCallbacksJob,
         Outcome::kLetsItThrough, stop, kNothingRaised},
        {"the host's property callback, kept", Road::kCallback, Outcome::kKeepsIt, stop, kNothingRaised},
        {"the host's property callback, let through", Road::kCallback, Outcome::kLetsItThrough, stop,
         kNothingRaised},
        // The host's call never checks: the callback's own exception tells nothing of the stop.
        {"the host's property callback, kept, raising its own", Road::kCallback, Outcome::kRaisesItsOwn, itsOwn,
         stop},
        {"the host's progress callback, kept", Road::kProgressCallback, Outcome::kKeepsIt, kNothingRaised, stop},
        {"the host's progress callback, let through", Road::kProgressCallback, Outcome::kLetsItThrough,
         kNothingRaised, stop},
        {"the console callback of the host's log, kept", Road::kConsoleCallback, Outcome::kKeepsIt, kNothingRaised,
         stop},
        {"the console callback of the host's log, let through", Road::kConsoleCallback, Outcome::kLetsItThrough,
         stop, kNothingRaised},
    };
    for (const auto& c : cases) {
        withSceneSession([&](CoreInterface& core) {
            // On the session's thread, where the expectations fail.
            SCOPED_TRACE(c.name);
            StopInsideCallback inside;
            inside.core = &core;
            inside.road = c.road;
            inside.outcome = c.outcome;
            inside.changed = core.createEntity(Node::kType);
            inside.other = core.createEntity(Node::kType);
            undoOn(core);
            const std::vector<std::string> before = textsIn(core.getUndoStack());
            const unsigned changedId =
                core.addAfterEntityPropertyChangedCallback(&StopInsideCallback::onChanged, &inside);
            const unsigned progressId = core.addProgressChangedCallback(&StopInsideCallback::onProgress, &inside);
            const unsigned messageId = core.addOnConsoleMessageCallback(&StopInsideCallback::onMessage, &inside);
            std::string call = "not called";
            std::string ended = "not called";
            Watchdog row("a stop decided inside a callback");
            row.start("host", [&] {
                core.startUndoRedoStep("script", "");
                core.stopProcess();
                inside.armed = true;
                switch (c.road) {
                case Road::kProgressCallback:
                    core.pushProgression(2, "progression");
                    call = stopOrMessageOf([&] { core.stepProgression(1); });
                    core.popProgression();
                    break;
                case Road::kConsoleCallback:
                    call = stopOrMessageOf(
                        [&] { core.log(std::string(StopInsideCallback::kHostsLine) + "\n", CoreI::Verbose(2)); });
                    break;
                default:
                    call = stopOrMessageOf([&] { core.setProperty(inside.changed, "Name", "outside"); });
                    break;
                }
                Watchdog::step("endUndoRedoStep");
                ended = stopOrMessageOf([&] { core.endUndoRedoStep(false); });
            });
            row.join();
            core.removeAfterEntityPropertyChangedCallback(changedId);
            core.removeProgressChangedCallback(progressId);
            core.removeOnConsoleMessageCallback(messageId);
            const bool callbacksJob = c.road == Road::kCallbacksJob;
            const bool letsThrough = c.outcome == Outcome::kLetsItThrough;
            EXPECT_EQ(inside.raised, letsThrough && !callbacksJob ? "let through" : stop);
            EXPECT_EQ(inside.finished, callbacksJob ? kNothingRaised : "not called");
            EXPECT_EQ(inside.next, callbacksJob && letsThrough ? "let through" : "not called");
            // Told once: by the host's call around the callback, or else by the end.
            EXPECT_EQ(call, c.call);
            EXPECT_EQ(ended, c.ended);
            EXPECT_EQ(valueOf(core, inside.changed, "Name"), "");
            EXPECT_EQ(valueOf(core, inside.other, "Name"), "");
            EXPECT_EQ(valueOf(core, inside.other, "Count"), "0");
            EXPECT_EQ(textsIn(core.getUndoStack()), before);
            EXPECT_FALSE(core.hasRecordingStep());
        });
    }
}

// After a stopped delete, every later call of the host's stopped work raises the stop before its
// work: nothing is looked for, made, changed or deleted until the step's end rolls back.
TEST(StopAndHistoryConcurrencyTest, ACallOfStoppedWorkRaisesTheStopBeforeItsWork)
{
    enum class Later
    {
        kSetDeleted,
        kSetAnother,
        kCreate,
        kDeleteAnother,
    };
    const struct
    {
        const char* name;
        Later later;
    } cases[] = {
        {"setProperty of the deleted node", Later::kSetDeleted},
        {"setProperty of another node", Later::kSetAnother},
        {"createEntity", Later::kCreate},
        {"deleteEntities of another node", Later::kDeleteAnother},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        withSceneSession([&](CoreInterface& core) {
            const unsigned deleted = core.createEntity(Node::kType);
            const unsigned other = core.createEntity(Node::kType);
            core.setProperty(deleted, "Name", "deleted");
            core.setProperty(other, "Name", "other");
            undoOn(core);
            const std::vector<std::string> before = textsIn(core.getUndoStack());
            std::string first = "not called";
            std::string later = "not called";
            std::string ended = "not called";
            std::vector<unsigned> inside;
            std::string otherInside;
            Watchdog row("a call of stopped work");
            row.start("host", [&] {
                core.startUndoRedoStep("script", "");
                core.stopProcess();
                first = stopOrMessageOf([&] { core.deleteEntities(listOf<unsigned>({deleted})); });
                later = stopOrMessageOf([&] {
                    switch (c.later) {
                    case Later::kSetDeleted: core.setProperty(deleted, "Name", "changed"); break;
                    case Later::kSetAnother: core.setProperty(other, "Name", "changed"); break;
                    case Later::kCreate: core.createEntity(Node::kType); break;
                    case Later::kDeleteAnother: core.deleteEntities(listOf<unsigned>({other})); break;
                    }
                });
                // Still inside the step: the later call changed nothing.
                inside = vectorOf(core.getAllEntities());
                otherInside = valueOf(core, other, "Name");
                ended = stopOrMessageOf([&] { core.endUndoRedoStep(false); });
            });
            row.join();
            EXPECT_EQ(first, interrupted("script"));
            EXPECT_EQ(later, interrupted("script"));
            EXPECT_EQ(inside, std::vector<unsigned>{other});
            EXPECT_EQ(otherInside, "other");
            EXPECT_EQ(ended, kNothingRaised);
            EXPECT_EQ(valueOf(core, deleted, "Name"), "deleted");
            EXPECT_EQ(valueOf(core, other, "Name"), "other");
            EXPECT_EQ(textsIn(core.getUndoStack()), before);
        });
    }
}

// ---------------------------------------------------------------------------------------------------
// A host's step among editors: it waits for the automatic steps open when it asked, not for a moment
// with none open. An editor's call blocks in its callback with its step open until the host asks;
// the call that would open the next automatic step (from that editor's stack callback, at once) opens
// the host's step instead, and its change is in the host's step.

struct Editor
{
    CoreInterface* core = nullptr;
    unsigned next = 0;
    std::atomic<bool> armed{false};
    std::atomic<bool> nextArmed{false};
    Gate inside;
    std::string nextRaised = "not called";

    static void onChanged(void* data, const unsigned&, const CoreI::String&, const int&)
    {
        Editor& editor = *static_cast<Editor*>(data);
        if (!editor.armed.exchange(false))
            return;
        editor.inside.open();
        Watchdog::step("waiting for the host to ask for its step");
        while (!Core::HalvoCore::get()->getUndoRedoManager().isHostStepAsked())
            std::this_thread::yield();
        editor.nextArmed = true;
    }
    static void onStackChanged(void* data)
    {
        Editor& editor = *static_cast<Editor*>(data);
        if (!editor.nextArmed.exchange(false))
            return;
        editor.nextRaised = interfaceMessageOf([&] { editor.core->setProperty(editor.next, "Name", "next"); });
    }
};

TEST(StopAndHistoryConcurrencyTest, AHostStepOpensInPlaceOfTheNextAutomaticStep)
{
    withSceneSession([](CoreInterface& core) {
        const unsigned first = core.createEntity(Node::kType);
        const unsigned hosts = core.createEntity(Node::kType);
        Editor editor;
        editor.core = &core;
        editor.next = core.createEntity(Node::kType);
        undoOn(core);
        const unsigned changedId = core.addAfterEntityPropertyChangedCallback(&Editor::onChanged, &editor);
        const unsigned stackId = core.addUndoRedoStackChangedCallback(&Editor::onStackChanged, &editor);
        Watchdog row("a host step beside an editor");
        row.start("editor", [&] {
            editor.armed = true;
            Watchdog::step("setProperty");
            EXPECT_EQ(interfaceMessageOf([&] { core.setProperty(first, "Name", "first"); }), kNothingRaised);
        });
        row.start("host", [&] {
            HVO_REQUIRE(editor.inside.wait());
            Watchdog::step("startUndoRedoStep");
            core.startUndoRedoStep("host", "");
            EXPECT_TRUE(core.hasRecordingStep());
            core.setProperty(hosts, "Name", "host");
            // The editor's next call has joined the step, whoever opened it.
            Watchdog::step("waiting for the editor's next call");
            while (text(core.getProperty(editor.next, "Name")) != "next")
                std::this_thread::yield();
            core.endUndoRedoStep(false);
        });
        row.join();
        core.removeAfterEntityPropertyChangedCallback(changedId);
        core.removeUndoRedoStackChangedCallback(stackId);
        EXPECT_EQ(editor.nextRaised, kNothingRaised);
        EXPECT_EQ(textsIn(core.getUndoStack()).front(), "host");
        core.undo(1);
        EXPECT_EQ(text(core.getProperty(hosts, "Name")), "");
        EXPECT_EQ(text(core.getProperty(editor.next, "Name")), "");
        EXPECT_EQ(text(core.getProperty(first, "Name")), "first");
        EXPECT_FALSE(Core::HalvoCore::get()->getUndoRedoManager().isHostStepAsked());
    });
}

// ---------------------------------------------------------------------------------------------------
// Jobs that an undo's or redo's callbacks wait for: whichever thread runs them, they get one answer.

enum class Fired
{
    kAfterPropertyChanged,
    kEnteringUnsafeMode,
};

enum class JobWork
{
    kChangeAnother,
    kReadUndoStack,
    kReadUserData,
};

struct MoveJobs
{
    CoreInterface* core = nullptr;
    unsigned other = 0;
    JobWork work = JobWork::kChangeAnother;
    // Two jobs that wait for each other, so that the pool's workers take part.
    bool meet = false;
    bool armed = false;
    std::thread::id mover;
    std::mutex mutex;
    std::vector<std::string> raised;
    int onMover = 0;
    int onPool = 0;

    static void job(void* const& data)
    {
        MoveJobs& jobs = *static_cast<MoveJobs*>(data);
        const std::string message = interfaceMessageOf([&] {
            switch (jobs.work) {
            case JobWork::kChangeAnother: jobs.core->setProperty(jobs.other, "Name", "from a job"); break;
            case JobWork::kReadUndoStack: jobs.core->getUndoStack(); break;
            case JobWork::kReadUserData: jobs.core->getUndoStepUserData(0); break;
            }
        });
        std::lock_guard<std::mutex> lock(jobs.mutex);
        jobs.raised.push_back(message);
        ++(std::this_thread::get_id() == jobs.mover ? jobs.onMover : jobs.onPool);
    }
    // The callback's work: a group of one job, or of two that meet, waited for.
    void runGroup()
    {
        if (!armed)
            return;
        armed = false;
        StartGate meeting(2);
        struct Met
        {
            MoveJobs* jobs;
            StartGate* meeting;
        } met{this, &meeting};
        void* group = core->parallelStart(false, "jobs of a move", meet ? 2 : 1);
        for (int index = 0; index < (meet ? 2 : 1); ++index) {
            core->parallelAddJob(
                group,
                [](void* const& data) {
                    Met& met = *static_cast<Met*>(data);
                    if (met.jobs->meet)
                        HVO_REQUIRE(met.meeting->arriveAndWait());
                    job(met.jobs);
                },
                &met);
        }
        core->parallelFinish(group);
    }
};

TEST(StopAndHistoryConcurrencyTest, JobsOfAnUndoOrRedoGetOneAnswerWhicheverThreadRunsThem)
{
    const struct
    {
        const char* name;
        JobWork work;
        std::string refused;
    } works[] = {
        {"change another entity", JobWork::kChangeAnother, kChangeRefused},
        {"read the undo stack", JobWork::kReadUndoStack, "getUndoStack is refused inside a job of an undo or redo"},
        {"read a step's user data", JobWork::kReadUserData,
         "getUndoStepUserData is refused inside a job of an undo or redo"},
    };
    for (const bool onPool : {false, true}) {
        for (const Fired fired : {Fired::kAfterPropertyChanged, Fired::kEnteringUnsafeMode}) {
            for (const auto& w : works) {
                for (const bool redo : {false, true}) {
                    SCOPED_TRACE(std::string(w.name) + (onPool ? ", on the pool" : ", on the waiting thread") +
                                 (fired == Fired::kAfterPropertyChanged ? ", property callback" : ", unsafe mode") +
                                 (redo ? ", redo" : ", undo"));
                    withSceneSession([&](CoreInterface& core) {
                        // One thread runs every job when the pool has no workers.
                        core.setModuleProperty("Core", "ThreadCount", onPool ? "4" : "1");
                        const unsigned node = core.createEntity(Node::kType);
                        const unsigned other = core.createEntity(Node::kType);
                        undoOn(core);
                        core.setProperty(node, "Name", "undone");
                        MoveJobs jobs;
                        jobs.core = &core;
                        jobs.other = other;
                        jobs.work = w.work;
                        jobs.meet = onPool;
                        const unsigned id =
                            fired == Fired::kAfterPropertyChanged
                                ? core.addAfterEntityPropertyChangedCallback(
                                      [](void* data, const unsigned&, const CoreI::String&, const int&) {
                                          static_cast<MoveJobs*>(data)->runGroup();
                                      },
                                      &jobs)
                                : core.addEnteringUnsafeModeCallback(
                                      [](void* data) { static_cast<MoveJobs*>(data)->runGroup(); }, &jobs);
                        Watchdog row(std::string("jobs of a move: ") + w.name);
                        row.start("mover", [&] {
                            jobs.mover = std::this_thread::get_id();
                            if (redo)
                                core.undo(1);
                            jobs.armed = true;
                            Watchdog::step(redo ? "redo" : "undo");
                            if (redo)
                                core.redo(1);
                            else
                                core.undo(1);
                        });
                        row.join();
                        if (fired == Fired::kAfterPropertyChanged)
                            core.removeAfterEntityPropertyChangedCallback(id);
                        else
                            core.removeEnteringUnsafeModeCallback(id);
                        core.setModuleProperty("Core", "ThreadCount", "4");

                        EXPECT_EQ(jobs.raised, std::vector<std::string>(onPool ? 2 : 1, w.refused));
                        if (onPool) {
                            EXPECT_GT(jobs.onPool, 0);
                        } else {
                            EXPECT_EQ(jobs.onMover, 1);
                        }
                        // The move itself went through, and nothing of the jobs stayed.
                        EXPECT_EQ(text(core.getProperty(node, "Name")), redo ? "undone" : "");
                        EXPECT_EQ(text(core.getProperty(other, "Name")), "");
                        EXPECT_FALSE(core.hasRecordingStep());
                    });
                }
            }
        }
    }
}

} // namespace
} // namespace Halvo::Testing
