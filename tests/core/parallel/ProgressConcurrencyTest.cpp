#include "core/parallel/Progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProgressTestSupport.h"
#include "common/ThreadTestSupport.h"
#include "common/thread/WaitFor.h"
#include "support/FreshSession.h"
#include "support/SessionThreads.h"

namespace Halvo::Core {
namespace {

using Testing::BoundTo;
using Testing::Gate;
using Testing::onThreads;
using Testing::ProgressSession;
using Testing::runInFreshSession;
using Testing::StartGate;
using Calls = std::vector<std::string>;

TEST(ProgressConcurrencyTest, GroupProgressKeepsOneChildPerThread)
{
    static constexpr int kThreads = 4;
    runInFreshSession([] {
        ProgressSession session;
        ParallelProgress group(kThreads, "group");
        StartGate allStepped(kThreads + 1);
        Gate end;
        std::thread checker([&] {
            Common::bindSession(session.session);
            HVO_REQUIRE(allStepped.arriveAndWait());
            EXPECT_EQ(group.getChildren().size(), static_cast<std::size_t>(kThreads));
            // Each block is half done: (kThreads x (2/4)) / kThreads.
            EXPECT_DOUBLE_EQ(group.value(), 0.5);
            end.open();
        });
        onThreads(session.session, kThreads, [&](int) {
            GroupProgressScope job(&group);
            Progress block(4, "");
            EXPECT_EQ(block.getParent(), &group);
            block.step(1);
            block.step(1);
            HVO_REQUIRE(allStepped.arriveAndWait());
            HVO_REQUIRE(end.wait());
        });
        checker.join();
        EXPECT_TRUE(group.getChildren().empty());
        EXPECT_EQ(group.getDoneSteps(), kThreads);
        EXPECT_EQ(session.manager().getLastPercent(), 100);
    });
}

TEST(ProgressConcurrencyTest, ChildEndedOnAnotherThreadLeavesTheGroup)
{
    runInFreshSession([] {
        ProgressSession session;
        ParallelProgress group(2, "group");
        std::unique_ptr<Progress> block;
        onThreads(session.session, 1, [&](int) {
            GroupProgressScope job(&group);
            block = std::make_unique<Progress>(2, "");
        });
        ASSERT_EQ(block->getParent(), &group);
        block.reset();  // on this thread, not on the one that started it
        EXPECT_TRUE(group.getChildren().empty());
        EXPECT_TRUE(group.isActive());
        EXPECT_EQ(group.getDoneSteps(), 1);
    });
}

TEST(ProgressConcurrencyTest, ProgressReportsToTheManagerItAttachedTo)
{
    runInFreshSession([] {
        ProgressSession home;
        auto progress = std::make_unique<Progress>(2, "home");
        home.console.take();
        home.takeProgressEvents();
        runInFreshSession([&] {
            ProgressSession other;
            progress->step(1);
            progress.reset();
            EXPECT_EQ(other.console.calls(), Calls{});
            EXPECT_EQ(other.progressEvents(), Calls{});
            EXPECT_EQ(other.manager().getLastPercent(), -1);
            EXPECT_EQ(Common::boundSessionOrNull(), other.session);  // the binding is given back
        });
        EXPECT_EQ(home.console.take(), (Calls{"show 50", "show -1", "end ''"}));
        EXPECT_EQ(home.takeProgressEvents(),
                  (Calls{"ProgressChanged(50)", "ProgressChanged(-1)", "ProgressStepFinished()"}));
        EXPECT_EQ(home.manager().getRoot(), nullptr);

        // A thread bound to no session steps and ends without getting one.
        progress = std::make_unique<Progress>(4, "home again");
        std::thread([&] {
            progress->step(1);
            progress.reset();
            EXPECT_EQ(Common::boundSessionOrNull(), nullptr);
        }).join();
        EXPECT_EQ(home.console.take(), (Calls{"show 0", "show 25", "show -1", "end ''"}));
    });
}

TEST(ProgressConcurrencyTest, StepsFromManyThreadsAllCount)
{
    static constexpr int kThreads = 4;
    static constexpr int kSteps = 200;
    runInFreshSession([] {
        ProgressSession session;
        Progress root(kThreads * kSteps, "root");
        onThreads(session.session, kThreads, [&](int) {
            for (int step = 0; step < kSteps; ++step)
                root.step(1);
        });
        EXPECT_EQ(root.getDoneSteps(), kThreads * kSteps);
        EXPECT_EQ(session.manager().getLastPercent(), 100);
    });
}

// Steps that find the manager's mutex held wait for it however long it is held: one of them tries it
// again for a while before it sleeps, the others sleep at once, and none reports without it.
TEST(ProgressConcurrencyTest, StepsThatFindTheManagersMutexHeldWaitForIt)
{
    static constexpr int kThreads = 4;
    runInFreshSession([] {
        ProgressSession session;
        Progress root(100, "root");
        std::atomic<int> returned{0};
        std::vector<std::thread> steppers;
        {
            const ProgressManager::Lock held(session.manager());
            for (int index = 0; index < kThreads; ++index) {
                steppers.emplace_back([&] {
                    Common::bindSession(session.session);
                    root.step(1);
                    ++returned;
                });
            }
            // A step is counted before it reports: once all are counted, every stepper is at the mutex.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (root.getDoneSteps() < kThreads && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            EXPECT_EQ(root.getDoneSteps(), kThreads);
            // Far longer than the tries before a sleep: a step that gave up on the mutex has returned.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(returned.load(), 0) << "a step reported without the manager's mutex";
        }
        for (std::thread& stepper : steppers)
            stepper.join();
        EXPECT_EQ(returned.load(), kThreads);
        EXPECT_EQ(session.manager().getLastPercent(), kThreads);
    });
}

// Parents end while their children still step and end on other threads: nothing freed is touched
// (AddressSanitizer, ThreadSanitizer) and the tree is empty at the end.
TEST(ProgressConcurrencyTest, ParentsEndWhileChildrenWork)
{
    static constexpr int kThreads = 4;
    static constexpr int kRounds = 20;
    runInFreshSession([] {
        ProgressSession session;
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            auto root = std::make_unique<Progress>(1, "root");
            auto group = std::make_unique<ParallelProgress>(kThreads, "group");
            StartGate attached(kThreads + 1);
            std::vector<std::thread> threads;
            for (int index = 0; index < kThreads; ++index)
                threads.emplace_back([&] {
                    Common::bindSession(session.session);
                    GroupProgressScope job(group.get());
                    Progress block(100, "");
                    Progress inner(100, "inner");  // under the block
                    HVO_REQUIRE(attached.arriveAndWait());
                    for (int step = 0; step < 100; ++step) {
                        inner.step(1);
                        block.step(1);
                    }
                });
            HVO_REQUIRE(attached.arriveAndWait());
            if (round % 2)
                root.reset();  // the root first, then the group under it
            group.reset();
            root.reset();
            for (std::thread& thread : threads)
                thread.join();
            EXPECT_EQ(session.manager().getRoot(), nullptr);
        }
    });
}

TEST(ProgressConcurrencyTest, SessionsReportOnTheirOwn)
{
    static constexpr int kSessions = 4;
    std::vector<std::thread> threads;
    StartGate together(kSessions);
    for (int index = 0; index < kSessions; ++index)
        threads.emplace_back([&together] {
            ProgressSession session;
            HVO_REQUIRE(together.arriveAndWait());
            {
                Progress root(2, "root");
                for (int step = 0; step < 2; ++step) {
                    Progress child(10, "child");
                    for (int inner = 0; inner < 10; ++inner)
                        child.step(1);
                }
            }
            const Calls calls = session.console.calls();
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.front(), "show 0");
            EXPECT_EQ(calls.back(), "end ''");
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "show 100"), 1);
            const Calls events = session.progressEvents();
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.front(), "ProgressStepStart(root)");
            EXPECT_EQ(events.back(), "ProgressStepFinished()");
            EXPECT_EQ(std::count(events.begin(), events.end(), "ProgressChanged(100)"), 1);
        });
    for (std::thread& thread : threads)
        thread.join();
}

