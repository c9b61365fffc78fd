// Progress delivery that always ends: a thread's reports are delivered in a time bounded by the reports
// made before them, whatever other threads keep reporting, and the reports that a progress callback's
// own work makes reach the host inside that callback, on its thread. Each row runs under a watchdog
// that names the waiting threads instead of hanging.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "HalvoCore/interface/detail/CoreLocalInterface.h"
#include "common/ThreadTestSupport.h"
#include "interface/ReentrancyTestSupport.h"
#include "interface/SceneInterfaceSupport.h"
#include "support/InterfaceText.h"
#include "support/Watchdog.h"

namespace Halvo::Testing {
namespace {

using CoreI::CoreInterface;

// A progress callback that runs a group of four jobs with a progress and waits for it, guarded
// against its own re-entry on its thread, as a host would write it.
struct GuardedGroups
{
    CoreInterface* core = nullptr;
    unsigned node = 0;
    std::atomic<int> groups{0};
    std::atomic<int> seenInside{0};
    std::atomic<int> reads{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<std::string> raised;

    static thread_local bool inside;

    static void onProgress(void* data, const int&)
    {
        GuardedGroups& guarded = *static_cast<GuardedGroups*>(data);
        {
            std::lock_guard<std::mutex> lock(guarded.mutex);
            guarded.threads.insert(std::this_thread::get_id());
        }
        if (inside) {
            ++guarded.seenInside;
            return;
        }
        inside = true;
        ++guarded.groups;
        const std::string message = interfaceMessageOf([&] {
            void* group = guarded.core->parallelStart(true, "jobs of a report", 4);
            for (int job = 0; job < 4; ++job) {
                guarded.core->parallelAddJob(
                    group,
                    [](void* const& data) {
                        GuardedGroups& guarded = *static_cast<GuardedGroups*>(data);
                        guarded.core->getProperty(guarded.node, "Name");
                        ++guarded.reads;
                    },
                    &guarded);
            }
            guarded.core->parallelFinish(group);
        });
        inside = false;
        if (message != kNothingRaised) {
            std::lock_guard<std::mutex> lock(guarded.mutex);
            guarded.raised.push_back(message);
        }
    }
};

thread_local bool GuardedGroups::inside = false;

TEST(ProgressDeliveryConcurrencyTest, AGroupsReportsReachTheCallbackThatRunsItInsideItsGuard)
{
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "the process thread's save" : "a host progression");
        withSceneSession([&](CoreInterface& core) {
            // Workers, so that the group's jobs end on other threads than the callback's.
            core.setModuleProperty("Core", "ThreadCount", "4");
            GuardedGroups guarded;
            guarded.core = &core;
            guarded.node = core.createEntity(Node::kType);
            for (int index = 0; index < (save ? 3000 : 10); ++index)
                core.createEntity(Node::kType);
            const unsigned id = core.addProgressChangedCallback(&GuardedGroups::onProgress, &guarded);
            std::thread::id reporter;
            Watchdog row(save ? "a guarded group in a save's reports" : "a guarded group in a progression's reports");
            row.start("reporter", [&] {
                reporter = std::this_thread::get_id();
                core.setCurrentThreadAsProcessThread();
                if (save) {
                    Watchdog::step("save");
                    core.save(sessionFile(core, "guarded.hvo"));
                } else {
                    Watchdog::step("pushProgression and stepProgression");
                    core.pushProgression(4, "host work");
                    for (int step = 0; step < 4; ++step)
                        core.stepProgression(1);
                    Watchdog::step("popProgression");
                    core.popProgression();
                }
            });
            row.join();
            core.removeProgressChangedCallback(id);
            EXPECT_EQ(guarded.raised, std::vector<std::string>{});
            EXPECT_GT(guarded.groups.load(), 0);
            EXPECT_EQ(guarded.reads.load(), 4 * guarded.groups.load());
            // The groups' own reports came inside the callback that ran them, on its thread: the guard
            // saw them. The progression's reports, the only ones beside the groups', ran the callback on
            // the reporter only (a save's pool threads report too, and may deliver).
            EXPECT_GT(guarded.seenInside.load(), 0);
            if (!save) {
                EXPECT_EQ(guarded.threads, std::set<std::thread::id>{reporter});
            }
        });
    }
}

// A progress callback, guarded against its own re-entry, runs a group of two jobs on the pool's threads
// (each waits until the other has started) and waits for it. The jobs step the host's progression, or
// end steps of the group's own progress: every report they make reaches the callback inside its guard,
// on its thread, before parallelFinish returns.
struct PoolJobsReports
{
    CoreInterface* core = nullptr;
    bool groupProgress = false;
    std::thread::id host;
    std::atomic<int> started{0};
    std::atomic<int> jobThreadsApart{0};
    std::atomic<bool> armed{false};
    std::mutex mutex;
    std::vector<int> inside;
    std::vector<int> outside;
    std::vector<std::string> raised;

    static thread_local bool guard;

    static void job(void* const& data)
    {
        PoolJobsReports& reports = *static_cast<PoolJobsReports*>(data);
        ++reports.started;
        // Both jobs run at once, so neither runs on the callback's thread after the other.
        for (int poll = 0; poll < 20000 && reports.started.load() < 2; ++poll)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (std::this_thread::get_id() != reports.host)
            ++reports.jobThreadsApart;
        for (int step = 0; step < 5; ++step)
            reports.core->stepProgression(1);
    }

