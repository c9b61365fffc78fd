/*
 * Checks what a group of jobs promises when no other thread takes part: order, block cutting,
 * failure handling, job lifetime, and the session, mute state, logger and progress a job sees.
 * Submitting only queues a job and notes the submitter's surroundings; the job runs when the group
 * is waited for or destroyed, in submission order and on that thread. This is why most tests use
 * plain variables and compare exact sequences. Results are collected in locals declared before the
 * group, since its destructor may still run jobs that write to them. Tests that read logs do so
 * through a console in a fresh session.
 */
#include "core/parallel/Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ParallelTestSupport.h"
#include "ProgressTestSupport.h"
#include "common/LogCapture.h"
#include "common/Session.h"
#include "core/calllog/InterfaceLoggerSlot.h"
#include "core/parallel/Progress.h"
#include "core/session/HalvoCore.h"
#include "support/ErrorText.h"
#include "support/FreshSession.h"

namespace Halvo::Core {
namespace {

using Testing::CountingCallBack;
using Testing::CurrentConsole;
using Testing::RecordingConsole;
using Testing::runInFreshSession;
using Testing::useWorkers;

// Without workers every job runs on the thread that waits for its group: these tests are
// single-threaded.
class ParallelTest : public ::testing::Test
{
protected:
    void SetUp() override { useWorkers(0); }
};

// Loggers are only pointed to: any distinct addresses do.
InterfaceLogger* fakeLogger(int& anchor)
{
    return reinterpret_cast<InterfaceLogger*>(&anchor);
}

// The ERR prints recorded by a console, without their stamps.
std::vector<std::string> errorTexts(const RecordingConsole& console)
{
    std::vector<std::string> texts;
    for (const auto& [level, text] : console.recorded()) {
        // Level 0 marks the errors. A stamp is a leading bracket, cut up to the first "] ":
        // "[stamp] job 7 refused" becomes "job 7 refused". Text without a leading bracket stays
        // whole.
        if (level == 0)
            texts.push_back(text.rfind('[', 0) == 0 ? text.substr(text.find("] ") + 2) : text);
    }
    return texts;
}

// One way for a job to fail and the exact text the group logs for it. The tests that loop over
// these expect the same handling whatever was thrown.
struct Failure
{
    const char* name;
    std::function<void()> raise;
    std::string logged;
};

// The first has its argument put into the text, 7 for %d. The standard one carries a percent sign,
// which must come through as it is and not be read as a format. Its text gets no newline, while
// the other three end with one. The last throws an int, which has no text of its own.
const Failure kFailures[] = {
    {"internal", [] { throw ExceptionCore("job %d refused", "", "", 0, 7); }, "job 7 refused\n"},
    {"memory", [] { throw std::bad_alloc(); }, "Error : Not enough available memory\n"},
    {"standard", [] { throw std::runtime_error("plain 100% text"); }, "plain 100% text"},
    {"other", [] { throw 42; }, "unhandled exception received from a parallel job\n"},
};

// The pool asks a core for its size, so making a core must never build the pool. Meaningful when the
// test runs first in its process, as each test does under CTest.
TEST(ParallelPoolTest, MakingACoreDoesNotBuildThePool)
{
    if (Parallel::Pool::find())
        GTEST_SKIP() << "the pool was built by an earlier test of this process";
    runInFreshSession([] {
        HalvoCore::get();
        // find() only looks, whereas get() would build the pool and spoil the check.
        EXPECT_EQ(Parallel::Pool::find(), nullptr);
        // The first use builds it from the session's ThreadCount.
        Parallel::Pool* pool = Parallel::Pool::get();
        EXPECT_EQ(pool->getWorkerCount(), static_cast<int>(HalvoCore::get()->getWorkerCount()));
        EXPECT_EQ(Parallel::Pool::find(), pool);
    });
}

TEST(ParallelBlockSizeTest, FollowsGrainWorkersAndRange)
{
    struct Case
    {
        unsigned long long count;
        int grain;
        int workers;
        unsigned long long block;
    };
    // A positive grain is the block size as it stands, even without workers. Otherwise the workers
    // decide: 10 elements for 3 workers make blocks of 3, and 2 or 0 elements still give 1, so a
    // block is never empty. With no workers, grain 0 means single elements and a negative grain a
    // block without limit, which takes the whole range.
    const Case cases[] = {
        {10, 0, 3, 3},
        {10, 4, 3, 4},
        {2, 0, 3, 1},
        {10, -7, 3, 3},
        {0, 0, 3, 1},
        {10, 0, 0, 1},
        {10, -1, 0, std::numeric_limits<unsigned long long>::max()},
        {10, 5, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " grain " + std::to_string(c.grain) + " workers " +
                     std::to_string(c.workers));
        EXPECT_EQ(Parallel::blockSize(c.count, c.grain, c.workers), c.block);
    }
}

TEST_F(ParallelTest, ParallelForCutsTheRangeIntoBlocksRunInSubmissionOrder)
{
    struct Case
    {
        unsigned long long count;
        int grain;
        std::vector<std::string> blocks;
    };
    // The last block is cut to what is left: 10 in blocks of 4 ends with 8-9, and a grain of 5
    // over 3 elements gives only 0-2. An empty range makes no block, so the finishing function
    // does not run either.
    const Case cases[] = {
        {10, 4, {"0-3", "4-7", "8-9"}},
        {10, 3, {"0-2", "3-5", "6-8", "9-9"}},
        {3, 5, {"0-2"}},
        {10, -1, {"0-9"}},
        {3, 0, {"0-0", "1-1", "2-2"}},
        {0, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " grain " + std::to_string(c.grain));
        std::vector<std::string> blocks;
        std::vector<unsigned long long> firsts;
        const std::thread::id waiter = std::this_thread::get_id();
        bool elsewhere = false;
        {
            Parallel group;
            group.parallelFor(
                c.count,
                [&](unsigned long long index, int& context) {
                    // The init function's -1 means that this block has seen no index yet, so the
                    // context ends up holding the block's first index.
                    if (context < 0)
                        context = static_cast<int>(index);
                    elsewhere |= std::this_thread::get_id() != waiter;
                    firsts.push_back(index);
                },
                [] { return -1; },
                [&](int& context) {
                    // firsts holds all the indices visited so far, so its last entry is the end of
                    // the block that just finished. This works only because blocks do not overlap
                    // on a single thread.
                    blocks.push_back(std::to_string(context) + "-" + std::to_string(firsts.back()));
                },
                c.grain, false, "");
            group.wait();
        }
        EXPECT_EQ(blocks, c.blocks);
        EXPECT_FALSE(elsewhere);
    }
}

TEST_F(ParallelTest, ParallelForEachVisitsEveryIndexOnce)
{
    std::vector<int> visits(1000, 0);
    Parallel group;
    // 1000 is not a multiple of 64: 15 full blocks cover 960 and a last one of 40 remains. An
    // index skipped or visited twice at a block's edge would show in its counter.
    group.parallelForEach(visits.size(), [&](unsigned long long index) { ++visits[index]; }, 64, false, "");
    group.wait();
    EXPECT_EQ(visits, std::vector<int>(1000, 1));
}

TEST_F(ParallelTest, TheFunctionFormVisitsEveryIndexAndAnEmptyFunctionFailsPerElement)
{
    runInFreshSession([] {
        RecordingConsole console;
        CurrentConsole current(console);
        std::vector<int> visits(10, 0);
        const Parallel::ForEachBody body = [&](unsigned long long index) { ++visits[index]; };
        Parallel group;
        group.parallelForEach(visits.size(), body, 3, false, "");
        // An empty function is accepted here and fails only when called, once per element: two
        // from this loop and one from the next make the three logged texts. The first loop's ten
        // visits are not disturbed.
        group.parallelForEach(2, Parallel::ForEachBody(), 1, false, "");
        group.parallelFor(1, Parallel::ForBody(), nullptr, nullptr, 1, false, "");
        group.wait();
        EXPECT_EQ(visits, std::vector<int>(10, 1));
        EXPECT_EQ(errorTexts(console), std::vector<std::string>(3, std::bad_function_call().what()));
    });
}

TEST_F(ParallelTest, ContextWithoutInitStartsAtZero)
{
    std::vector<int> seen;
    Parallel group;
    // The context lives for one block of two. It goes 0, 1 and is 2 when the finishing function
    // adds 102; the second block starts again at 0 instead of going on from 2.
    group.parallelFor(
        4, [&](unsigned long long, int& context) { seen.push_back(context++); }, nullptr,
        [&](int& context) { seen.push_back(100 + context); }, 2, false, "");
    group.wait();
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 102, 0, 1, 102}));
}

