/*
 * Runs groups of jobs against real pool workers and checks which thread runs which job, that no
 * job is lost or run twice, and that the pool refuses a resize it cannot do yet. Gates fix the
 * order of events: BusyWorker holds a worker so that jobs stay queued, and a test that wants a job
 * on a worker does not call wait() until a worker has it, since a waiting thread takes jobs too.
 * The pool is shared by the whole process, so each test first sets its worker count.
 */
#include "core/parallel/Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ParallelTestSupport.h"
#include "common/HalvoCommon.h"
#include "common/LogCapture.h"
#include "common/Session.h"
#include "common/ThreadTestSupport.h"
#include "core/parallel/Progress.h"
#include "core/session/HalvoCore.h"
#include "support/ErrorText.h"
#include "support/FreshSession.h"

namespace Halvo::Core {
namespace {

using Testing::CurrentConsole;
using Testing::eventually;
using Testing::Gate;
using Testing::RecordingConsole;
using Testing::runInFreshSession;
using Testing::SharedList;
using Testing::StartGate;
using Testing::useWorkers;

// Built from the product name at run time, so the expected text follows the name. The final
// newline belongs to the message and is compared too.
std::string restartMessage()
{
    return Common::HalvoCommon::get()->getProductDisplayName() + " must be restarted to apply this change\n";
}

// Occupies one worker of the pool until released.
class BusyWorker
{
public:
    // Returns only once the job has started, so the worker is taken from then on. It waits on the
    // gate and not on the group, where this thread would run the job itself; the pool therefore
    // needs at least one worker.
    BusyWorker()
    {
        group.addJob([this] {
            started.open();
            HVO_REQUIRE(release.wait());
        });
        HVO_REQUIRE(started.wait());
    }
    // The job holds this object's address, so the object must stay where it was made.
    BusyWorker(const BusyWorker&) = delete;
    BusyWorker& operator=(const BusyWorker&) = delete;
    ~BusyWorker() { free(); }

