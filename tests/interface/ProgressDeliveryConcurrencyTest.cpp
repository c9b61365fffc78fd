// Progress delivery that always ends: a thread's reports are delivered in a time bounded by the reports
// made before them, whatever other threads keep reporting, and the reports that a progress callback's
// own work makes reach the host inside that callback, on its thread. Each row runs under a watchdog
// that names the waiting threads instead of hanging.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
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
            if (!save)
                EXPECT_EQ(guarded.threads, std::set<std::thread::id>{reporter});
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

// Another thread is inside its step of a progression (its progress callback holds it there) when the
// host pops that progression, then pushes, steps and pops one of its own: the new one is a root of
// its own and reports in full, and the popped one's step shows nothing more.
TEST(ProgressDeliveryConcurrencyTest, AProgressionPushedWhileAnotherThreadStepsThePoppedOneReportsAsANewRoot)
{
    withSceneSession([](CoreInterface& core) {
        struct Held
        {
            std::mutex mutex;
            std::vector<std::string> events;
            Gate inside;
            Gate release;
            std::atomic<bool> hold{true};

            void note(std::string event)
            {
                std::lock_guard<std::mutex> lock(mutex);
                events.push_back(std::move(event));
            }
        } held;
        const unsigned started = core.addProgressStepStartCallback(
            [](void* data, const CoreI::String& name) { static_cast<Held*>(data)->note("start " + text(name)); }, &held);
        const unsigned changed = core.addProgressChangedCallback(
            [](void* data, const int& percent) {
                Held& held = *static_cast<Held*>(data);
                held.note(std::to_string(percent));
                if (held.hold.exchange(false)) {
                    held.inside.open();
                    Watchdog::step("the stepper's callback, held");
                    HVO_REQUIRE(held.release.wait());
                }
            },
            &held);
        const unsigned finished = core.addProgressStepFinishedCallback(
            [](void* data) { static_cast<Held*>(data)->note("finished"); }, &held);
        core.pushProgression(10, "P");
        Watchdog row("a progression pushed while the popped one is stepped");
        row.start("stepper", [&] {
            Watchdog::step("stepProgression of P");
            core.stepProgression(1);
        });
        row.start("host", [&] {
            HVO_REQUIRE(held.inside.wait());
            Watchdog::step("pop P, then push, step and pop Q");
            core.popProgression();
            core.pushProgression(10, "Q");
            for (int step = 0; step < 10; ++step)
                core.stepProgression(1);
            core.popProgression();
            held.release.open();
        });
        row.join();
        core.removeProgressStepStartCallback(started);
        core.removeProgressChangedCallback(changed);
        core.removeProgressStepFinishedCallback(finished);
        const std::vector<std::string> expected = {"start P", "10", "-1", "finished", "start Q", "10", "20", "30",
                                                   "40",      "50", "60", "70",       "80",      "90", "100", "-1",
                                                   "finished"};
        EXPECT_EQ(held.events, expected);
    });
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

} // namespace
} // namespace Halvo::Testing
