// Progress delivery that always ends: a thread's reports are delivered in a time bounded by the reports
// made before them, whatever other threads keep reporting, and the reports that a progress callback's
// own work makes reach the host inside that callback, on its thread. Each row runs under a watchdog
// that names the waiting threads instead of hanging.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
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
