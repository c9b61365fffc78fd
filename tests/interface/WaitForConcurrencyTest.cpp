// Waits that could close a circle: a progress callback that runs a job group with a progress of its
// own while its report holds the progress lock, and callbacks that cross into another session while
// both sessions are saved. Each row runs under a watchdog that names the waiting
// threads instead of hanging.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "common/Session.h"
#include "interface/ReentrancyTestSupport.h"
#include "interface/SceneInterfaceSupport.h"
#include "support/InterfaceText.h"
#include "support/Watchdog.h"

namespace Halvo::Testing {
namespace {

using CoreI::CoreInterface;

const std::string kClosesCircle = " would close a circle of waiting threads (";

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

// Two editors whose callbacks cross into the other session, beside a saver of each session. A thread
// waiting at the other session's closed gate keeps its own session's saver waiting (its call still
// runs); where that closes a circle, one wait of it is refused, and every thread ends.
TEST(WaitForConcurrencyTest, CallbacksCrossingSessionsBesideSavesOfBoth)
{
    for (const bool list : {false, true}) {
        SCOPED_TRACE(list ? "the callbacks list the other session" : "the callbacks change the other session");
        withSceneSession([&](CoreInterface& first) {
            undoOn(first);
            CoreInterface second = CoreI::createCoreInterface();
            undoOn(second);
            Common::bindSession(first.session());
            const unsigned node = first.createEntity(Node::kType);
            const unsigned crossed = first.createEntity(Node::kType);
            struct Crossing
            {
                CoreInterface* first;
                CoreInterface* second;
                unsigned crossed;
                bool list;
                std::atomic<int> raised{0};
                std::mutex mutex;
                std::vector<std::string> unexpected;
                // A circle's refusal is an answer; anything else is a fault.
                void note(const std::string& message)
                {
                    if (message == kNothingRaised)
                        return;
                    ++raised;
                    if (message.find(kClosesCircle) != std::string::npos)
                        return;
                    std::lock_guard<std::mutex> lock(mutex);
                    unexpected.push_back(message);
                }
            } crossing{&first, &second, crossed, list, {0}, {}, {}};
            const unsigned firstId = first.addAfterEntityPropertyChangedCallback(
                [](void* data, const unsigned& entity, const CoreI::String&, const int&) {
                    Crossing& crossing = *static_cast<Crossing*>(data);
                    if (entity == crossing.crossed)
                        return;
                    const std::string message = interfaceMessageOf([&] {
                        if (crossing.list)
                            crossing.second->getEntitiesByType(Node::kType, false);
                        else
                            crossing.second->setModuleProperty("Core", "InteractiveMode", "True");
                    });
                    crossing.note(message);
                },
                &crossing);
            const unsigned secondId = second.addAfterModulePropertyChangedCallback(
                [](void* data, const CoreI::String&, const CoreI::String&) {
                    Crossing& crossing = *static_cast<Crossing*>(data);
                    const std::string message = interfaceMessageOf([&] {
                        if (crossing.list)
                            crossing.first->getEntitiesByType(Node::kType, false);
                        else
                            crossing.first->setProperty(crossing.crossed, "Count", "1");
                    });
                    crossing.note(message);
                },
                &crossing);
            std::atomic<int> editing{2};
            Watchdog row("callbacks crossing two sessions beside saves");
            row.start("first editor", [&] {
                for (int round = 0; round < 100; ++round) {
                    Watchdog::step("setProperty in the first session");
                    first.setProperty(node, "Count", std::to_string(round % 3 + 2).c_str());
                }
                --editing;
            });
            row.start("second editor", [&] {
                for (int round = 0; round < 100; ++round) {
                    Watchdog::step("setModuleProperty in the second session");
                    second.setModuleProperty("Core", "InteractiveMode", round % 2 ? "True" : "False");
                }
                --editing;
            });
            for (CoreInterface* saved : {&first, &second}) {
                row.start("saver", [&, saved] {
                    const std::string file = text(saved->getTempDirectory()) + "/crossed.hvo";
                    for (int round = 0; round < 2000 && editing > 0; ++round) {
                        Watchdog::step("save");
                        crossing.note(interfaceMessageOf([&] { saved->save(file); }));
                    }
                });
            }
            row.join();
            first.removeAfterEntityPropertyChangedCallback(firstId);
            second.removeAfterModulePropertyChangedCallback(secondId);
            EXPECT_EQ(crossing.unexpected, std::vector<std::string>{});
            EXPECT_FALSE(first.hasRecordingStep());
            EXPECT_FALSE(second.hasRecordingStep());
            Common::bindSession(first.session());
        });
    }
}

} // namespace
} // namespace Halvo::Testing