    // Can be called early. The destructor calls it again, so that the end of the group never waits
    // for a job nobody released.
    void free() { release.open(); }

private:
    Gate started;
    Gate release;
    // Last: its end waits for the job, which uses the gates.
    Parallel group;
};

// In the first half this thread stays out of the group until all four jobs are done, so the worker
// takes them from the newest, 3 down to 0. In the second half the worker is held until
// group.wait() is over, so this thread runs them all from the oldest, 0 up to 3.
TEST(ParallelConcurrencyTest, WorkersTakeTheNewestJobAndTheWaiterTheOldest)
{
    useWorkers(1);
    const std::thread::id waiter = std::this_thread::get_id();
    auto runner = [waiter] { return std::this_thread::get_id() == waiter ? "waiter " : "worker "; };
    {
        SharedList<std::string> order;
        Parallel group;
        {
            BusyWorker busy;
            for (int i = 0; i < 4; ++i)
                group.addJob([&, i] { order.add(runner() + std::to_string(i)); });
            busy.free();
            // Polled, because in group.wait() this thread would take some of the jobs from the
            // worker.
            ASSERT_TRUE(eventually([&] { return order.get().size() == 4; }));
        }
        group.wait();
        EXPECT_EQ(order.get(), (std::vector<std::string>{"worker 3", "worker 2", "worker 1", "worker 0"}));
    }
    {
        SharedList<std::string> order;
        // Declared before the group and so destroyed after it: the worker is held for the group's
        // whole life.
        BusyWorker busy;
        Parallel group;
        for (int i = 0; i < 4; ++i)
            group.addJob([&, i] { order.add(runner() + std::to_string(i)); });
        group.wait();
        EXPECT_EQ(order.get(), (std::vector<std::string>{"waiter 0", "waiter 1", "waiter 2", "waiter 3"}));
    }
}

TEST(ParallelConcurrencyTest, AWaiterRunsAJobSubmittedWhileItIsBlocked)
{
    // The first job runs elsewhere (on the only worker, or on another thread that waits) and submits
    // a second one once this thread is blocked waiting; nobody but this thread is free to run it.
    for (const int workers : {0, 1}) {
        SCOPED_TRACE(workers);
        useWorkers(workers);
        const std::thread::id waiter = std::this_thread::get_id();
        Gate firstStarted;
        Gate secondRan;
        std::atomic<bool> secondOnWaiter{false};
        std::atomic<bool> firstSawSecond{false};
        Parallel group;
        group.addJob([&] {
            firstStarted.open();
            // With no workers the helper is inside wait() as well, but it is running this job and
            // so is not blocked. The one blocked waiter is the test's own thread.
            HVO_REQUIRE(eventually([&] { return Probe::blockedWaiters(group) == 1; }));
            group.addJob([&] {
                secondOnWaiter = std::this_thread::get_id() == waiter;
                secondRan.open();
            });
            // Keeps this job's thread occupied until the second job has run, so that it cannot
            // take the second job itself.
            firstSawSecond = secondRan.wait();
        });
        std::thread helper;
        if (workers == 0)
            helper = std::thread([&] { group.wait(); });
        // Waiting for the group before the first job is taken could make this thread run it, and
        // then nobody would be left to block.
        ASSERT_TRUE(firstStarted.wait());
        group.wait();
        if (helper.joinable())
            helper.join();
        EXPECT_TRUE(firstSawSecond.load());
        EXPECT_TRUE(secondOnWaiter.load());
    }
}

TEST(ParallelConcurrencyTest, JobsAndGroupsEndCleanlyUnderLoad)
{
    // Groups freed right after their wait, jobs deleted by the threads that ran them while the waiter
    // walks the list: the sanitizers see any touch of a freed job or group.
    useWorkers(4);
    runInFreshSession([] {
        RecordingConsole console;
        CurrentConsole current(console);
        std::atomic<int> runs{0};
        constexpr int kRounds = 150;
        constexpr int kJobs = 24;
        // The three switches below turn at 2, 3 and 4 rounds, so their combinations repeat after
        // 12 rounds and 150 rounds meet each of them many times.
        for (int round = 0; round < kRounds; ++round) {
            auto group = std::make_unique<Parallel>();
            group->setAutoDeleteJobs(round % 2 == 0);
            if (round % 3 == 0)
                group->createProgress("load", kJobs);
            for (int i = 0; i < kJobs; ++i)
                group->addJob([&] { runs.fetch_add(1); });
            // Every fourth round leaves the waiting to the destructor, which reset() runs.
            if (round % 4 != 0)
                group->wait();
            group.reset();
        }
        EXPECT_EQ(runs.load(), kRounds * kJobs);
        // Every third round made a root progress; one that outlived its group would still be found
        // here.
        EXPECT_EQ(ProgressManager::get()->getRoot(), nullptr);
    });
}

TEST(ParallelConcurrencyTest, SubmissionsAndResizesFromSeveralThreadsAndSessions)
{
    useWorkers(2);
    constexpr int kSubmitters = 4;
    constexpr int kGroups = 40;
    constexpr int kJobs = 16;
    // One counter per job, sized up front because atomics cannot be moved. A total alone would
    // hide a lost job behind one that ran twice.
    std::vector<std::atomic<int>> runs(kSubmitters * kGroups * kJobs);
    std::atomic<int> submittersLeft{kSubmitters};
    std::atomic<int> resizes{0};
    std::atomic<int> refused{0};
    std::vector<std::string> wrongMessages;
    std::mutex wrongMutex;
    StartGate start(kSubmitters + 2);
    // Opened once each resizer has tried once: the submitters wait for it halfway, so that resizes
    // overlap submissions however the threads are scheduled.
    std::atomic<int> firstTries{0};
    Gate resizersTried;
    std::vector<std::thread> threads;
    for (int s = 0; s < kSubmitters; ++s) {
        // Each thread binds to no session: it gets one of its own.
        threads.emplace_back([&, s] {
            start.arriveAndWait();
            for (int g = 0; g < kGroups; ++g) {
                if (g == kGroups / 2)
                    HVO_REQUIRE(resizersTried.wait());
                Parallel group;
                group.setAutoDeleteJobs(g % 2 == 0);
                for (int j = 0; j < kJobs; ++j) {
                    // Numbers the jobs without gaps: submitter 1, group 2, job 3 gets (1 * 40 + 2)
                    // * 16 + 3 = 675 of 2560.
                    const int slot = (s * kGroups + g) * kJobs + j;
                    group.addJob([&runs, slot] { runs[slot].fetch_add(1); });
                }
                if (g % 3 != 0)
                    group.wait();
            }
            // By now the destructors have ended all groups of this thread, so its counters are
            // final.
            submittersLeft.fetch_sub(1);
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&, r] {
            const std::string expected = restartMessage();
            start.arriveAndWait();
            int count = r;
            bool first = true;
            // The body runs at least once, even if the submitters were already done; without that
            // first try the gate might stay shut and hold them halfway.
            do {
                try {
                    Parallel::Pool::get()->resize(count);
                    resizes.fetch_add(1);
                } catch (const Exception& error) {
                    refused.fetch_add(1);
                    if (error.getMessage() != expected) {
                        std::lock_guard<std::mutex> lock(wrongMutex);
                        wrongMessages.push_back(error.getMessage());
                    }
                }
                // exchange() lets each resizer count once, whether its try succeeded or was
                // refused, and the second one to count opens the gate.
                if (std::exchange(first, false) && firstTries.fetch_add(1) + 1 == 2)
                    resizersTried.open();
                count = (count + 1) % 4;
            } while (submittersLeft.load() > 0);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t slot = 0; slot < runs.size(); ++slot) {
        if (runs[slot].load() != 1)
            ADD_FAILURE() << "job " << slot << " ran " << runs[slot].load() << " times";
    }
    EXPECT_TRUE(wrongMessages.empty());
    EXPECT_GE(resizes.load() + refused.load(), 2);
    // Which resize came last is open, but the counts asked for cycle through 0 to 3.
    const int workers = Parallel::Pool::get()->getWorkerCount();
    EXPECT_GE(workers, 0);
    EXPECT_LE(workers, 3);
}

TEST(ParallelConcurrencyTest, AResizeWhileAJobIsQueuedIsRefusedAndKeepsTheWorkers)
{
    useWorkers(1);
    std::atomic<int> runs{0};
    {
        BusyWorker busy;
        Parallel group;
        group.addJob([&] { runs.fetch_add(1); });
        // The held worker leaves the group's job in the queue, and that is enough to refuse the
        // resize.
        EXPECT_EQ(Halvo::Testing::messageOf([] { Parallel::Pool::get()->resize(3); }), restartMessage());
        EXPECT_EQ(Parallel::Pool::get()->getWorkerCount(), 1);
        busy.free();
        group.wait();
    }
    EXPECT_EQ(runs.load(), 1);
    // The same request goes through once nothing is queued, so the refusal left the pool usable.
    Parallel::Pool::get()->resize(3);
    EXPECT_EQ(Parallel::Pool::get()->getWorkerCount(), 3);
}

TEST(ParallelConcurrencyTest, AThreadCountChangeWhileAJobIsQueuedIsRefusedButStored)
{
    useWorkers(1);
    runInFreshSession([] {
        HalvoCore& core = *HalvoCore::get();
        const PropertyContainer threadCount = core.findProperty("ThreadCount");
        std::atomic<int> runs{0};
        {
            BusyWorker busy;
            Parallel group;
            group.addJob([&] { runs.fetch_add(1); });
            EXPECT_EQ(Halvo::Testing::messageOf([&] { threadCount.setValue("5"); }), restartMessage());
            // The setting and the pool differ from here on: 5 is stored, though the pool still has
            // its single worker.
            EXPECT_EQ(core.threadCount.get(), 5);
            EXPECT_EQ(Parallel::Pool::get()->getWorkerCount(), 1);
            busy.free();
            group.wait();
        }
        EXPECT_EQ(runs.load(), 1);
    });
}

TEST(ParallelConcurrencyTest, AResizeOnAWorkerIsRefusedInsteadOfJoiningItself)
{
    useWorkers(1);
    std::string message;
    std::atomic<bool> onWorker{false};
    Gate done;
    Parallel group;
    group.addJob([&] {
        // Shows that the job really ran on the pool, without which the refusal would prove
        // nothing. A thread cannot join itself, so this resize has to fail before it touches the
        // workers.
        onWorker = Parallel::Pool::isWorkerThread();
        message = Halvo::Testing::messageOf([] { Parallel::Pool::get()->resize(2); });
        done.open();
    });
    // Left to the worker: this thread waits only once the job is over.
    ASSERT_TRUE(done.wait());
    group.wait();
    EXPECT_TRUE(onWorker.load());
    EXPECT_EQ(message, restartMessage());
    EXPECT_EQ(Parallel::Pool::get()->getWorkerCount(), 1);
}

TEST(ParallelConcurrencyTest, WorkersAreNamedByTheirIndex)
{
    useWorkers(3);
    SharedList<std::string> names;
    // Holds each job until all three have arrived, so no worker can finish one and take another,
    // which would leave a name out.
    StartGate together(3);
    std::atomic<int> arrived{0};
    Parallel group;
    for (int i = 0; i < 3; ++i) {
        group.addJob([&] {
            names.add(Testing::currentKernelName());
            arrived.fetch_add(1);
            // All three at once: each on its own worker.
            HVO_REQUIRE(together.arriveAndWait());
        });
    }
    // Must come before group.wait(), or this thread could take a job and add its own name.
    ASSERT_TRUE(eventually([&] { return arrived.load() == 3; }));
    group.wait();
    const std::vector<std::string> seen = names.get();
    // Compared as a set, because which worker arrives first is open.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()),
              (std::set<std::string>{"hvo-pool-0", "hvo-pool-1", "hvo-pool-2"}));
}

TEST(ParallelConcurrencyTest, ProgressesSteppedAndEndedOnSeveralThreads)
{
    useWorkers(4);
    runInFreshSession([] {
        RecordingConsole console;
        CurrentConsole current(console);
        for (int round = 0; round < 20; ++round) {
            std::atomic<int> elements{0};
            {
                Parallel group;
                group.parallelForEach(
                    400,
                    [&](unsigned long long) {
                        elements.fetch_add(1);
                        Progress inner(2, "inner");
                        inner.step(1);
                        inner.step(1);
                    },
                    round % 2 == 0 ? 7 : 0, true, "loop");
                group.wait();
                // Not an exact count: a job's end is a step only while no other block is attached,
                // which depends on how the blocks overlap. The steps of the blocks' ends are
                // certain.
                EXPECT_GE(group.getProgress()->getDoneSteps(), group.getProgress()->getTotalSteps());
            }
            EXPECT_EQ(elements.load(), 400);
            EXPECT_EQ(ProgressManager::get()->getRoot(), nullptr);
            EXPECT_EQ(ProgressManager::get()->getLastPercent(), -1);
        }
    });
}

TEST(ParallelConcurrencyTest, JobsOfSeveralSessionsLogToTheirOwnSession)
{
    useWorkers(3);
    constexpr int kSessions = 3;
    std::vector<std::thread> threads;
    std::vector<std::vector<std::pair<int, std::string>>> logged(kSessions);
    StartGate start(kSessions);
    for (int s = 0; s < kSessions; ++s) {
        threads.emplace_back([&, s] {
            RecordingConsole console;
            CurrentConsole current(console);
            start.arriveAndWait();
            {
                Parallel group;
                for (int j = 0; j < 8; ++j)
                    group.addJob([s] { throw ExceptionCore("session %d", "", "", 0, s); });
            }
            // Read after the group's destructor, so all eight jobs have logged. Each thread writes
            // only its own element, which needs no lock.
            logged[s] = console.recorded();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int s = 0; s < kSessions; ++s) {
        SCOPED_TRACE(s);
        ASSERT_EQ(logged[s].size(), 8u);
        for (const auto& [level, text] : logged[s]) {
            EXPECT_EQ(level, 0);
            // The newline closes the number, so a longer one that starts with the same digit would
            // not match.
            EXPECT_NE(text.find("session " + std::to_string(s) + "\n"), std::string::npos) << text;
        }
    }
}

} // namespace
} // namespace Halvo::Core