// The first console line of a percent is held until released, on the thread that draws it.
struct HeldLine
{
    HeldLine(ProgressSession& session, int percent)
    {
        session.console.onShow = [this, percent](int shown) {
            if (shown == percent && !held.exchange(true)) {
                drawing.open();
                HVO_REQUIRE(release.wait());
            }
        };
    }

    Gate drawing;
    Gate release;
    std::atomic<bool> held{false};
};

// Steps root once on a thread of the session.
std::thread stepOnce(ProgressSession& session, std::unique_ptr<Progress>& root)
{
    return std::thread([&session, &root] {
        Common::bindSession(session.session);
        root->step(1);
    });
}

// Reports are delivered one at a time, in order, and under no lock: another thread's progress that
// starts meanwhile is placed at once, and its reports follow the one being delivered.
TEST(ProgressConcurrencyTest, ReportsAreDeliveredOneAtATime)
{
    runInFreshSession([] {
        ProgressSession session;
        HeldLine line(session, 50);
        auto root = std::make_unique<Progress>(2, "root");
        std::thread stepper = stepOnce(session, root);
        HVO_REQUIRE(line.drawing.wait());
        // Placed once the report is over: under the root, which then has a step left.
        std::thread starter([&] {
            Common::bindSession(session.session);
            Progress child(1, "child");
            EXPECT_EQ(child.getParent(), root.get());
            child.step(1);
        });
        line.release.open();
        stepper.join();
        starter.join();
        EXPECT_EQ(root->getDoneSteps(), 2);
        root.reset();
        const Calls calls = session.console.calls();
        EXPECT_EQ(calls.front(), "show 0");
        EXPECT_EQ(calls[1], "show 50");
    });
}