    static void onProgress(void* data, const int& percent)
    {
        PoolJobsReports& reports = *static_cast<PoolJobsReports*>(data);
        if (guard) {
            std::lock_guard<std::mutex> lock(reports.mutex);
            reports.inside.push_back(percent);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(reports.mutex);
            reports.outside.push_back(percent);
        }
        if (!reports.armed.exchange(false))
            return;
        guard = true;
        const std::string message = interfaceMessageOf([&] {
            void* group = reports.core->parallelStart(reports.groupProgress, "jobs of a report", 2);
            for (int job = 0; job < 2; ++job)
                reports.core->parallelAddJob(group, &PoolJobsReports::job, &reports);
            // The pool's threads take both jobs before the wait begins: the callback's thread runs none.
            for (int poll = 0; poll < 20000 && reports.started.load() < 2; ++poll)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            reports.core->parallelFinish(group);
        });
        guard = false;
        if (message != kNothingRaised) {
            std::lock_guard<std::mutex> lock(reports.mutex);
            reports.raised.push_back(message);
        }
    }
};

thread_local bool PoolJobsReports::guard = false;

TEST(ProgressDeliveryConcurrencyTest, AProgressCallbacksJobsOnThePoolsThreadsReportInsideIt)
{
    const struct
    {
        const char* name;
        bool groupProgress;
        // The host's progression, what its step reports (outside the guard) and the last percent of
        // the jobs' reports (inside it).
        int steps;
        int hostsReport;
        int jobsLast;
    } cases[] = {
        // Each job step is one percent of the host's progression.
        {"the jobs step the host's progression", false, 100, 1, 11},
        // The group's progress takes the host's second step: each ended job is half of it, and the
        // jobs' own steps of the host's progression are ignored while it is attached.
        {"the group has a progress of its own", true, 2, 50, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        withSceneSession([&](CoreInterface& core) {
            // Workers, so that the pool's threads run both jobs.
            core.setModuleProperty("Core", "ThreadCount", "4");
            PoolJobsReports reports;
            reports.core = &core;
            reports.groupProgress = c.groupProgress;
            const unsigned id = core.addProgressChangedCallback(&PoolJobsReports::onProgress, &reports);
            std::vector<int> outsideDuringStep;
            Watchdog row("a progress callback's jobs on the pool's threads");
            row.start("host", [&] {
                reports.host = std::this_thread::get_id();
                core.setCurrentThreadAsProcessThread();
                core.pushProgression(c.steps, "host work");
                reports.armed = true;
                Watchdog::step("stepProgression");
                core.stepProgression(1);
                {
                    std::lock_guard<std::mutex> lock(reports.mutex);
                    outsideDuringStep = reports.outside;
                }
                core.popProgression();
            });
            row.join();
            core.removeProgressChangedCallback(id);
            EXPECT_EQ(reports.raised, std::vector<std::string>{});
            EXPECT_EQ(reports.jobThreadsApart.load(), 2);
            // Every report of the jobs came inside the callback, before the step that ran it returned
            // (two jobs' steps may meet in one report: the percents rise, to the jobs' last).
            ASSERT_FALSE(reports.inside.empty()) << testing::PrintToString(reports.outside);
            EXPECT_TRUE(std::is_sorted(reports.inside.begin(), reports.inside.end(), std::less_equal<int>()))
                << testing::PrintToString(reports.inside);
            EXPECT_GT(reports.inside.front(), c.hostsReport);
            EXPECT_EQ(reports.inside.back(), c.jobsLast);
            EXPECT_EQ(outsideDuringStep, std::vector<int>{c.hostsReport});
        });
    }
}

// The progress events of a session in delivery order ("start <name>", a percent, "finished"), for
// the scope. Without percents, a progress callback of the test's own notes them.
class ProgressEvents
{
public:
    explicit ProgressEvents(CoreInterface& core, bool percents = true) : core(core)
    {
        started = core.addProgressStepStartCallback(
            [](void* data, const CoreI::String& name) {
                static_cast<ProgressEvents*>(data)->note("start " + text(name));
            },
            this);
        if (percents) {
            changed = core.addProgressChangedCallback(
                [](void* data, const int& percent) {
                    static_cast<ProgressEvents*>(data)->note(std::to_string(percent));
                },
                this);
        }
        finished = core.addProgressStepFinishedCallback(
            [](void* data) { static_cast<ProgressEvents*>(data)->note("finished"); }, this);
    }
    ProgressEvents(const ProgressEvents&) = delete;
    ProgressEvents& operator=(const ProgressEvents&) = delete;
    ~ProgressEvents()
    {
        core.removeProgressStepStartCallback(started);
        if (changed != 0)
            core.removeProgressChangedCallback(changed);
        core.removeProgressStepFinishedCallback(finished);
    }

    std::vector<std::string> list()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    void note(std::string event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(event));
    }

private:
    CoreInterface& core;
    unsigned started = 0;
    unsigned changed = 0;
    unsigned finished = 0;
    std::mutex mutex;
    std::vector<std::string> events;
};

// Another thread is inside its step of a progression P (its progress callback holds it there) when the
// host pops P, whose end is left to that thread's turn. A progression Q pushed afterwards is a root of
// its own and reports in full, after P's end, whoever pushes and steps it: the host, or the stepper's
// callback (which delivers P's end before Q's reports, inside itself). The popped one's step shows
// nothing more.
TEST(ProgressDeliveryConcurrencyTest, AProgressionPushedWhileAnotherThreadStepsThePoppedOneReportsAsANewRoot)
{
    enum class Who
    {
        kHost,
        kCallback,
    };
    struct Road
    {
        const char* name;
        Who pushes;
        // Q's ten steps: the first callbackSteps by the stepper's callback, the rest by the host.
        int callbackSteps;
        Who pops;
    };
    const Road cases[] = {
        {"the host pushes, steps and pops Q", Who::kHost, 0, Who::kHost},
        {"the host pushes Q and the stepper's callback steps it first", Who::kHost, 3, Who::kHost},
        {"the stepper's callback pushes, steps and pops Q", Who::kCallback, 10, Who::kCallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        withSceneSession([&](CoreInterface& core) {
            struct Held
            {
                Held(CoreInterface& core, const Road& road) : core(&core), road(road) {}

                CoreInterface* const core;
                const Road& road;
                ProgressEvents events{*core, false};
                Gate inside;
                Gate release;
                Gate callbackDone;
                std::atomic<bool> hold{true};
                std::vector<std::string> raised;
            } held(core, c);
            const unsigned changed = core.addProgressChangedCallback(
                [](void* data, const int& percent) {
                    Held& held = *static_cast<Held*>(data);
                    held.events.note(std::to_string(percent));
                    if (!held.hold.exchange(false))
                        return;
                    held.inside.open();
                    Watchdog::step("the stepper's callback, held");
                    HVO_REQUIRE(held.release.wait());
                    const std::string message = interfaceMessageOf([&] {
                        if (held.road.pushes == Who::kCallback)
                            held.core->pushProgression(10, "Q");
                        for (int step = 0; step < held.road.callbackSteps; ++step)
                            held.core->stepProgression(1);
                        if (held.road.pops == Who::kCallback)
                            held.core->popProgression();
                    });
                    if (message != kNothingRaised)
                        held.raised.push_back(message);
                    held.callbackDone.open();
                },
                &held);
            core.pushProgression(10, "P");
            Watchdog row("a progression pushed while the popped one is stepped");
            row.start("stepper", [&] {
                Watchdog::step("stepProgression of P");
                core.stepProgression(1);
            });
            row.start("host", [&] {
                HVO_REQUIRE(held.inside.wait());
                Watchdog::step("pop P");
                core.popProgression();
                if (c.pushes == Who::kHost)
                    core.pushProgression(10, "Q");
                const auto hostsSteps = [&] {
                    Watchdog::step("the host's steps of Q");
                    for (int step = c.callbackSteps; step < 10; ++step)
                        core.stepProgression(1);
                    if (c.pops == Who::kHost)
                        core.popProgression();
                };
                // With no step of the callback's, Q's whole life passes while the stepper is held.
                if (c.callbackSteps == 0)
                    hostsSteps();
                held.release.open();
                HVO_REQUIRE(held.callbackDone.wait());
                if (c.callbackSteps != 0)
                    hostsSteps();
            });
            row.join();
            core.removeProgressChangedCallback(changed);
            EXPECT_EQ(held.raised, std::vector<std::string>{});
            const std::vector<std::string> expected = {"start P", "10", "-1", "finished", "start Q", "10",
                                                       "20",      "30", "40", "50",       "60",      "70",
                                                       "80",      "90", "100", "-1",      "finished"};
            EXPECT_EQ(held.events.list(), expected);
        });
    }
}

// The host of the rows below, under a watchdog: on the process thread, a progression P of 100 steps
// stepped once (report 1, whose callbacks run their work) and popped.
void stepOnceAsTheProcessThread(CoreInterface& core, const char* row)
{
    Watchdog watchdog(row);
    watchdog.start("host", [&] {
        core.setCurrentThreadAsProcessThread();
        core.pushProgression(100, "P");
        Watchdog::step("stepProgression");
        core.stepProgression(1);
        core.popProgression();
    });
    watchdog.join();
}

// Set while the callback of the next row runs its own work.
thread_local bool orderedGuard = false;

// A progress callback lets another thread step its progression once (that report is left to the
// callback's thread, which holds the turn), then runs a group whose jobs step the progression too and
// waits for it: the left report comes first, inside the callback, before the jobs' reports. The jobs
// run on the pool's threads, or wherever a pool of one thread puts them.
TEST(ProgressDeliveryConcurrencyTest, ACallbacksOwnReportsComeAfterTheReportsLeftToItsThreadBefore)
{
    const struct
    {
        const char* name;
        const char* threadCount;
    } cases[] = {
        {"the jobs on the pool's threads", "4"},
        {"a pool of one thread", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        withSceneSession([&](CoreInterface& core) {
            core.setModuleProperty("Core", "ThreadCount", c.threadCount);
            struct Ordered
            {
                CoreInterface* core = nullptr;
                std::mutex mutex;
                std::vector<int> delivered;
                std::vector<int> inside;
                std::vector<std::string> raised;
                std::atomic<bool> armed{true};

                static void job(void* const& data)
                {
                    Ordered& ordered = *static_cast<Ordered*>(data);
                    for (int step = 0; step < 3; ++step)
                        ordered.core->stepProgression(1);
                }
            } ordered;
            ordered.core = &core;
            const unsigned id = core.addProgressChangedCallback(
                [](void* data, const int& percent) {
                    Ordered& ordered = *static_cast<Ordered*>(data);
                    {
                        std::lock_guard<std::mutex> lock(ordered.mutex);
                        ordered.delivered.push_back(percent);
                        if (orderedGuard)
                            ordered.inside.push_back(percent);
                    }
                    if (orderedGuard || percent != 1 || !ordered.armed.exchange(false))
                        return;
                    orderedGuard = true;
                    const std::string message = interfaceMessageOf([&] {
                        // The other thread's report is left to this thread: it returns at once.
                        std::thread other([&] { ordered.core->stepProgression(1); });
                        other.join();
                        void* group = ordered.core->parallelStart(false, "jobs of a report", 2);
                        for (int job = 0; job < 2; ++job)
                            ordered.core->parallelAddJob(group, &Ordered::job, &ordered);
                        ordered.core->parallelFinish(group);
                    });
                    orderedGuard = false;
                    if (message != kNothingRaised) {
                        std::lock_guard<std::mutex> lock(ordered.mutex);
                        ordered.raised.push_back(message);
                    }
                },
                &ordered);
            stepOnceAsTheProcessThread(core, "a callback's own reports after those left to its thread");
            core.removeProgressChangedCallback(id);
            EXPECT_EQ(ordered.raised, std::vector<std::string>{});
            // The jobs' steps may meet in one report; the percents rise all the same, to the eighth step.
            ASSERT_GE(ordered.delivered.size(), 4u) << testing::PrintToString(ordered.delivered);
            EXPECT_EQ(ordered.delivered[0], 1);
            EXPECT_EQ(ordered.delivered[1], 2) << testing::PrintToString(ordered.delivered);
            EXPECT_EQ(ordered.delivered.back(), -1);
            const std::vector<int> percents(ordered.delivered.begin(), ordered.delivered.end() - 1);
            EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end(), std::less_equal<int>()))
                << testing::PrintToString(ordered.delivered);
            EXPECT_EQ(percents.back(), 8);
            // Everything after the first report came inside its callback.
            EXPECT_EQ(ordered.inside, std::vector<int>(percents.begin() + 1, percents.end()));
        });
    }
}

// A session's progress reports in the order its callbacks saw them: within a root the percent never goes
// back. Its callback, outside its own guard, runs a group whose jobs step the session's progression and,
// when another session is given, steps that one's progression too.
struct RootOrder
{
    CoreInterface* core = nullptr;
    CoreInterface* other = nullptr;
    std::mutex mutex;
    int last = -1;
    int wentBack = 0;
    int reports = 0;
    std::vector<int> around;
    std::vector<std::string> raised;
    static thread_local const RootOrder* inside;

