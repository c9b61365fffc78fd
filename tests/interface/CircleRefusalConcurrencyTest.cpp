// Waits that would close a circle are refused to the waiter that closes it: two sessions whose
// undos each wait, from a callback, for the other session; a removal that waits for a call of its
// callback that waits for the remover's session; a read of the undo history that an undo holds.
// The threads meet inside their callbacks, and the second waits only once the first is blocked
// (Common::blockedWaitCount), so that the row reaches the circle on every run. Each row runs under a
// watchdog that names the waiting threads instead of hanging.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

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

const std::string kClosesCircle = " would close a circle of waiting threads (";

std::string refusedWaitingFor(const std::string& what, const std::string& waitedFor)
{
    return what + " is refused: waiting for " + waitedFor + kClosesCircle;
}

const std::string kSessionHeld = "a session that another thread saves, loads, undoes or resets";

bool startsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// Until another thread is blocked in a wait the record knows.
void awaitBlockedThread()
{
    Watchdog::step("waiting for another thread to block");
    while (Common::blockedWaitCount() == 0)
        std::this_thread::yield();
}

// A property callback that, once armed, meets its partner and then runs its work.
struct Crossing
{
    StartGate* meeting = nullptr;
    std::atomic<bool> armed{false};
    std::function<void()> work;
    std::string raised = "not called";

    static void onChanged(void* data, const unsigned&, const CoreI::String&, const int&)
    {
        Crossing& crossing = *static_cast<Crossing*>(data);
        if (!crossing.armed.exchange(false))
            return;
        HVO_REQUIRE(crossing.meeting->arriveAndWait());
        crossing.raised = interfaceMessageOf([&] { crossing.work(); });
    }
    // The same without the meeting: the work orders itself.
    static void onArmed(void* data, const unsigned&, const CoreI::String&, const int&)
    {
        Crossing& crossing = *static_cast<Crossing*>(data);
        if (crossing.armed.exchange(false))
            crossing.raised = interfaceMessageOf([&] { crossing.work(); });
    }
};

// Two scene sessions with undo on, each with a node whose name was set in one step, and a property
// callback of each session that meets the other's.
struct TwoSessions
{
    explicit TwoSessions(CoreInterface& first) : first(first)
    {
        inFirst.meeting = inSecond.meeting = &meeting;
        undoOn(first);
        Common::bindSession(second.session());
        secondScene.load();
        undoOn(second);
        secondNode = second.createEntity(Node::kType);
        second.setProperty(secondNode, "Name", "second");
        Common::bindSession(first.session());
        firstNode = first.createEntity(Node::kType);
        first.setProperty(firstNode, "Name", "first");
    }
    ~TwoSessions()
    {
        Common::bindSession(second.session());
        secondScene.unload();
        Common::bindSession(first.session());
    }

    void undoBoth(const std::string& rowName);
    // From the first session: a group of one job, on a pool thread, that changes the second session;
    // waited for once the job runs and blocked threads number at least blocked.
    void runJobChangingTheSecond(std::size_t blocked);

    // Whatever was refused, no step stays open and no thread is left in the wait-for record.
    void expectNothingLeftOpen()
    {
        EXPECT_FALSE(first.hasRecordingStep());
        EXPECT_FALSE(second.hasRecordingStep());
        EXPECT_EQ(Common::blockedWaitCount(), 0u);
    }

    CoreInterface& first;
    CoreInterface second = CoreI::createCoreInterface();
    SceneModule secondScene;
    unsigned firstNode = 0;
    unsigned secondNode = 0;
    StartGate meeting{2};
    Crossing inFirst;
    Crossing inSecond;
    std::atomic<bool> jobStarted{false};
    std::string jobRaised = "not run";
};

void TwoSessions::runJobChangingTheSecond(std::size_t blocked)
{
    void* group = first.parallelStart(false, "a job that changes the second session", 1);
    first.parallelAddJob(
        group,
        [](void* const& data) {
            TwoSessions& sessions = *static_cast<TwoSessions*>(data);
            sessions.jobStarted = true;
            sessions.jobRaised = interfaceMessageOf(
                [&] { sessions.second.setProperty(sessions.secondNode, "Name", "from a job"); });
        },
        this);
    Watchdog::step("waiting for the job to block");
    while (!jobStarted || Common::blockedWaitCount() < blocked)
        std::this_thread::yield();
    Watchdog::step("parallelFinish");
    first.parallelFinish(group);
}