// A thread that reports faster than a callback runs leaves kLeftPerTurn reports to the thread
// delivering, then waits for its own turn: the reports waiting stay bounded, and every one is
// delivered, in order.
TEST(ProgressConcurrencyTest, AThreadReportingFasterThanTheCallbackWaitsForItsTurn)
{
    runInFreshSession([] {
        ProgressSession session;
        HeldLine line(session, 1);
        auto root = std::make_unique<Progress>(100, "root");
        std::thread holder = stepOnce(session, root);
        HVO_REQUIRE(line.drawing.wait());
        constexpr int kSteps = 98;
        std::atomic<int> steps{0};
        std::thread stepper([&] {
            Common::bindSession(session.session);
            for (int step = 0; step < kSteps; ++step) {
                root->step(1);
                ++steps;
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Common::blockedWaitCount() == 0 && steps.load() < kSteps && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_LT(steps.load(), kSteps) << "the stepper queued every report while the callback ran";
        // Each step reports a new percent: the bound is the number the header gives.
        EXPECT_EQ(steps.load(), ProgressManager::kLeftPerTurn);
        line.release.open();
        holder.join();
        stepper.join();
        root.reset();
        // Every percent reported, in order: the line only ever grows until its end.
        Calls calls = session.console.calls();
        ASSERT_GE(calls.size(), 4u);
        EXPECT_EQ(Calls(calls.end() - 3, calls.end()), (Calls{"show 99", "show -1", "end ''"}));
        calls.resize(calls.size() - 2);
        for (std::size_t at = 0; at < calls.size(); ++at) {
            ASSERT_EQ(calls[at].rfind("show ", 0), 0u) << calls[at];
            if (at > 0)
                EXPECT_LT(std::stoi(calls[at - 1].substr(5)), std::stoi(calls[at].substr(5))) << "at " << at;
        }
        EXPECT_GE(calls.size(), 90u);
    });
}

// More threads than the manager keeps track of when idle report while one report is held, in two
// waves: as a wave's reports are delivered their threads are forgotten and the records of the others
// move while reports of theirs still wait. Every report is delivered once, in order.
TEST(ProgressConcurrencyTest, ReportsOfMoreThreadsThanAreKeptIdleAreAllDelivered)
{
    static constexpr int kWave = 40;
    runInFreshSession([] {
        ProgressSession session;
        auto root = std::make_unique<Progress>(100, "root");
        for (int wave = 0; wave < 2; ++wave) {
            HeldLine line(session, 1 + wave * (kWave + 1));
            std::thread holder = stepOnce(session, root);
            HVO_REQUIRE(line.drawing.wait());
            onThreads(session.session, kWave, [&](int) { root->step(1); });
            line.release.open();
            holder.join();
        }
        EXPECT_EQ(root->getDoneSteps(), 2 * (kWave + 1));
        root.reset();
        // Steps made at once may share a percent: the line grows through each wave's held percent up
        // to the last step's.
        Calls calls = session.console.calls();
        ASSERT_GE(calls.size(), 5u);
        EXPECT_EQ(Calls(calls.end() - 3, calls.end()), (Calls{"show 82", "show -1", "end ''"}));
        calls.resize(calls.size() - 2);
        std::vector<int> shown;
        for (const std::string& call : calls) {
            ASSERT_EQ(call.rfind("show ", 0), 0u) << call;
            shown.push_back(std::stoi(call.substr(5)));
        }
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()) &&
                    std::adjacent_find(shown.begin(), shown.end()) == shown.end())
            << testing::PrintToString(shown);
        EXPECT_NE(std::find(shown.begin(), shown.end(), 1), shown.end());
        EXPECT_NE(std::find(shown.begin(), shown.end(), kWave + 2), shown.end());
    });
}

// A report's callback waits for threads that step the progress it reports on: their reports queue
// behind it instead of waiting for it.
TEST(ProgressConcurrencyTest, AReportMayWaitForThreadsThatStepTheSameProgress)
{
    runInFreshSession([] {
        ProgressSession session;
        auto root = std::make_unique<Progress>(4, "root");
        std::atomic<bool> waited{false};
        session.console.onShow = [&](int percent) {
            if (percent == 25 && !waited.exchange(true))
                onThreads(session.session, 2, [&](int) { root->step(1); });
        };
        root->step(1);
        EXPECT_TRUE(waited);
        EXPECT_EQ(root->getDoneSteps(), 3);
        root->step(1);
        root.reset();
        // The two threads' steps may meet in one report (both counted before either reports): 50 is
        // shown only when they did not, 75 always.
        const Calls calls = session.console.calls();
        const Calls apart = {"show 0", "show 25", "show 50", "show 75", "show 100", "show -1", "end ''"};
        const Calls met = {"show 0", "show 25", "show 75", "show 100", "show -1", "end ''"};
        EXPECT_TRUE(calls == apart || calls == met) << ::testing::PrintToString(calls);
    });
}

// Two sessions' reports each wait for a thread that steps the other session's progress.
TEST(ProgressConcurrencyTest, TwoSessionsReportsMayWaitForEachOthersSteps)
{
    struct Side
    {
        void* session = nullptr;
        std::unique_ptr<Progress> root;
    };
    Side sides[2];
    StartGate bothMade(2);
    StartGate bothDone(2);
    StartGate bothReporting(2);
    std::vector<std::thread> threads;
    for (int index = 0; index < 2; ++index) {
        threads.emplace_back([&, index] {
            ProgressSession session;
            Side& mine = sides[index];
            Side& other = sides[1 - index];
            mine.session = session.session;
            mine.root = std::make_unique<Progress>(4, "root");
            std::atomic<bool> crossed{false};
            session.console.onShow = [&](int percent) {
                if (percent != 25 || crossed.exchange(true))
                    return;
                HVO_REQUIRE(bothReporting.arriveAndWait());
                onThreads(other.session, 1, [&](int) { other.root->step(1); });
            };
            HVO_REQUIRE(bothMade.arriveAndWait());
            mine.root->step(1);
            EXPECT_TRUE(crossed);
            // The other side's step of this root is over once both sides are here.
            HVO_REQUIRE(bothDone.arriveAndWait());
            EXPECT_EQ(mine.root->getDoneSteps(), 2);
            mine.root.reset();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace
} // namespace Halvo::Core