    static void job(void* const& data) { static_cast<RootOrder*>(data)->core->stepProgression(1); }

    static void onStart(void* data, const CoreI::String&)
    {
        RootOrder& order = *static_cast<RootOrder*>(data);
        std::lock_guard<std::mutex> lock(order.mutex);
        order.last = 0;
    }

    static void onProgress(void* data, const int& percent)
    {
        RootOrder& order = *static_cast<RootOrder*>(data);
        {
            std::lock_guard<std::mutex> lock(order.mutex);
            ++order.reports;
            if (percent >= 0 && percent < order.last && ++order.wentBack == 1)
                order.around = {order.last, percent};
            order.last = percent;
        }
        if (inside == &order)
            return;
        const RootOrder* const outer = std::exchange(inside, &order);
        const std::string message = interfaceMessageOf([&] {
            void* group = order.core->parallelStart(false, "jobs of a report", 2);
            for (int job = 0; job < 2; ++job)
                order.core->parallelAddJob(group, &RootOrder::job, &order);
            if (order.other)
                order.other->stepProgression(1);
            order.core->parallelFinish(group);
        });
        inside = outer;
        if (message != kNothingRaised) {
            std::lock_guard<std::mutex> lock(order.mutex);
            order.raised.push_back(message);
        }
    }
};

thread_local const RootOrder* RootOrder::inside = nullptr;

// Eight threads step one progression while the callbacks run groups that step it too; with two
// sessions, each callback also steps the other session's progression.
TEST(ProgressDeliveryConcurrencyTest, PercentsNeverGoBackWithinARootWhileCallbacksRunGroups)
{
    for (const bool two : {false, true}) {
        SCOPED_TRACE(two ? "two sessions whose callbacks step each other" : "one session");
        withSceneSession([&](CoreInterface& first) {
            CoreInterface second = CoreI::createCoreInterface();
            std::vector<CoreInterface*> cores = {&first};
            if (two)
                cores.push_back(&second);
            std::vector<std::unique_ptr<RootOrder>> orders;
            std::vector<std::pair<unsigned, unsigned>> ids;
            for (CoreInterface* core : cores) {
                core->setModuleProperty("Core", "ThreadCount", "4");
                orders.push_back(std::make_unique<RootOrder>());
                orders.back()->core = core;
                core->pushProgression(1000, "shared work");
            }
            if (two) {
                orders[0]->other = &second;
                orders[1]->other = &first;
            }
            for (std::size_t index = 0; index < cores.size(); ++index) {
                ids.emplace_back(cores[index]->addProgressStepStartCallback(&RootOrder::onStart, orders[index].get()),
                                 cores[index]->addProgressChangedCallback(&RootOrder::onProgress, orders[index].get()));
            }
            Watchdog row("steppers beside callbacks running groups");
            for (int thread = 0; thread < 8; ++thread) {
                CoreInterface* core = cores[thread % cores.size()];
                row.start("stepper " + std::to_string(thread), [core] {
                    Watchdog::step("stepProgression");
                    for (int step = 0; step < 60; ++step)
                        core->stepProgression(1);
                });
            }
            row.join();
            for (std::size_t index = 0; index < cores.size(); ++index) {
                cores[index]->removeProgressStepStartCallback(ids[index].first);
                cores[index]->removeProgressChangedCallback(ids[index].second);
                cores[index]->popProgression();
                const RootOrder& order = *orders[index];
                EXPECT_EQ(order.raised, std::vector<std::string>{});
                EXPECT_GT(order.reports, 0);
                EXPECT_EQ(order.wentBack, 0) << "first: " << testing::PrintToString(order.around);
            }
        });
    }
}

// A thread's reports end whatever another thread keeps reporting: the process thread saves while a
// host thread steps progressions of its own, whose callback is slower than its steps.
TEST(ProgressDeliveryConcurrencyTest, SavesEndBesideAnotherThreadsFasterReports)
{
    withSceneSession([](CoreInterface& core) {
        for (int index = 0; index < 5000; ++index)
            core.createEntity(Node::kType);
        struct Listing
        {
            CoreInterface* core;
            std::atomic<int> calls{0};
        } listing{&core};
        const unsigned id = core.addProgressChangedCallback(
            [](void* data, const int&) {
                Listing& listing = *static_cast<Listing*>(data);
                listing.core->getEntitiesByType(Node::kType, false);
                ++listing.calls;
            },
            &listing);
        std::atomic<bool> saving{true};
        std::atomic<bool> stepping{false};
        Watchdog row("saves beside a thread stepping progressions");
        row.start("process thread", [&] {
            core.setCurrentThreadAsProcessThread();
            // Only once the other thread reports, so that the saves meet its reports.
            while (!stepping)
                std::this_thread::yield();
            for (int round = 0; round < 30; ++round) {
                Watchdog::step("save");
                core.save(sessionFile(core, "beside-progressions.hvo"));
            }
            saving = false;
        });
        row.start("progressions", [&] {
            while (saving) {
                Watchdog::step("pushProgression and stepProgression");
                core.pushProgression(100, "host work");
                for (int step = 0; step < 100 && saving; ++step) {
                    core.stepProgression(1);
                    stepping = true;
                }
                core.popProgression();
            }
        });
        row.join();
        core.removeProgressChangedCallback(id);
        EXPECT_GT(listing.calls.load(), 0);
    });
}

// The thread that pushes, held in its push once its progression is attached and before it is on the
// stack; the other thread's call is let in meanwhile, if it can come in.
struct HeldPush
{
    std::thread::id pusher;
    Gate attached;
    Gate otherReturned;
    // The other call must return while the push is held: it takes nothing the push holds.
    bool otherMustReturn = false;