// Undoes both sessions at once, on two threads under a watchdog, with each session's callback
// armed for its undo.
void TwoSessions::undoBoth(const std::string& rowName)
{
    const unsigned firstId = first.addAfterEntityPropertyChangedCallback(&Crossing::onChanged, &inFirst);
    const unsigned secondId = second.addAfterEntityPropertyChangedCallback(&Crossing::onChanged, &inSecond);
    Watchdog row(rowName);
    row.start("first undo", [&] {
        Common::bindSession(first.session());
        inFirst.armed = true;
        Watchdog::step("undo of the first session");
        first.undo(1);
    });
    row.start("second undo", [&] {
        Common::bindSession(second.session());
        inSecond.armed = true;
        Watchdog::step("undo of the second session");
        second.undo(1);
    });
    row.join();
    first.removeAfterEntityPropertyChangedCallback(firstId);
    second.removeAfterEntityPropertyChangedCallback(secondId);
}

// Two sessions, each undone (a replacer), whose callbacks use the other session: the first session's
// undo waits for the second session first; the second's wait, for the first session or for the first
// session's undo history that its undo holds, closes the circle and is refused.
TEST(CircleRefusalConcurrencyTest, TwoSessionsEachUndoneWhileItsCallbackWaitsForTheOther)
{
    const struct
    {
        const char* name;
        bool readsHistory;
        std::string refused;
    } cases[] = {
        {"the second changes the first session", false, refusedWaitingFor("setProperty", kSessionHeld)},
        {"the second reads the first session's history", true,
         refusedWaitingFor("getUndoStack", "the undo history, which another thread holds")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        withSceneSession([&](CoreInterface& core) {
            TwoSessions sessions(core);
            sessions.inFirst.work = [&] {
                sessions.second.setProperty(sessions.secondNode, "Name", "from the first");
            };
            sessions.inSecond.work = [&] {
                awaitBlockedThread();
                if (c.readsHistory)
                    sessions.first.getUndoStack();
                else
                    sessions.first.setProperty(sessions.firstNode, "Name", "from the second");
            };
            sessions.undoBoth("two sessions undone, each callback waiting for the other");
            EXPECT_EQ(sessions.inFirst.raised, kNothingRaised);
            EXPECT_PRED2(startsWith, sessions.inSecond.raised, c.refused);
            // Both undos went through; the refused call left nothing open.
            EXPECT_EQ(text(sessions.first.getProperty(sessions.firstNode, "Name")), "");
            EXPECT_EQ(text(sessions.second.getProperty(sessions.secondNode, "Name")), "from the first");
            sessions.expectNothingLeftOpen();
        });
    }
}

// The first session's undo removes, from its callback, the second session's callback whose call (on
// an editor of the second session) changes the first session: the removal waits for that call, the
// call for the undo. Whichever waits second is refused; a refused removal keeps the registration.
TEST(CircleRefusalConcurrencyTest, ARemovalAndTheCallItWaitsForWaitingForEachOther)
{
    for (const bool removerFirst : {true, false}) {
        SCOPED_TRACE(removerFirst ? "the removal waits first" : "the callback's call waits first");
        withSceneSession([&](CoreInterface& core) {
            TwoSessions sessions(core);
            Crossing& remover = sessions.inFirst;
            Crossing& called = sessions.inSecond;
            unsigned calledId = 0;
            void* handedBack = nullptr;
            remover.work = [&] {
                if (!removerFirst)
                    awaitBlockedThread();
                handedBack = sessions.second.removeAfterEntityPropertyChangedCallback(calledId);
            };
            called.work = [&] {
                if (removerFirst)
                    awaitBlockedThread();
                sessions.first.setProperty(sessions.firstNode, "Name", "from the second");
            };
            const unsigned removerId =
                sessions.first.addAfterEntityPropertyChangedCallback(&Crossing::onChanged, &remover);
            calledId = sessions.second.addAfterEntityPropertyChangedCallback(&Crossing::onChanged, &called);
            Watchdog row("a removal waiting for a call that waits for the remover");
            row.start("undo that removes", [&] {
                Common::bindSession(sessions.first.session());
                remover.armed = true;
                Watchdog::step("undo of the first session");
                sessions.first.undo(1);
            });
            row.start("editor of the second session", [&] {
                Common::bindSession(sessions.second.session());
                called.armed = true;
                Watchdog::step("setProperty in the second session");
                sessions.second.setProperty(sessions.secondNode, "Name", "edited");
            });
            row.join();
            sessions.first.removeAfterEntityPropertyChangedCallback(removerId);
            if (removerFirst) {
                EXPECT_EQ(remover.raised, kNothingRaised);
                EXPECT_EQ(handedBack, &called);
                EXPECT_PRED2(startsWith, called.raised, refusedWaitingFor("setProperty", kSessionHeld));
                EXPECT_EQ(text(sessions.first.getProperty(sessions.firstNode, "Name")), "");
            } else {
                EXPECT_PRED2(startsWith, remover.raised,
                             refusedWaitingFor("removeAfterEntityPropertyChangedCallback",
                                               "the callback's calls on other threads"));
                EXPECT_EQ(called.raised, kNothingRaised);
                EXPECT_EQ(text(sessions.first.getProperty(sessions.firstNode, "Name")), "from the second");
                // Still registered: removed now, it hands its data back.
                EXPECT_EQ(sessions.second.removeAfterEntityPropertyChangedCallback(calledId), &called);
            }
            sessions.expectNothingLeftOpen();
        });
    }
}

// A progress callback removes a callback that another thread runs: that call may wait for the
// report's lock, so the removal is refused and keeps the registration.
TEST(CircleRefusalConcurrencyTest, ARemovalInsideAProgressCallbackWhileTheCallbackRunsElsewhere)
{
    withSceneSession([&](CoreInterface& core) {
        const unsigned node = core.createEntity(Node::kType);
        StartGate meeting(2);
        std::atomic<bool> removalTried{false};
        Crossing called;
        called.meeting = &meeting;
        called.work = [&] {
            Watchdog::step("waiting for the removal to be tried");
            while (!removalTried)
                std::this_thread::yield();
        };
        const unsigned calledId = core.addAfterEntityPropertyChangedCallback(&Crossing::onChanged, &called);
        struct Reporter
        {
            CoreInterface* core;
            StartGate* meeting;
            std::atomic<bool>* removalTried;
            unsigned calledId;
            std::atomic<bool> armed{false};
            std::string raised = "not called";
            static void onProgress(void* data, const int&)
            {
                Reporter& reporter = *static_cast<Reporter*>(data);
                if (!reporter.armed.exchange(false))
                    return;
                HVO_REQUIRE(reporter.meeting->arriveAndWait());
                reporter.raised = interfaceMessageOf(
                    [&] { reporter.core->removeAfterEntityPropertyChangedCallback(reporter.calledId); });
                *reporter.removalTried = true;
            }
        } reporter{&core, &meeting, &removalTried, calledId};
        const unsigned progressId = core.addProgressChangedCallback(&Reporter::onProgress, &reporter);
        Watchdog row("a removal inside a progress callback");
        row.start("editor", [&] {
            Common::bindSession(core.session());
            called.armed = true;
            Watchdog::step("setProperty");
            core.setProperty(node, "Name", "edited");
        });
        row.start("reporter", [&] {
            Common::bindSession(core.session());
            core.setCurrentThreadAsProcessThread();
            reporter.armed = true;
            Watchdog::step("stepProgression");
            core.pushProgression(2, "host work");
            core.stepProgression(1);
            core.stepProgression(1);
            core.popProgression();
        });
        row.join();
        core.removeProgressChangedCallback(progressId);
        EXPECT_EQ(reporter.raised, "removeAfterEntityPropertyChangedCallback is refused inside a progress callback "
                                   "while the callback runs on another thread");
        EXPECT_EQ(called.raised, kNothingRaised);
        EXPECT_EQ(core.removeAfterEntityPropertyChangedCallback(calledId), &called);
    });
}

// The first session's undo waits, from its callback, for a job group whose job (on a pool thread)
// changes the second session, held by its undo, whose callback changes the first session. The
// group's wait closes the circle and cannot be refused: the job's wait at the second session's gate,
// which began before, is refused instead, and everything ends.
TEST(CircleRefusalConcurrencyTest, AJobGroupsWaitClosesTheCircleAndTheJobsWaitIsRefused)
{
    withSceneSession([&](CoreInterface& core) {
        core.setModuleProperty("Core", "ThreadCount", "4");
        TwoSessions sessions(core);
        std::atomic<bool>& jobStarted = sessions.jobStarted;
        const std::string& jobRaised = sessions.jobRaised;
        Crossing& inFirst = sessions.inFirst;
        Crossing& inSecond = sessions.inSecond;
        // A pool thread runs the job, and the job and the second undo's callback are blocked, before
        // this thread waits for the group.
        inFirst.work = [&] { sessions.runJobChangingTheSecond(2); };
        inSecond.work = [&] {
            Watchdog::step("waiting for the job to start");
            while (!jobStarted)
                std::this_thread::yield();
            Watchdog::step("setProperty in the first session");
            sessions.first.setProperty(sessions.firstNode, "Name", "from the second");
        };
        sessions.undoBoth("a job group's wait closing a circle");
        EXPECT_PRED2(startsWith, jobRaised, refusedWaitingFor("setProperty", kSessionHeld));
        EXPECT_EQ(inFirst.raised, kNothingRaised);
        EXPECT_EQ(inSecond.raised, kNothingRaised);
        EXPECT_EQ(text(sessions.first.getProperty(sessions.firstNode, "Name")), "from the second");
        EXPECT_EQ(text(sessions.second.getProperty(sessions.secondNode, "Name")), "");
        sessions.expectNothingLeftOpen();
    });
}

// A group waited for by one of its own jobs, or by a progress callback that the end of one of its
// jobs reports to on the job's thread, would wait for that thread: refused, and the group stays for
// its adder to finish.
struct OwnGroupWait
{
    CoreInterface* core = nullptr;
    void* group = nullptr;
    bool fromReport = false;
    std::atomic<std::thread::id> adder{};
    std::atomic<bool> armed{false};
    std::atomic<bool> answered{false};
    std::atomic<int> ran{0};
    std::string raised = "not run";

    void finishOwnGroup()
    {
        if (!armed.exchange(false))
            return;
        Watchdog::step("parallelFinish of the group from its own thread");
        raised = interfaceMessageOf([&] { core->parallelFinish(group); });
        answered = true;
    }
    static void job(void* const& data)
    {
        OwnGroupWait& row = *static_cast<OwnGroupWait*>(data);
        ++row.ran;
        if (!row.fromReport)
            row.finishOwnGroup();
    }
    static void onProgress(void* data, const int& percent)
    {
        OwnGroupWait& row = *static_cast<OwnGroupWait*>(data);
        // Reports of the jobs' ends, delivered on a pool thread.
        if (percent > 0 && std::this_thread::get_id() != row.adder)
            row.finishOwnGroup();
    }
};

TEST(CircleRefusalConcurrencyTest, AGroupWaitedForFromItsOwnJobOrItsEndsReportIsRefused)
{
    for (const bool fromReport : {false, true}) {
        SCOPED_TRACE(fromReport ? "a progress callback at a job's end" : "a job of the group");
        withSceneSession([&](CoreInterface& core) {
            core.setModuleProperty("Core", "ThreadCount", "2");
            OwnGroupWait row;
            row.core = &core;
            row.fromReport = fromReport;
            const unsigned progressId =
                fromReport ? core.addProgressChangedCallback(&OwnGroupWait::onProgress, &row) : 0;
            Watchdog watchdog("a group waited for from its own thread");
            watchdog.start("adder", [&] {
                Common::bindSession(core.session());
                row.adder = std::this_thread::get_id();
                core.setCurrentThreadAsProcessThread();
                row.group = core.parallelStart(fromReport, "own group", 2);
                row.armed = true;
                for (int job = 0; job < 2; ++job)
                    core.parallelAddJob(row.group, &OwnGroupWait::job, &row);
                // Not finished before the answer: the jobs run on the pool's threads.
                Watchdog::step("waiting for the answer");
                while (!row.answered)
                    std::this_thread::yield();
                Watchdog::step("parallelFinish");
                core.parallelFinish(row.group);
            });
            watchdog.join();
            if (fromReport)
                core.removeProgressChangedCallback(progressId);
            EXPECT_PRED2(startsWith, row.raised, refusedWaitingFor("parallelFinish", "the jobs of the group"));
            EXPECT_EQ(row.ran.load(), 2);
            EXPECT_EQ(Common::blockedWaitCount(), 0u);
        });
    }
}

// A host ends its step of the first session from a callback of its call on the second session,
// which a reset of the second session waits for; a call that joined the step waits, from its
// callback, for a job that waits for that reset. The step's end closes the circle last and is never
// refused: the job's wait at the second session's gate, whose work has not begun, is refused instead.
TEST(CircleRefusalConcurrencyTest, AStepsEndClosesTheCircleAndAnotherWaitIsRefused)
{
    withSceneSession([&](CoreInterface& core) {
        core.setModuleProperty("Core", "ThreadCount", "4");
        TwoSessions sessions(core);
        const unsigned joinedNode = sessions.first.createEntity(Node::kType);
        const std::string count = text(sessions.first.getProperty(sessions.firstNode, "Count"));
        std::atomic<bool> hostInside{false};
        std::atomic<bool> resetWaits{false};
        std::string endRaised = "not called";
        const std::string& jobRaised = sessions.jobRaised;
        std::string joinedRaised = "not called";
        std::string resetRaised = "not called";
        // The host's call on the second session: its callback ends the host's step of the first.
        sessions.inSecond.meeting = nullptr;
        Crossing& inSecond = sessions.inSecond;
        inSecond.work = [&] {
            hostInside = true;
            Watchdog::step("waiting for the reset, the job and the joined call to block");
            while (Common::blockedWaitCount() < 3)
                std::this_thread::yield();
            Watchdog::step("endUndoRedoStep of the first session");
            endRaised = interfaceMessageOf([&] { sessions.first.endUndoRedoStep(false); });
        };
        // The joined call's callback: a job that changes the second session, waited for.
        Crossing& inFirst = sessions.inFirst;
        inFirst.meeting = nullptr;
        inFirst.work = [&] { sessions.runJobChangingTheSecond(2); };
        const unsigned firstId = sessions.first.addAfterEntityPropertyChangedCallback(&Crossing::onArmed, &inFirst);
        const unsigned secondId = sessions.second.addAfterEntityPropertyChangedCallback(&Crossing::onArmed, &inSecond);
        Watchdog row("a step's end closing a circle");
        row.start("host", [&] {
            Common::bindSession(sessions.first.session());
            sessions.first.startUndoRedoStep("script", "");
            sessions.first.setProperty(sessions.firstNode, "Count", "1");
            inSecond.armed = true;
            Watchdog::step("setProperty in the second session");
            EXPECT_EQ(interfaceMessageOf([&] { sessions.second.setProperty(sessions.secondNode, "Count", "1"); }),
                      kNothingRaised);
        });
        row.start("reset", [&] {
            Common::bindSession(sessions.second.session());
            Watchdog::step("waiting for the host's call");
            while (!hostInside)
                std::this_thread::yield();
            resetWaits = true;
            Watchdog::step("resetSession of the second session");
            resetRaised = interfaceMessageOf([&] { sessions.second.resetSession(); });
        });
        row.start("joined", [&] {
            Common::bindSession(sessions.first.session());
            Watchdog::step("waiting for the reset to block");
            while (!resetWaits || Common::blockedWaitCount() < 1)
                std::this_thread::yield();
            inFirst.armed = true;
            Watchdog::step("setProperty in the first session");
            joinedRaised = interfaceMessageOf([&] { sessions.first.setProperty(joinedNode, "Name", "joined"); });
        });
        row.join();
        sessions.first.removeAfterEntityPropertyChangedCallback(firstId);
        sessions.second.removeAfterEntityPropertyChangedCallback(secondId);
        EXPECT_EQ(endRaised, kNothingRaised);
        EXPECT_PRED2(startsWith, jobRaised, refusedWaitingFor("setProperty", kSessionHeld));
        EXPECT_EQ(joinedRaised, kNothingRaised);
        EXPECT_EQ(resetRaised, kNothingRaised);
        // The step holds the host's change and the joined call's.
        EXPECT_EQ(textsIn(sessions.first.getUndoStack()).front(), "script");
        sessions.first.undo(1);
        EXPECT_EQ(text(sessions.first.getProperty(joinedNode, "Name")), "");
        EXPECT_EQ(text(sessions.first.getProperty(sessions.firstNode, "Count")), count);
        sessions.expectNothingLeftOpen();
    });
}

// A call that joined a host's step waits, from its callback, at the second session's gate, held by
// an undo whose callback waits: its pass of the first session is at rest. The host's end of the step
// waits for that call all the same (it still runs), so the change the callback makes afterwards is in
// the host's step, not in a step of its own.
TEST(CircleRefusalConcurrencyTest, AStepsEndWaitsForAJoinedCallWaitingAtAnotherSessionsGate)
{
    withSceneSession([&](CoreInterface& core) {
        TwoSessions sessions(core);
        const unsigned later = sessions.first.createEntity(Node::kType);
        const std::string count = text(sessions.first.getProperty(sessions.firstNode, "Count"));
        Gate releaseUndo;
        std::atomic<bool> ended{false};
        sessions.inSecond.meeting = nullptr;
        std::atomic<bool> undoHolds{false};
        sessions.inSecond.work = [&] {
            undoHolds = true;
            Watchdog::step("the second session's undo held");
            HVO_REQUIRE(releaseUndo.wait());
        };
        sessions.inFirst.meeting = nullptr;
        sessions.inFirst.work = [&] {
            Watchdog::step("setProperty in the second session");
            sessions.second.setProperty(sessions.secondNode, "Count", "1");
            Watchdog::step("setProperty in the first session, from the callback");
            sessions.first.setProperty(later, "Name", "later");
        };
        const unsigned firstId = sessions.first.addAfterEntityPropertyChangedCallback(&Crossing::onArmed, &sessions.inFirst);
        const unsigned secondId =
            sessions.second.addAfterEntityPropertyChangedCallback(&Crossing::onArmed, &sessions.inSecond);
        Gate opened;
        Watchdog row("a step's end beside a joined call waiting at another session's gate");
        row.start("undo of the second session", [&] {
            Common::bindSession(sessions.second.session());
            sessions.inSecond.armed = true;
            Watchdog::step("undo");
            sessions.second.undo(1);
        });
        row.start("host", [&] {
            Common::bindSession(sessions.first.session());
            sessions.first.startUndoRedoStep("script", "");
            opened.open();
            Watchdog::step("waiting for the joined call to block");
            while (Common::blockedWaitCount() == 0)
                std::this_thread::yield();
            Watchdog::step("endUndoRedoStep");
            sessions.first.endUndoRedoStep(false);
            ended = true;
        });
        row.start("joined", [&] {
            Common::bindSession(sessions.first.session());
            HVO_REQUIRE(opened.wait());
            Watchdog::step("waiting for the undo to hold the second session");
            while (!undoHolds)
                std::this_thread::yield();
            sessions.inFirst.armed = true;
            Watchdog::step("setProperty in the first session");
            sessions.first.setProperty(sessions.firstNode, "Count", "3");
        });
        row.start("releaser", [&] {
            // Once the end waits too (or, wrongly, has ended without waiting).
            Watchdog::step("waiting for the end to block");
            while (!ended && Common::blockedWaitCount() < 2)
                std::this_thread::yield();
            releaseUndo.open();
        });
        row.join();
        sessions.first.removeAfterEntityPropertyChangedCallback(firstId);
        sessions.second.removeAfterEntityPropertyChangedCallback(secondId);
        EXPECT_EQ(sessions.inFirst.raised, kNothingRaised);
        EXPECT_EQ(textsIn(sessions.first.getUndoStack()).front(), "script");
        sessions.first.undo(1);
        EXPECT_EQ(text(sessions.first.getProperty(later, "Name")), "");
        EXPECT_EQ(text(sessions.first.getProperty(sessions.firstNode, "Count")), count);
        EXPECT_EQ(text(sessions.first.getProperty(sessions.firstNode, "Name")), "first");
        sessions.expectNothingLeftOpen();
    });
}

// A console-message callback that, once armed, makes a logged call on the caller's thread: the call
// that printed the message opens no step, so the one inside its callback opens a step of its own,
// which ends before the callback returns. Row (derived) adds beforeCall(), run first.
template <typename Row>
struct StepInsideMessage
{
    CoreInterface* core = nullptr;
    unsigned node = 0;
    unsigned other = 0;
    // Set by their threads as they start, while the callbacks may run elsewhere.
    std::atomic<std::thread::id> caller{};
    std::atomic<bool> armed{false};
    std::string called = "not called";

    static void onMessage(void* data, const CoreI::String&, const CoreI::Verbose&)
    {
        Row& row = *static_cast<Row*>(data);
        if (std::this_thread::get_id() != row.caller || !row.armed.exchange(false))
            return;
        row.beforeCall();
        Watchdog::step("setProperty inside the callback");
        row.called = interfaceMessageOf([&] { row.core->setProperty(row.node, "Name", "inside"); });
    }
    // On the caller's thread: a logged call without a step of its own, whose printed line fires the
    // callback.
    void callFromThisThread()
    {
        Common::bindSession(core->session());
        caller = std::this_thread::get_id();
        armed = true;
        Watchdog::step("hasProperty");
        core->hasProperty(node, "Name");
    }
};

// A call inside a callback opens a step, which ends before the callback returns, and that end waits
// for every other thread's call. A job's call whose callback removes that callback while it runs
// holds a pass at rest there: the removal waits for the callback's call, the end for the job's call.
// The end is never refused, so the wait that comes second is, before its work began:
// - the step opens first: the removal is refused and keeps the registration;
// - the removal waits first: the call that would open the step is refused, having changed nothing.
struct StepInsideCallback : StepInsideMessage<StepInsideCallback>
{
    bool stepFirst = false;
    std::atomic<bool> removerArmed{false};
    Gate inCallback;
    Gate stepOpen;
    std::atomic<bool> removalAnswered{false};
    std::string removal = "not run";
    std::string jobCall = "not run";
    void* handedBack = nullptr;
    unsigned callbackId = 0;

    // The callback removed is the console message's.
    void beforeCall()
    {
        inCallback.open();
        if (!stepFirst)
            awaitBlockedThread();
    }
    // On the caller, inside that call with its step open: waits for the removal to answer (or,
    // wrongly, to block). On the job's thread: the removal.
    static void onChanged(void* data, const unsigned&, const CoreI::String&, const int&)
    {
        StepInsideCallback& row = *static_cast<StepInsideCallback*>(data);
        if (std::this_thread::get_id() != row.caller) {
            if (!row.removerArmed.exchange(false))
                return;
            Watchdog::step("removing the callback");
            row.removal = interfaceMessageOf(
                [&] { row.handedBack = row.core->removeOnConsoleMessageCallback(row.callbackId); });
            row.removalAnswered = true;
            return;
        }
        if (!row.stepFirst)
            return;
        row.stepOpen.open();
        Watchdog::step("waiting for the removal to answer");
        while (!row.removalAnswered && Common::blockedWaitCount() == 0)
            std::this_thread::yield();
    }
    static void changeInJob(void* const& data)
    {
        StepInsideCallback& row = *static_cast<StepInsideCallback*>(data);
        row.removerArmed = true;
        row.jobCall = interfaceMessageOf([&] { row.core->setProperty(row.other, "Name", "job"); });
    }
};

TEST(CircleRefusalConcurrencyTest, AJobRemovesACallbackInsideWhichACallsStepEnds)
{
    for (const bool stepFirst : {true, false}) {
        SCOPED_TRACE(stepFirst ? "the step opens first" : "the removal waits first");
        withSceneSession([&](CoreInterface& core) {
            undoOn(core);
            StepInsideCallback row;
            row.core = &core;
            row.node = core.createEntity(Node::kType);
            row.other = core.createEntity(Node::kType);
            row.stepFirst = stepFirst;
            row.callbackId = core.addOnConsoleMessageCallback(&StepInsideCallback::onMessage, &row);
            const unsigned changedId = core.addAfterEntityPropertyChangedCallback(&StepInsideCallback::onChanged, &row);
            Watchdog watchdog("a job removing a callback inside which a call's step ends");
            watchdog.start("caller", [&] { row.callFromThisThread(); });
            watchdog.start("job's submitter", [&] {
                Common::bindSession(core.session());
                HVO_REQUIRE((stepFirst ? row.stepOpen : row.inCallback).wait());
                void* group = core.parallelStart(false, "a job whose callback removes the callback", 1);
                core.parallelAddJob(group, &StepInsideCallback::changeInJob, &row);
                // Not blocked meanwhile: the callback waits for the job's removal to block.
                Watchdog::step("waiting for the job's removal to answer");
                while (!row.removalAnswered)
                    std::this_thread::yield();
                core.parallelFinish(group);
            });
            watchdog.join();
            core.removeAfterEntityPropertyChangedCallback(changedId);
            EXPECT_EQ(row.jobCall, kNothingRaised);
            EXPECT_EQ(text(core.getProperty(row.other, "Name")), "job");
            if (stepFirst) {
                EXPECT_PRED2(startsWith, row.removal,
                             refusedWaitingFor("removeOnConsoleMessageCallback", "the callback's calls on other threads"));
                EXPECT_EQ(row.called, kNothingRaised);
                EXPECT_EQ(text(core.getProperty(row.node, "Name")), "inside");
                // Still registered: removed now, it hands its data back.
                EXPECT_EQ(core.removeOnConsoleMessageCallback(row.callbackId), &row);
            } else {
                EXPECT_EQ(row.removal, kNothingRaised);
                EXPECT_EQ(row.handedBack, &row);
                EXPECT_PRED2(startsWith, row.called,
                             refusedWaitingFor("setProperty", "the calls that change the session"));
                EXPECT_EQ(text(core.getProperty(row.node, "Name")), "");
            }
            EXPECT_FALSE(core.hasRecordingStep());
            EXPECT_EQ(Common::blockedWaitCount(), 0u);
        });
    }
}

// The same step's announced end is no wait of its own thread: a save made inside it waits for
// another thread's call that joined the step, and goes through.
struct SaveInsideCallbackStep : StepInsideMessage<SaveInsideCallbackStep>
{
    std::string file;
    std::atomic<std::thread::id> joiner{};
    std::atomic<bool> joinerArmed{false};
    Gate stepOpen;
    Gate joinerInCall;
    std::string saved = "not run";

    void beforeCall() {}
    static void onChanged(void* data, const unsigned&, const CoreI::String&, const int&)
    {
        SaveInsideCallbackStep& row = *static_cast<SaveInsideCallbackStep*>(data);
        if (std::this_thread::get_id() == row.joiner && row.joinerArmed.exchange(false)) {
            row.joinerInCall.open();
            Watchdog::step("waiting for the save to wait");
            awaitBlockedThread();
            return;
        }
        if (std::this_thread::get_id() != row.caller)
            return;
        row.stepOpen.open();
        HVO_REQUIRE(row.joinerInCall.wait());
        Watchdog::step("save inside the step");
        row.saved = interfaceMessageOf([&] { row.core->save(row.file); });
    }
};

TEST(CircleRefusalConcurrencyTest, ASaveInsideAStepOpenedInACallbackWaitsForAJoinedCall)
{
    withSceneSession([](CoreInterface& core) {
        undoOn(core);
        SaveInsideCallbackStep row;
        row.core = &core;
        row.node = core.createEntity(Node::kType);
        row.other = core.createEntity(Node::kType);
        row.file = sessionFile(core, "inside-step.hvo");
        const unsigned messageId = core.addOnConsoleMessageCallback(&SaveInsideCallbackStep::onMessage, &row);
        const unsigned changedId = core.addAfterEntityPropertyChangedCallback(&SaveInsideCallbackStep::onChanged, &row);
        std::string joined = "not run";
        Watchdog watchdog("a save inside a step opened in a callback");
        watchdog.start("caller", [&] { row.callFromThisThread(); });
        watchdog.start("joiner", [&] {
            Common::bindSession(core.session());
            row.joiner = std::this_thread::get_id();
            HVO_REQUIRE(row.stepOpen.wait());
            row.joinerArmed = true;
            Watchdog::step("setProperty joining the step");
            joined = interfaceMessageOf([&] { core.setProperty(row.other, "Name", "joined"); });
        });
        watchdog.join();
        core.removeOnConsoleMessageCallback(messageId);
        core.removeAfterEntityPropertyChangedCallback(changedId);
        EXPECT_EQ(row.saved, kNothingRaised);
        EXPECT_EQ(row.called, kNothingRaised);
        EXPECT_EQ(joined, kNothingRaised);
        EXPECT_EQ(text(core.getProperty(row.node, "Name")), "inside");
        EXPECT_EQ(text(core.getProperty(row.other, "Name")), "joined");
        EXPECT_FALSE(core.hasRecordingStep());
        EXPECT_EQ(Common::blockedWaitCount(), 0u);
    });
}

} // namespace
} // namespace Halvo::Testing
