// The undo history used from several threads: recorders in pool jobs, stop requests racing steps
// that open and end, undo and redo while other threads try to open steps, a step whose records are
// split when a second thread records into it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/HalvoCommon.h"
#include "common/Session.h"
#include "common/ThreadTestSupport.h"
#include "core/UndoTestSupport.h"
#include "core/parallel/Parallel.h"
#include "core/undo/UndoRedoManager.h"
#include "support/FreshSession.h"
#include "support/SceneEntities.h"
#include "support/Watchdog.h"

namespace Halvo::Testing {
namespace {

using Core::UndoRedoStep;
using Strings = std::vector<std::string>;

// Keeps the session's console quiet for the scope: the threads below log many lines.
class QuietConsole
{
public:
    QuietConsole() : former(Common::HalvoCommon::get()->consoleMask.exchange(0)) {}
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;
    ~QuietConsole() { Common::HalvoCommon::get()->consoleMask.store(former); }

private:
    const std::int32_t former;
};

TEST(UndoRedoManagerConcurrencyTest, PoolJobsRecordIntoTheOpenStep)
{
    runInFreshSession([] {
        UndoSession s;
        constexpr int kNodes = 256;
        for (int index = 0; index < kNodes; ++index)
            Node::create();
        s.step("warm", [&] { s.set(1, "Count", "1"); });
        const Strings before = s.snapshot();

        s.step("parallel", [&] {
            Core::Parallel group;
            group.parallelForEach(
                kNodes,
                [&](unsigned long long index) {
                    const auto id = static_cast<std::uint32_t>(index + 1);
                    s.set(id, "Count", std::to_string(index + 10));
                    if (index % 4 == 0)
                        Node::create()->findProperty("Name").setValue("\"made in a job\"");
                    if (index % 5 == 0)
                        s.node(id)->editContent("edited", static_cast<std::int32_t>(index));
                    if (index % 7 == 0)
                        s.unset(id, "Created");
                },
                1, false, "");
            group.wait();
        });
        const Strings after = s.snapshot();
        ASSERT_EQ(after.size(), before.size() + kNodes / 4);

        s.history.undo(1, true);
        EXPECT_EQ(s.snapshot(), before);
        s.history.redo(1);
        EXPECT_EQ(s.snapshot(), after);
    });
}

TEST(UndoRedoManagerConcurrencyTest, StopRequestsRacingStepsSeeALiveStepOrNone)
{
    runInFreshSession([] {
        UndoSession s;
        QuietConsole quiet;
        Node::create();
        Node::create();
        Common::Session* const session = Common::SessionManager::currentSession();
        std::atomic<bool> done{false};
        StartGate start(3);
        std::thread stopper([&] {
            Common::bindSession(session);
            start.arriveAndWait();
            while (!done.load()) {
                s.history.requestStop();
                s.history.getOpenStepName();
                s.history.hasOpenStep();
            }
        });
        // Changes from another thread reach steps as they open, close and roll back.
        std::thread changer([&] {
            Common::bindSession(session);
            start.arriveAndWait();
            for (int round = 0; !done.load(); ++round)
                s.set(2, "Count", std::to_string(round % 5));
        });
        start.arriveAndWait();
        int stopped = 0;
        // At least one stop must land inside a step; the stopper runs all along.
        for (int round = 0; round < 200 || (stopped == 0 && round < 1000000); ++round) {
            UndoRedoStep* step = s.history.startUndoRedoStep("loop", "");
            s.set(1, "Count", std::to_string(round + 1));
            try {
                s.history.checkStopRequest();
            } catch (const ExceptionStopScript& stop) {
                EXPECT_EQ(stop.getMessage(), "loop execution has been stopped.");
                ++stopped;
            }
            s.history.endUndoRedoStep(step, true);
        }
        done.store(true);
        stopper.join();
        changer.join();

        EXPECT_FALSE(s.history.hasOpenStep());
        EXPECT_TRUE(s.history.isEnabled());
        const Strings stack = s.history.getUndoStack();
        for (const std::string& name : stack)
            EXPECT_EQ(name, "loop");
        EXPECT_GT(stopped, 0);
        // The history still leads back to the first state.
        if (!stack.empty())
            s.history.undo(static_cast<std::uint32_t>(stack.size()), true);
        EXPECT_EQ(s.get(1, "Count"), "0");
    });
}

TEST(UndoRedoManagerConcurrencyTest, UndoAndRedoWhileOtherThreadsStartSteps)
{
    runInFreshSession([] {
        UndoSession s;
        QuietConsole quiet;
        constexpr int kWorkers = 3;
        for (int index = 0; index <= kWorkers; ++index)
            Node::create();
        const Strings initial = s.snapshot();
        s.step("base", [&] { s.set(1, "Count", "1"); });
        Common::Session* const session = Common::SessionManager::currentSession();
        StartGate start(kWorkers + 1);
        std::atomic<int> working{kWorkers};
        std::vector<std::thread> workers;
        for (int worker = 0; worker < kWorkers; ++worker) {
            workers.emplace_back([&, worker] {
                Common::bindSession(session);
                const auto id = static_cast<std::uint32_t>(worker + 2);
                start.arriveAndWait();
                // A step opens only between the undo and redo passes: try until some were committed.
                int committed = 0;
                const bool done = eventually([&] {
                    UndoRedoStep* step = s.history.startUndoRedoStep("worker", "");
                    if (step) {
                        s.set(id, "Count", std::to_string(committed + 1));
                        if (committed % 5 == 0)
                            Node::create();
                        s.history.endUndoRedoStep(step, false);
                        ++committed;
                    }
                    return committed == 20;
                });
                EXPECT_TRUE(done);
                working.fetch_sub(1);
            });
        }
        start.arriveAndWait();
        for (int round = 0; round < 100 || working.load() > 0; ++round) {
            try {
                s.history.undo(1, true);
                s.history.redo(1);
            } catch (const Exception&) {
                // The stacks move under the other threads: an end may be reached at any time.
            }
        }
        for (std::thread& worker : workers)
            worker.join();

        EXPECT_FALSE(s.core.isUnsafeMode());
        const Strings stack = s.history.getUndoStack();
        s.history.undo(static_cast<std::uint32_t>(stack.size()), true);
        EXPECT_EQ(s.snapshot(), initial);
    });
}

// A step keeps one table while one thread records and splits it at a second thread's first record;
// after a step of two threads, the next one is split from the start. Whichever thread records first,
// every kind of record made before the split stays in the step and still tells the opener's entities
// from those only the other thread recorded: an entity both changed (A) goes with the opener's, when
// a stop rolls those back.
TEST(UndoRedoManagerConcurrencyTest, RecordsMadeBeforeASecondThreadRecordsStayInTheStep)
{
    struct Case
    {
        const char* name;
        bool openerFirst;
        bool stopped;
        // The step before had two threads' records.
        bool splitFromStart;
    };
    const Case cases[] = {
        {"the opener records first", true, false, false},
        {"the other thread records first", false, false, false},
        {"the opener records first, stopped", true, true, false},
        {"the other thread records first, stopped", false, true, false},
        {"split from the start, the other thread records first", false, false, true},
        {"split from the start, the opener records first, stopped", true, true, true},
    };
    // Nodes 1 to 4: A, B (the other thread's alone), D (deleted), E (its content edited).
    constexpr std::uint32_t kA = 1;
    constexpr std::uint32_t kB = 2;
    constexpr std::uint32_t kD = 3;
    constexpr std::uint32_t kE = 4;
    for (const Case& c : cases) {
        runInFreshSession([&] {
            SCOPED_TRACE(c.name);
            UndoSession s;
            for (std::uint32_t id = 1; id <= kE; ++id)
                Node::create();
            Common::Session* const session = Common::SessionManager::currentSession();
            auto onAnotherThread = [&](const std::function<void()>& body) {
                Watchdog row("the other thread's records");
                row.start("other", [&] {
                    Common::bindSession(session);
                    Watchdog::step("setProperty");
                    body();
                });
                row.join();
            };
            s.step("base", [&] {
                s.set(kA, "Created", "2020-02-02");
                if (c.splitFromStart)
                    onAnotherThread([&] { s.set(kB, "Name", "\"base\""); });
            });
            const Strings before = s.snapshot();

            auto opener = [&] {
                s.set(kA, "Count", "2");
                // Only the first before-value of the step counts.
                s.set(kA, "Count", "3");
                s.unset(kA, "Created");
                Node::create()->findProperty("Name").setValue("\"made\"");
                s.dataBase.deleteEntities({s.dataBase.findEntity(kD)});
                s.node(kE)->editContent("edited", 9);
            };
            auto other = [&] {
                onAnotherThread([&] {
                    s.set(kA, "Name", "\"theirs\"");
                    s.set(kB, "Count", "7");
                });
            };
            UndoRedoStep* open = s.history.startUndoRedoStep("work", "");
            ASSERT_NE(open, nullptr);
            if (c.openerFirst) {
                opener();
                other();
            } else {
                other();
                opener();
            }
            Strings after = s.snapshot();
            if (c.stopped) {
                s.history.requestStop();
                EXPECT_THROW(s.history.checkStopRequest(), ExceptionStopScript);
            }
            s.history.endUndoRedoStep(open, false);

            if (c.stopped) {
                // Only B's change is left, as a step of the step's name.
                after = before;
                after[kB - 1] = s.snapshot()[kB - 1];
                EXPECT_EQ(s.get(kB, "Count"), "7");
            }
            EXPECT_EQ(s.snapshot(), after);
            EXPECT_EQ(s.history.getUndoStack(), (Strings{"work", "base"}));
            s.history.undo(1, true);
            EXPECT_EQ(s.snapshot(), before);
            s.history.redo(1);
            EXPECT_EQ(s.snapshot(), after);
        });
    }
}

} // namespace
} // namespace Halvo::Testing
