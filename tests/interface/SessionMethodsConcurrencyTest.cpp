// The session and system methods across threads: progression stacks of two sessions, jobs that
// call the interface while the host adds more, and verbosity bits set from many threads.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "common/HalvoCommon.h"
#include "interface/InterfaceTestSupport.h"
#include "support/InterfaceText.h"

namespace Halvo::Testing {
namespace {

using CoreI::CoreInterface;

TEST(SessionMethodsConcurrencyTest, TwoSessionsPushStepAndPopTheirOwnProgressions)
{
    std::atomic<int> failures{0};
    // A bare session each: the test kit's session pins the process-wide log clock, for one thread only.
    auto work = [&failures] {
        struct
        {
            CoreInterface object;
        } session{CoreI::createCoreInterface()};
        // A round pushes twice and pops twice, so it leaves the stack as it found it; the step by
        // 2 applies to the outer level again once the inner one is popped.
        for (int round = 0; round < 50; ++round) {
            session.object.pushProgression(4, "outer");
            session.object.pushProgression(2, "inner");
            session.object.stepProgression(1);
            session.object.popProgression();
            session.object.stepProgression(2);
            session.object.popProgression();
        }
        // Had the sessions shared one stack, pushes and pops of the other thread could mix in, and
        // this extra pop might succeed.
        if (interfaceMessageOf([&] { session.object.popProgression(); }) != "Progress stack is empty")
            ++failures;
    };
    std::thread first(work);
    std::thread second(work);
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
}

// One context serves all 64 jobs, so the counter is atomic. It lives in the test's frame and must
// stay there until the group is finished.
struct JobContext
{
    CoreInterface* object;
    std::atomic<int> runs{0};
};

TEST(SessionMethodsConcurrencyTest, JobsCallTheInterfaceWhileTheHostAddsMore)
{
    InterfaceSession session;
    JobContext context{&session.object};
    void* group = session.object.parallelStart(true, "jobs", 64);
    for (int i = 0; i < 64; ++i) {
        session.object.parallelAddJob(
            group,
            [](void* const& data) {
                auto* job = static_cast<JobContext*>(data);
                // Calls from jobs are silent; they read the session's state.
                job->object->getUndoStack();
                job->object->unsavedUserChanges();
                job->object->log("from a job\n", CoreI::Verbose::INFO);
                ++job->runs;
            },
            &context);
    }
    // Finishing waits for the jobs, which makes the count below final and lets the context go out
    // of scope.
    session.object.parallelFinish(group);
    EXPECT_EQ(context.runs.load(), 64);
}

TEST(SessionMethodsConcurrencyTest, VerbosityBitsSetFromManyThreadsAreAllKept)
{
    InterfaceSession session;
    Common::Session* bound = Common::boundSessionOrNull();
    Common::HalvoCommon& common = *Common::HalvoCommon::get();
    // The mask is put back at the end, so this test leaves no extra verbosity bits behind.
    const std::int32_t before = common.logFileMask.load();
    std::vector<std::thread> threads;
    // Sixteen threads own one bit each, 8 to 23, which together make 0x00FFFF00.
    for (int bit = 8; bit < 24; ++bit) {
        threads.emplace_back([&session, bound, bit] {
            // A new thread has to be bound to the test's session before it calls the interface.
            Common::bindSession(bound);
            for (int round = 0; round < 20; ++round) {
                session.object.addLogFileVerbose(CoreI::Verbose(bit));
                session.object.removeLogFileVerbose(CoreI::Verbose(bit));
            }
            // The last call leaves the bit set. An update that was not atomic could write back an
            // old mask and drop the bit of another thread.
            session.object.addLogFileVerbose(CoreI::Verbose(bit));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(common.logFileMask.load(), before | 0x00FFFF00);
    common.logFileMask.store(before);
}

} // namespace
} // namespace Halvo::Testing