    static HeldPush*& current()
    {
        static HeldPush* held = nullptr;
        return held;
    }
    static void hook()
    {
        HeldPush* held = current();
        if (!held || std::this_thread::get_id() != held->pusher)
            return;
        held->attached.open();
        if (held->otherMustReturn) {
            HVO_REQUIRE(held->otherReturned.wait());
            return;
        }
        // Long enough for the other call to end in the window when it may enter it; it must not.
        held->otherReturned.waitAtMost(std::chrono::milliseconds(200));
    }
};

// A push and a pop of one session, or two pushes, act one after the other: a progression pushed goes
// under the one on top of the stack when it goes on it, so the stack and the tree agree, and every
// progression reports in full (its start and end when it is a root, its steps in the root's
// percents). Pushed while another thread pops the top: the pop takes the new progression (one step
// of P), and P's steps and end follow. Two pushes at once: one goes under the other and is on top.
TEST(ProgressDeliveryConcurrencyTest, APushActsWholeBeforeOrAfterAnotherThreadsPushOrPop)
{
    enum class Other
    {
        kPops,
        kPushes,
    };
    struct Road
    {
        const char* name;
        Other other;
        std::vector<std::string> expected;
    };
    const Road cases[] = {
        {"a pop racing a push", Other::kPops, {"start P", "0", "10", "20", "30", "40", "-1", "finished"}},
        // C, pushed first, is the root (0 once D is under it); D's four steps give a quarter of C's first.
        {"two pushes at once", Other::kPushes, {"start C", "0", "6", "12", "18", "25", "-1", "finished"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        withSceneSession([&](CoreInterface& core) {
            ProgressEvents events(core);
            if (c.other == Other::kPops)
                core.pushProgression(10, "P");
            HeldPush held;
            Gate pusherStarted;
            HeldPush::current() = &held;
            Core::CoreLocalInterface::setProgressionAttachedHook(&HeldPush::hook);
            Watchdog row(c.name);
            row.start("pusher", [&] {
                held.pusher = std::this_thread::get_id();
                pusherStarted.open();
                Watchdog::step("the held push");
                core.pushProgression(c.other == Other::kPops ? 3 : 4, "C");
                HVO_REQUIRE(held.otherReturned.wait());
                if (c.other == Other::kPops) {
                    // The stack's top now: P, once the other thread popped C.
                    Watchdog::step("steps and pop of the top");
                    for (int step = 0; step < 3; ++step)
                        core.stepProgression(1);
                    core.popProgression();
                }
            });
            row.start("other", [&] {
                HVO_REQUIRE(pusherStarted.wait());
                HVO_REQUIRE(held.attached.wait());
                Watchdog::step(c.other == Other::kPops ? "pop during the push" : "push during the push");
                if (c.other == Other::kPops)
                    core.popProgression();
                else
                    core.pushProgression(4, "D");
                held.otherReturned.open();
            });
            row.join();
            Core::CoreLocalInterface::setProgressionAttachedHook(nullptr);
            HeldPush::current() = nullptr;
            if (c.other == Other::kPushes) {
                // The top is the inner one: its steps move the root, then both pops end it.
                for (int step = 0; step < 4; ++step)
                    core.stepProgression(1);
                core.popProgression();
                core.popProgression();
            }
            EXPECT_EQ(interfaceMessageOf([&] { core.popProgression(); }), "Progress stack is empty");
            EXPECT_EQ(events.list(), c.expected);
        });
    }
}

// A progression pushed by a job goes under the job group's progress (the innermost running, below
// the top of the stack) and reports in the root's percents. Left on the stack when the group ends,
// it is cut loose: its later steps and its pop report the root as any update does (here nothing,
// since P's percent does not change), and the stack still pops it.
TEST(ProgressDeliveryConcurrencyTest, AProgressionPushedInAJobReportsUnderTheGroupsProgressUntilItEnds)
{
    const struct
    {
        const char* name;
        bool jobPops;
        std::vector<std::string> expected;
    } cases[] = {
        // P (2 steps) over G (1 job) over Q (2 steps): Q's steps are P's quarters.
        {"the job pops it", true, {"start P", "0", "25", "50", "-1", "finished"}},
        {"the job leaves it", false, {"start P", "0", "25", "50", "-1", "finished"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        withSceneSession([&](CoreInterface& core) {
            ProgressEvents events(core);
            core.pushProgression(2, "P");
            struct Job
            {
                CoreInterface* core;
                bool pops;
            } job{&core, c.jobPops};
            void* group = core.parallelStart(true, "G", 1);
            core.parallelAddJob(
                group,
                [](void* const& data) {
                    const Job& job = *static_cast<const Job*>(data);
                    job.core->pushProgression(2, "Q");
                    job.core->stepProgression(1);
                    if (job.pops) {
                        job.core->stepProgression(1);
                        job.core->popProgression();
                    }
                },
                &job);
            core.parallelFinish(group);
            const std::vector<std::string> atTheGroupsEnd = events.list();
            if (!c.jobPops) {
                // Q is the top of the stack still, in no tree.
                core.stepProgression(1);
                core.popProgression();
                EXPECT_EQ(events.list(), atTheGroupsEnd);
            }
            core.popProgression();
            EXPECT_EQ(interfaceMessageOf([&] { core.popProgression(); }), "Progress stack is empty");
            EXPECT_EQ(events.list(), c.expected);
        });
    }
}

// What breaks the order of a session's progress events: a start inside a root, a percent or a finished
// outside every root (a -1 there is an update that found no root), a percent going back inside a root
// (but the -1 of its end). Empty when none.
std::string orderFaultOf(const std::vector<std::string>& events)
{
    bool inRoot = false;
    int last = -1;
    for (std::size_t index = 0; index < events.size(); ++index) {
        const std::string& event = events[index];
        const std::string at = " at event " + std::to_string(index) + ": " + testing::PrintToString(events);
        if (event.rfind("start ", 0) == 0) {
            if (inRoot)
                return "a start inside a root" + at;
            inRoot = true;
            last = 0;
        } else if (event == "finished") {
            if (!inRoot)
                return "a finished outside every root" + at;
            inRoot = false;
        } else {
            const int percent = std::stoi(event);
            if (percent < 0)
                continue;
            if (!inRoot)
                return "a percent outside every root" + at;
            if (percent < last)
                return "a percent going back" + at;
            last = percent;
        }
    }
    return inRoot ? "a root never finished: " + testing::PrintToString(events) : std::string();
}

// A progress callback that pushes, steps and pops a progression once, on its thread or in a job of a
// group it waits for, in the session it is given.
struct PushInCallback
{
    CoreInterface* target = nullptr;
    bool inAJob = false;
    std::atomic<bool> armed{true};
    std::mutex mutex;
    std::vector<std::string> raised;

    static void pushStepPop(CoreInterface& core)
    {
        core.pushProgression(4, "inside");
        for (int step = 0; step < 4; ++step)
            core.stepProgression(1);
        core.popProgression();
    }
    static void job(void* const& data) { pushStepPop(*static_cast<PushInCallback*>(data)->target); }
    static void onProgress(void* data, const int& percent)
    {
        PushInCallback& push = *static_cast<PushInCallback*>(data);
        if (percent < 0 || !push.armed.exchange(false))
            return;
        const std::string message = interfaceMessageOf([&] {
            if (!push.inAJob) {
                pushStepPop(*push.target);
                return;
            }
            void* group = push.target->parallelStart(false, "a push in a job", 1);
            push.target->parallelAddJob(group, &PushInCallback::job, &push);
            push.target->parallelFinish(group);
        });
        if (message != kNothingRaised) {
            std::lock_guard<std::mutex> lock(push.mutex);
            push.raised.push_back(message);
        }
    }
};

// A push and a pop hold the progress manager's mutex, under which no host code runs and nothing
// waits: every road that calls back into the session around them ends, keeps the order of its
// events and leaves the stack empty. A stop requested while a push is held returns at once, and
// the step's end tells it.
TEST(ProgressDeliveryConcurrencyTest, APushOrPopOnEveryRoadThatCallsBackEnds)
{
    enum class Road
    {
        kProgressCallback,
        kJobOfAProgressCallback,
        kAnotherSessionsCallback,
        kCallbackOfASave,
        kStopWhileHeld,
    };
    const struct
    {
        const char* name;
        Road road;
    } cases[] = {
        {"a progress callback pushes and pops", Road::kProgressCallback},
        {"a job of a group that a progress callback waits for pushes and pops", Road::kJobOfAProgressCallback},
        {"another session's progress callback pushes and pops here", Road::kAnotherSessionsCallback},
        {"a progress callback of a save (its pool and consumer threads report) pushes and pops",
         Road::kCallbackOfASave},
        {"a stop requested while a push is held", Road::kStopWhileHeld},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        withSceneSession([&](CoreInterface& core) {
            CoreInterface other = CoreI::createCoreInterface();
            ProgressEvents events(core);
            PushInCallback push;
            push.target = &core;
            push.inAJob = c.road == Road::kJobOfAProgressCallback;
            CoreInterface& reporter = c.road == Road::kAnotherSessionsCallback ? other : core;
            const unsigned id = reporter.addProgressChangedCallback(&PushInCallback::onProgress, &push);
            std::string told = kNothingRaised;
            std::string ended = kNothingRaised;
            std::vector<std::string> undoStack;
            Watchdog row(c.name);
            if (c.road == Road::kCallbackOfASave) {
                for (int index = 0; index < 200; ++index)
                    core.createEntity(Node::kType);
                row.start("process thread", [&] {
                    core.setCurrentThreadAsProcessThread();
                    Watchdog::step("save");
                    core.save(sessionFile(core, "push-in-a-save.hvo"));
                });
            } else if (c.road == Road::kStopWhileHeld) {
                undoOn(core);
                undoStack = textsIn(core.getUndoStack());
                push.armed = false;
                HeldPush held;
                held.otherMustReturn = true;
                HeldPush::current() = &held;
                Core::CoreLocalInterface::setProgressionAttachedHook(&HeldPush::hook);
                row.start("host", [&] {
                    held.pusher = std::this_thread::get_id();
                    core.startUndoRedoStep("script", "");
                    Watchdog::step("the held push");
                    core.pushProgression(2, "held");
                    core.stepProgression(2);
                    core.popProgression();
                    Watchdog::step("a method with an undo step, then endUndoRedoStep");
                    told = stopOrMessageOf([&] { core.createEntity(Node::kType); });
                    ended = stopOrMessageOf([&] { core.endUndoRedoStep(false); });
                });
                row.start("stopper", [&] {
                    HVO_REQUIRE(held.attached.wait());
                    Watchdog::step("stopProcess while the push is held");
                    core.stopProcess();
                    held.otherReturned.open();
                });
                row.join();
                Core::CoreLocalInterface::setProgressionAttachedHook(nullptr);
                HeldPush::current() = nullptr;
            } else {
                row.start("host", [&] {
                    Watchdog::step("steps of the host's progression");
                    reporter.pushProgression(10, "host");
                    for (int step = 0; step < 10; ++step)
                        reporter.stepProgression(1);
                    reporter.popProgression();
                });
            }
            row.join();
            reporter.removeProgressChangedCallback(id);
            EXPECT_EQ(push.raised, std::vector<std::string>{});
            EXPECT_FALSE(push.armed && c.road != Road::kStopWhileHeld) << "the callback never ran";
            // The stop is decided by the next method with an undo step, which tells it; the end then
            // rolls the step back and raises nothing.
            EXPECT_EQ(told, c.road == Road::kStopWhileHeld ? "interrupted: script execution has been stopped."
                                                           : kNothingRaised);
            EXPECT_EQ(ended, kNothingRaised);
            EXPECT_FALSE(core.hasRecordingStep());
            if (c.road == Road::kStopWhileHeld) {
                EXPECT_EQ(textsIn(core.getUndoStack()), undoStack);
                EXPECT_EQ(core.getEntitiesByType(Node::kType, false).count, 0);
            }
            for (CoreInterface* session : {&core, &other})
                EXPECT_EQ(interfaceMessageOf([&] { session->popProgression(); }), "Progress stack is empty");
            const std::vector<std::string> seen = events.list();
            EXPECT_EQ(orderFaultOf(seen), "");
            EXPECT_FALSE(seen.empty());
        });
    }
}

// A progression pushed by another thread while a save runs goes under the save's running progress and
// stands for that progress's current step, in the save's percents. Once the save's root ended, the
// progression is loose: its steps and its pop report the root as any update does, -1 while none runs.
TEST(ProgressDeliveryConcurrencyTest, AProgressionPushedDuringASaveStandsForTheSavesStep)
{
    withSceneSession([&](CoreInterface& core) {
        for (int index = 0; index < 3000; ++index)
            core.createEntity(Node::kType);
        ProgressEvents events(core);
        struct Pusher
        {
            CoreInterface* core = nullptr;
            ProgressEvents* events = nullptr;
            std::atomic<bool> armed{true};
            std::size_t at = 0;
            std::string raised = "not run";
        } pusher;
        pusher.core = &core;
        pusher.events = &events;
        // Registered after the recorder: the report that pushes is recorded already.
        const unsigned id = core.addProgressChangedCallback(
            [](void* data, const int& percent) {
                Pusher& pusher = *static_cast<Pusher*>(data);
                if (percent < 1 || !pusher.armed.exchange(false))
                    return;
                std::thread([&pusher] {
                    pusher.raised = interfaceMessageOf([&] { pusher.core->pushProgression(10, "C"); });
                }).join();
                pusher.at = pusher.events->list().size();
            },
            &pusher);
        Watchdog row("a progression pushed during a save");
        row.start("saver", [&] {
            core.setCurrentThreadAsProcessThread();
            Watchdog::step("save");
            core.save(sessionFile(core, "pushed.hvo"));
        });
        row.join();
        core.removeProgressChangedCallback(id);
        core.stepProgression(1);
        core.stepProgression(1);
        core.popProgression();
        EXPECT_EQ(pusher.raised, kNothingRaised);
        const std::vector<std::string> list = events.list();
        ASSERT_GT(pusher.at, 1u) << testing::PrintToString(list);
        const auto finished = std::find(list.begin(), list.end(), "finished");
        ASSERT_NE(finished, list.end()) << testing::PrintToString(list);
        const std::size_t end = static_cast<std::size_t>(finished - list.begin());
        ASSERT_GE(end, pusher.at);
        // C stood for a step of the save: the save's percents went on from where they were, to its end.
        for (std::size_t index = pusher.at; index + 1 < end; ++index)
            EXPECT_GE(std::stoi(list[index]), std::stoi(list[index - 1])) << testing::PrintToString(list);
        EXPECT_EQ(list[end - 1], "-1");
        EXPECT_EQ(std::vector<std::string>(finished + 1, list.end()), (std::vector<std::string>{"-1", "-1", "-1"}))
            << "the loose progression's two steps and its pop";
    });
}

// Two progress callbacks around one whose report runs a group that reports: the reports of that
// work reach every callback from inside that one, as nested events do. The callback registered
// before it gets every report in the order made; the one registered after it gets the work's reports
// before the report that ran the work. The jobs run on the pool's threads, or on the host's own.
TEST(ProgressDeliveryConcurrencyTest, ACallbackRegisteredAfterOneWhoseWorkReportsGetsThatWorksReportsFirst)
{
    for (const char* threadCount : {"4", "1"}) {
        SCOPED_TRACE(std::string("ThreadCount ") + threadCount);
        withSceneSession([&](CoreInterface& core) {
            const std::string threads = text(core.getModuleProperty("Core", "ThreadCount"));
            core.setModuleProperty("Core", "ThreadCount", threadCount);
            struct Nested
            {
                CoreInterface* core = nullptr;
                std::mutex mutex;
                std::vector<int> before;
                std::vector<int> after;
                std::atomic<bool> armed{true};
                std::string raised = kNothingRaised;

                void note(std::vector<int>& seen, int percent)
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    seen.push_back(percent);
                }
                static void job(void* const& data)
                {
                    for (int step = 0; step < 5; ++step)
                        static_cast<Nested*>(data)->core->stepProgression(1);
                }
            } nested;
            nested.core = &core;
            const unsigned before = core.addProgressChangedCallback(
                [](void* data, const int& percent) {
                    Nested& nested = *static_cast<Nested*>(data);
                    nested.note(nested.before, percent);
                },
                &nested);
            const unsigned working = core.addProgressChangedCallback(
                [](void* data, const int& percent) {
                    Nested& nested = *static_cast<Nested*>(data);
                    if (percent != 1 || !nested.armed.exchange(false))
                        return;
                    nested.raised = interfaceMessageOf([&] {
                        void* group = nested.core->parallelStart(false, "jobs of a report", 2);
                        for (int index = 0; index < 2; ++index)
                            nested.core->parallelAddJob(group, &Nested::job, &nested);
                        nested.core->parallelFinish(group);
                    });
                },
                &nested);
            const unsigned after = core.addProgressChangedCallback(
                [](void* data, const int& percent) {
                    Nested& nested = *static_cast<Nested*>(data);
                    nested.note(nested.after, percent);
                },
                &nested);
            stepOnceAsTheProcessThread(core, "callbacks around one whose work reports");
            core.removeProgressChangedCallback(after);
            core.removeProgressChangedCallback(working);
            core.removeProgressChangedCallback(before);
            core.setModuleProperty("Core", "ThreadCount", threads.c_str());
            EXPECT_EQ(nested.raised, kNothingRaised);
            // The jobs' steps may meet in one report; the percents rise all the same, to the eleventh step.
            const std::vector<int>& first = nested.before;
            ASSERT_GE(first.size(), 3u) << testing::PrintToString(first);
            EXPECT_EQ(first.front(), 1) << testing::PrintToString(first);
            EXPECT_EQ(first.back(), -1);
            EXPECT_TRUE(std::is_sorted(first.begin(), first.end() - 1, std::less_equal<int>()))
                << testing::PrintToString(first);
            EXPECT_EQ(first[first.size() - 2], 11) << testing::PrintToString(first);
            // The same reports, the first of them after the work's.
            std::vector<int> expected(first.begin() + 1, first.end() - 1);
            expected.push_back(1);
            expected.push_back(-1);
            EXPECT_EQ(nested.after, expected);
        });
    }
}

} // namespace
} // namespace Halvo::Testing
