// Waits that could close a circle: a progress callback that runs a job group with a progress of its
// own while its report holds the progress lock. Each row runs under a watchdog that names the waiting
// threads instead of hanging.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "HalvoCore/interface/CoreInterface.h"
#include "interface/ReentrancyTestSupport.h"
#include "interface/SceneInterfaceSupport.h"
#include "support/InterfaceText.h"
#include "support/Watchdog.h"

namespace Halvo::Testing {
namespace {

using CoreI::CoreInterface;

// The first progress report of the armed thread runs a group of four jobs with a progress, and
// waits for it.
struct ReportJobs
{
    CoreInterface* core = nullptr;
    std::atomic<bool> armed{false};
    std::atomic<int> ran{0};
    std::string raised = "not called";

    static void onProgress(void* data, const int&)
    {
        ReportJobs& jobs = *static_cast<ReportJobs*>(data);
        if (!jobs.armed.exchange(false))
            return;
        jobs.raised = interfaceMessageOf([&] {
            void* group = jobs.core->parallelStart(true, "jobs of a report", 4);
            for (int job = 0; job < 4; ++job) {
                jobs.core->parallelAddJob(
                    group, [](void* const& data) { ++static_cast<ReportJobs*>(data)->ran; }, &jobs);
            }
            jobs.core->parallelFinish(group);
        });
    }
};

TEST(WaitForConcurrencyTest, AProgressCallbackRunsAJobGroupWithAProgress)
{
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "the process thread's own save" : "a host progression");
        withSceneSession([&](CoreInterface& core) {
            // Workers, so that jobs end on other threads than the one holding the report's lock.
            core.setModuleProperty("Core", "ThreadCount", "4");
            for (int index = 0; index < 200; ++index)
                core.createEntity(Node::kType);
            ReportJobs jobs;
            jobs.core = &core;
            const unsigned id = core.addProgressChangedCallback(&ReportJobs::onProgress, &jobs);
            Watchdog row(save ? "jobs of a save's report" : "jobs of a progression's report");
            row.start("reporter", [&] {
                core.setCurrentThreadAsProcessThread();
                jobs.armed = true;
                if (save) {
                    Watchdog::step("save");
                    core.save(sessionFile(core, "reported.hvo"));
                } else {
                    Watchdog::step("stepProgression");
                    core.pushProgression(4, "host work");
                    for (int step = 0; step < 4; ++step)
                        core.stepProgression(1);
                    core.popProgression();
                }
            });
            row.join();
            core.removeProgressChangedCallback(id);
            EXPECT_FALSE(jobs.armed);
            EXPECT_EQ(jobs.raised, kNothingRaised);
            EXPECT_EQ(jobs.ran.load(), 4);
        });
    }
}

} // namespace
} // namespace Halvo::Testing