TEST_F(ParallelTest, JobsRunOnTheWaitingThreadInSubmissionOrder)
{
    std::vector<int> order;
    const std::thread::id waiter = std::this_thread::get_id();
    bool elsewhere = false;
    {
        Parallel group;
        for (int i = 0; i < 5; ++i) {
            group.addJob([&, i] {
                elsewhere |= std::this_thread::get_id() != waiter;
                order.push_back(i);
            });
        }
        // Submitting runs nothing by itself, even when there is no worker to leave the job to.
        EXPECT_TRUE(order.empty());
        // The destructor runs them when nobody waited.
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(elsewhere);
}

TEST_F(ParallelTest, AFailedJobIsLoggedAndTheGroupGoesOn)
{
    for (const Failure& f : kFailures) {
        SCOPED_TRACE(f.name);
        // A fresh session and console for each kind of failure, so the log holds just that one
        // entry.
        runInFreshSession([&] {
            RecordingConsole console;
            CurrentConsole current(console);
            int after = 0;
            Parallel group;
            group.addJob(f.raise);
            group.addJob([&] { ++after; });
            group.wait();
            // The failure neither left wait() nor stopped the jobs queued behind it.
            EXPECT_EQ(after, 1);
            EXPECT_EQ(errorTexts(console), std::vector<std::string>{f.logged});
        });
    }
}

TEST_F(ParallelTest, AnEmptyJobFunctionIsAFailure)
{
    runInFreshSession([] {
        RecordingConsole console;
        CurrentConsole current(console);
        Parallel group;
        // Queued like any other job; the call inside the run throws, so the error turns up in the
        // log and not at the submission.
        group.addJob(std::function<void()>());
        group.wait();
        EXPECT_EQ(errorTexts(console), std::vector<std::string>{std::bad_function_call().what()});
    });
}

TEST_F(ParallelTest, AFailedElementIsLoggedOnceAndTheBlockGoesOn)
{
    for (const Failure& f : kFailures) {
        SCOPED_TRACE(f.name);
        runInFreshSession([&] {
            RecordingConsole console;
            CurrentConsole current(console);
            std::vector<unsigned long long> done;
            int finished = 0;
            Parallel group;
            group.setKeepFirstFailure(true);
            group.parallelFor(
                4,
                [&](unsigned long long index, int&) {
                    // Fails in the middle of the only block: elements 2 and 3 and the finishing
                    // function must still run. Giving up on the whole block would leave just 0 in
                    // the list.
                    if (index == 1)
                        f.raise();
                    done.push_back(index);
                },
                nullptr, [&](int&) { ++finished; }, 4, false, "");
            // Elements stay log-only, also in a group that keeps failures.
            EXPECT_EQ(Halvo::Testing::messageOf([&] { group.wait(); }), "<nothing raised>");
            EXPECT_EQ(done, (std::vector<unsigned long long>{0, 2, 3}));
            EXPECT_EQ(finished, 1);
            EXPECT_EQ(errorTexts(console), std::vector<std::string>{f.logged});
        });
    }
}

TEST_F(ParallelTest, AGroupThatKeepsFailuresRethrowsTheFirstOnceAllJobsEnded)
{
    runInFreshSession([] {
        RecordingConsole console;
        CurrentConsole current(console);
        int ran = 0;
        Parallel group;
        group.setKeepFirstFailure(true);
        group.addJob([&] { ++ran; });
        group.addJob([] { throw ExceptionFile("first", "", "", 0); });
        group.addJob([] { throw ExceptionCore("second", "", "", 0); });
        group.addJob([&] { ++ran; });
        // Jobs run in submission order here, so the first failure is the ExceptionFile. It arrives
        // with its own class, and only after the last job has run, which is why the count below is
        // 2 and not 1.
        EXPECT_EQ(Halvo::Testing::classAndMessageOf([&] { group.wait(); }), "ExceptionFile: first");
        EXPECT_EQ(ran, 2);
        // Both were logged; the kept one is handed over once.
        EXPECT_EQ(errorTexts(console), (std::vector<std::string>{"first\n", "second\n"}));
        EXPECT_EQ(Halvo::Testing::messageOf([&] { group.wait(); }), "<nothing raised>");
    });
}

TEST_F(ParallelTest, KeptFailuresKeepTheirTypeAndAreDroppedByTheDestructor)
{
    runInFreshSession([] {
        RecordingConsole console;
        CurrentConsole current(console);
        {
            Parallel group;
            group.setKeepFirstFailure(true);
            group.addJob([] { throw std::out_of_range("index"); });
            // A standard exception is kept as it was thrown, so callers can still catch it by its
            // type.
            EXPECT_THROW(group.wait(), std::out_of_range);
        }
        // Nobody waits: the destructor ends the group without raising.
        {
            Parallel group;
            group.setKeepFirstFailure(true);
            // The kept failure is lost with the group, but its log entry remains. Code that needs
            // to see the failure must call wait() itself.
            group.addJob([] { throw ExceptionCore("dropped", "", "", 0); });
        }
        // A group that does not keep failures only logs them.
        Parallel group;
        group.addJob([] { throw ExceptionCore("logged only", "", "", 0); });
        EXPECT_EQ(Halvo::Testing::messageOf([&] { group.wait(); }), "<nothing raised>");
        EXPECT_EQ(errorTexts(console), (std::vector<std::string>{"index", "dropped\n", "logged only\n"}));
    });
}

TEST_F(ParallelTest, JobsLiveUntilTheGroupEndsUnlessDeletedAfterTheirRun)
{
    for (const bool autoDelete : {false, true}) {
        SCOPED_TRACE(autoDelete);
        std::atomic<int> runs{0};
        std::atomic<int> deleted{0};
        {
            Parallel group;
            group.setAutoDeleteJobs(autoDelete);
            // The group owns the jobs given to submit(). Auto-delete only decides when they go:
            // after their run or with the group. The check behind the scope finds 3 deletions
            // either way, so no job is leaked or deleted twice.
            for (int i = 0; i < 3; ++i)
                group.submit(new CountingCallBack(runs, deleted));
            group.wait();
            EXPECT_EQ(runs.load(), 3);
            EXPECT_EQ(deleted.load(), autoDelete ? 3 : 0);
            EXPECT_EQ(Probe::liveJobs(group), autoDelete ? 0u : 3u);
        }
        EXPECT_EQ(deleted.load(), 3);
    }
}

TEST_F(ParallelTest, WaitWithoutJobsAndWaitTwiceReturnAtOnce)
{
    Parallel group;
    // An empty wait does not close the group: it takes a job afterwards. The second of the later
    // waits finds that job finished and does not run it again.
    group.wait();
    int runs = 0;
    group.addJob([&] { ++runs; });
    group.wait();
    group.wait();
    EXPECT_EQ(runs, 1);
}

TEST_F(ParallelTest, AJobRunsInItsSubmittersSessionAndTheWaiterKeepsItsOwn)
{
    runInFreshSession([] {
        Common::Session* waiterSession = Common::SessionManager::currentSession();
        Common::Session* submitterSession = nullptr;
        Common::Session* seen = nullptr;
        Parallel group;
        // A thread of another session submits; this thread runs the job when it waits.
        std::thread([&] {
            // Asking for the current session gives the new thread one of its own.
            submitterSession = Common::SessionManager::currentSession();
            group.addJob([&] { seen = Common::SessionManager::currentSession(); });
        }).join();
        // The submitting thread has been joined, so this one is the only thread left to run the
        // job. It must switch to the submitter's session for the run and back afterwards.
        group.wait();
        EXPECT_NE(submitterSession, waiterSession);
        EXPECT_EQ(seen, submitterSession);
        EXPECT_EQ(Common::boundSessionOrNull(), waiterSession);
    });
}

TEST_F(ParallelTest, AJobRunsWithItsSubmittersMuteState)
{
    runInFreshSession([] {
        std::vector<bool> muted;
        Parallel group;
        {
            ProgressMuteGuard mute;
            // The mute state is taken at submission. The guard is gone by the time the job runs,
            // so looking it up then would find false. The job submitted after the guard checks the
            // other way: the first job's muting must not leak into the next.
            group.addJob([&] { muted.push_back(isProgressMuted()); });
        }
        group.addJob([&] { muted.push_back(isProgressMuted()); });
        group.wait();
        EXPECT_EQ(muted, (std::vector<bool>{true, false}));
        EXPECT_EQ(progressMuteCount(), 0);
    });
}

TEST_F(ParallelTest, AJobRunsWithItsSubmittersLoggerAndRestoresTheThreadsOwn)
{
    int submitterAnchor = 0;
    int waiterAnchor = 0;
    InterfaceLogger* const submitter = fakeLogger(submitterAnchor);
    InterfaceLogger* const waiter = fakeLogger(waiterAnchor);
    struct Case
    {
        const char* name;
        InterfaceLogger* waiterLogger;
        bool fails;
    };
    const Case cases[] = {
        {"waiter without logger", nullptr, false},
        {"waiter with its own logger", waiter, false},
        {"failing job", waiter, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runInFreshSession([&] {
            RecordingConsole console;
            CurrentConsole current(console);
            InterfaceLogger* seenLogger = nullptr;
            Parallel::Job* seenJob = nullptr;
            Parallel group;
            // The logger is noted when the job is submitted. The slot is then changed before the
            // wait, so the job sees the submitter's logger only if the noted one is put in place
            // for the run.
            setCurrentInterfaceLogger(submitter);
            group.addJob([&] {
                seenLogger = currentInterfaceLogger();
                seenJob = currentParallelJob();
                // Leaves the run by an exception, so the restoring has to work on that path too.
                if (c.fails)
                    throw ExceptionCore("failed", "", "", 0);
            });
            setCurrentInterfaceLogger(c.waiterLogger);
            EXPECT_EQ(currentParallelJob(), nullptr);
            group.wait();
            EXPECT_EQ(seenLogger, submitter);
            ASSERT_NE(seenJob, nullptr);
            // Reads the job after its run, so this group must not delete its jobs before it ends.
            EXPECT_EQ(seenJob->getGroup(), &group);
            // No stale logger or job once the run is over, whichever way it ended.
            EXPECT_EQ(currentInterfaceLogger(), c.waiterLogger);
            EXPECT_EQ(currentParallelJob(), nullptr);
            // Empties the slot again, so that the fake address is not left for whatever runs next
            // on this thread.
            setCurrentInterfaceLogger(nullptr);
        });
    }
}

TEST_F(ParallelTest, ANestedGroupRestoresTheOuterJob)
{
    Parallel::Job* outer = nullptr;
    Parallel::Job* inner = nullptr;
    Parallel::Job* afterInner = nullptr;
    Parallel group;
    group.addJob([&] {
        outer = currentParallelJob();
        Parallel nested;
        nested.addJob([&] { inner = currentParallelJob(); });
        // Runs the nested job on the same thread, in the middle of the outer one. The current job
        // therefore has to be saved and put back; clearing it would leave the rest of the outer
        // job without one.
        nested.wait();
        afterInner = currentParallelJob();
    });
    group.wait();
    // The nested group and its job are gone by now, so the inner pointer is compared but not
    // followed.
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(inner, nullptr);
    EXPECT_NE(inner, outer);
    EXPECT_EQ(afterInner, outer);
}

TEST(InterfaceLoggerSlotTest, TheOutermostLoggerHoldsTheSlot)
{
    int outerAnchor = 0;
    int innerAnchor = 0;
    InterfaceLogger* const outer = fakeLogger(outerAnchor);
    InterfaceLogger* const inner = fakeLogger(innerAnchor);
    // A new thread starts with an empty slot, whatever the test's own thread holds.
    std::thread([&] {
        EXPECT_EQ(currentInterfaceLogger(), nullptr);
        EXPECT_TRUE(claimCurrentInterfaceLogger(outer));
        // A claim on a taken slot changes nothing and returns false. Releasing with a logger that
        // does not hold the slot has no effect either, so an inner call can pair its claim and
        // release without ending the outer one's hold.
        EXPECT_FALSE(claimCurrentInterfaceLogger(inner));
        releaseCurrentInterfaceLogger(inner);
        EXPECT_EQ(currentInterfaceLogger(), outer);
        {
            // Unlike a claim, the scope replaces the holder at once, and it puts the former one
            // back at its end.
            CurrentInterfaceLoggerScope scope(inner);
            EXPECT_EQ(currentInterfaceLogger(), inner);
        }
        EXPECT_EQ(currentInterfaceLogger(), outer);
        releaseCurrentInterfaceLogger(outer);
        EXPECT_EQ(currentInterfaceLogger(), nullptr);
    }).join();
}

TEST_F(ParallelTest, TheGroupProgressIsMadeOnceAndSteppedByEachJob)
{
    struct Case
    {
        int stepCount;
        int jobs;
        std::int32_t total;
        std::int32_t done;
    };
    // The total does not bound the steps: three jobs on a total of 2 count 3. A negative step
    // count becomes -1, and with that total the jobs' ends are not counted, so done stays 0.
    const Case cases[] = {{4, 4, 4, 4}, {2, 3, 2, 3}, {-5, 3, -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stepCount);
        runInFreshSession([&] {
            RecordingConsole console;
            CurrentConsole current(console);
            ProgressManager* manager = ProgressManager::get();
            std::vector<ParallelProgress*> onStack;
            {
                Parallel group;
                group.createProgress("grouped", c.stepCount);
                ParallelProgress* progress = group.getProgress();
                ASSERT_NE(progress, nullptr);
                // A group keeps its first progress: neither the new name nor the new step count is
                // taken over.
                group.createProgress("again", 1);
                EXPECT_EQ(group.getProgress(), progress);
                EXPECT_EQ(progress->getName(), "grouped");
                EXPECT_EQ(progress->getTotalSteps(), c.total);
                EXPECT_EQ(manager->getRoot(), progress);
                // Each job records the progress on top of the stack during its run. It must be the
                // group's own, and the stack must be empty again after the wait.
                for (int i = 0; i < c.jobs; ++i)
                    group.addJob([&] { onStack.push_back(topGroupProgress()); });
                group.wait();
                EXPECT_EQ(progress->getDoneSteps(), c.done);
                EXPECT_EQ(onStack, std::vector<ParallelProgress*>(c.jobs, progress));
                EXPECT_EQ(topGroupProgress(), nullptr);
            }
            // Deleting the group ended its progress, the session's root.
            EXPECT_EQ(manager->getRoot(), nullptr);
            EXPECT_EQ(manager->getLastPercent(), -1);
        });
    }
}

TEST_F(ParallelTest, AJobOfAGroupWithoutProgressPushesNone)
{
    runInFreshSession([] {
        RecordingConsole console;
        CurrentConsole current(console);
        std::vector<ParallelProgress*> onStack;
        Parallel outer;
        outer.createProgress("outer", 1);
        outer.addJob([&] {
            Parallel inner;
            inner.addJob([&] { onStack.push_back(topGroupProgress()); });
            inner.wait();
            onStack.push_back(topGroupProgress());
        });
        outer.wait();
        // The inner job sees null and not the outer group's progress, although it runs inside the
        // outer job on the same thread. Once the inner wait is over, the outer progress is on top
        // again.
        EXPECT_EQ(onStack, (std::vector<ParallelProgress*>{nullptr, outer.getProgress()}));
    });
}

TEST_F(ParallelTest, ALoopWithProgressHasOneGroupStepPerBlockAndABlockProgressPerJob)
{
    struct Case
    {
        unsigned long long count;
        int grain;
        std::int32_t steps;
    };
    // The steps are the number of blocks: 10 in fours makes 3, 8 makes 2, and an empty range 0.
    const Case cases[] = {{10, 4, 3}, {8, 4, 2}, {0, 4, 0}, {1, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " grain " + std::to_string(c.grain));
        runInFreshSession([&] {
            RecordingConsole console;
            CurrentConsole current(console);
            std::vector<std::int32_t> blockTotals;
            std::vector<bool> underGroup;
            Parallel group;
            group.parallelForEach(
                c.count,
                [&](unsigned long long) {
                    ProgressBase* current = group.getProgress()->currentProgress();
                    // -2 stands for a missing block progress, as -1 is itself a possible total.
                    blockTotals.push_back(current ? current->getTotalSteps() : -2);
                    underGroup.push_back(current && current->getParent() == group.getProgress());
                },
                c.grain, true, "loop");
            ParallelProgress* progress = group.getProgress();
            ASSERT_NE(progress, nullptr);
            EXPECT_EQ(progress->getName(), "loop");
            EXPECT_EQ(progress->getTotalSteps(), c.steps);
            group.wait();
            // A block progress is as long as the grain, not as the block: for 10 in fours the last
            // two elements also report a total of 4.
            EXPECT_EQ(blockTotals, std::vector<std::int32_t>(c.count, c.grain));
            EXPECT_EQ(underGroup, std::vector<bool>(c.count, true));
            // Each block's end is a step; so is each job's end while no other block is attached.
            EXPECT_EQ(progress->getDoneSteps(), 2 * c.steps);
        });
    }
}

TEST_F(ParallelTest, ALoopWithProgressReportsThroughTheSessionsEventsAndLine)
{
    runInFreshSession([] {
        Testing::ProgressSession session;
        {
            Parallel group;
            // Two blocks of two: after one element the group is at (0 + 1/2) / 2 = 25 percent,
            // after the second at 50. The end of the block and the end of its job are then two
            // steps out of two, which is already 100, so no 75 is reported while the second block
            // runs.
            group.parallelForEach(4, [](unsigned long long) {}, 2, true, "loop");
            group.wait();
        }
        // Block progresses of two elements under a group progress of two blocks; the root's end
        // reports -1.
        EXPECT_EQ(session.progressEvents(),
                  (std::vector<std::string>{"ProgressStepStart(loop)", "ProgressChanged(0)", "ProgressChanged(25)",
                                            "ProgressChanged(50)", "ProgressChanged(100)", "ProgressChanged(-1)",
                                            "ProgressStepFinished()"}));
        const std::vector<std::string> line = session.console.calls();
        ASSERT_FALSE(line.empty());
        // The line appears with the first percentage and is closed with an empty text.
        EXPECT_EQ(line.front(), "show 0");
        EXPECT_EQ(line.back(), "end ''");
    });
}

TEST_F(ParallelTest, ALoopWithoutProgressMakesNone)
{
    runInFreshSession([] {
        RecordingConsole console;
        CurrentConsole current(console);
        std::vector<ProgressBase*> roots;
        Parallel group;
        group.parallelForEach(
            3, [&](unsigned long long) { roots.push_back(ProgressManager::get()->getRoot()); }, 1, false, "");
        group.wait();
        EXPECT_EQ(group.getProgress(), nullptr);
        EXPECT_EQ(roots, std::vector<ProgressBase*>(3, nullptr));
    });
}

TEST_F(ParallelTest, TheWorkerCountFollowsResizes)
{
    // A negative count is taken as 0. The counts go down and up again, so workers are both ended
    // and started.
    for (const int count : {2, 0, -3, 1}) {
        SCOPED_TRACE(count);
        Parallel::Pool::get()->resize(count);
        EXPECT_EQ(Parallel::Pool::get()->getWorkerCount(), count > 0 ? count : 0);
    }
    EXPECT_FALSE(Parallel::Pool::isWorkerThread());
}

TEST_F(ParallelTest, TheThreadCountSettingResizesThePool)
{
    runInFreshSession([] {
        const PropertyContainer threadCount = HalvoCore::get()->findProperty("ThreadCount");
        struct Case
        {
            const char* value;
            int workers;
        };
        // The pool gets one worker less than the setting: 3 gives 2, and 1 gives none. Values
        // below 1 also give none. The smallest int is among them because taking one from it would
        // overflow.
        const Case cases[] = {{"3", 2}, {"1", 0}, {"2", 1}, {"-2147483648", 0}, {"0", 0}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.value);
            ASSERT_TRUE(threadCount.setValue(c.value));
            EXPECT_EQ(Parallel::Pool::get()->getWorkerCount(), c.workers);
        }
    });
}

} // namespace
} // namespace Halvo::Core
