/*
 * Takes Thread through its life: start, naming, priority, exceptions from the body, exit, join,
 * terminate and destruction. Three subclasses supply run: one calls a given function and joins in
 * its own destructor, one leaves the join to the base destructor, and one deletes itself from its
 * body. Gates hold a body at a known point while the test acts on the object, and plain variables
 * written by a body are read after its thread is joined. A started thread must be joined before
 * the same object can start again.
 */
#include "common/thread/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "common/Exception.h"
#include "common/HalvoCommon.h"
#include "common/Log.h"
#include "common/ThreadTestSupport.h"
#include "common/os/NativeThread.h"

namespace Halvo::Common {
namespace {

using Testing::eventually;
using Testing::Gate;

// Runs a function as its body and ends its thread before its own members go.
class FunctionThread : public Thread
{
public:
    FunctionThread(std::string name, std::function<void()> body) : Thread(std::move(name)), body(std::move(body)) {}
    // Joining here keeps body and the run override alive until the thread is done. In the base
    // destructor it would be too late, as the members of this class are already destroyed by then.
    ~FunctionThread() override { join(); }

protected:
    void run() override { body(); }

private:
    std::function<void()> body;
};

TEST(ThreadConcurrencyTest, StartReturnsWithTheThreadRunningAndJoinEndsIt)
{
    Gate finish;
    std::atomic<int> runs{0};
    FunctionThread thread("worker", [&] {
        ++runs;
        HVO_REQUIRE(finish.wait());
    });
    EXPECT_TRUE(thread.start());
    // The body is held at the gate, so the thread cannot have ended before this check.
    EXPECT_TRUE(thread.isRunning());
    finish.open();
    thread.join();
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(runs.load(), 1);
    EXPECT_NO_THROW(thread.join()) << "a second join does nothing";
    EXPECT_NO_THROW(thread.terminate()) << "terminate on an ended thread does nothing";

    // A joined thread object starts again.
    EXPECT_TRUE(thread.start());
    finish.open();
    thread.join();
    EXPECT_EQ(runs.load(), 2);
}

TEST(ThreadConcurrencyTest, RunningFlagClearsWhenTheBodyReturns)
{
    FunctionThread thread("", [] {});
    thread.start();
    // Polled before the join, which shows that the end of the body clears the flag and not the
    // join.
    EXPECT_TRUE(eventually([&] { return !thread.isRunning(); }));
    thread.join();
}

TEST(ThreadConcurrencyTest, KernelGetsTheShortNameAndAnEmptyNameNamesNothing)
{
    // On Linux a new thread inherits its creator's kernel name, so this is what a thread with an
    // empty name must still show.
    const std::string creatorName = Testing::currentKernelName();
    struct Case
    {
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {"Parallel::Pool thread #3", "hvo-pool-3"},
        {"Consumer thread", "hvo-consumer"},
        {"", creatorName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string seen;
        FunctionThread thread(c.name, [&] { seen = Testing::currentKernelName(); });
        EXPECT_TRUE(thread.start());
        thread.join();
        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(thread.getName(), c.name) << "the object keeps the full name";
    }
}

TEST(ThreadConcurrencyTest, NativeThreadNameIsCutTo15BytesAndAnEmptyNameChangesNothing)
{
    struct Case
    {
        const char* name;
        const char* expected; // null: the name the thread had before
    };
    // The second name has its first 15 bytes kept, as Linux stores a thread name in 16 bytes
    // including the terminating zero.
    const Case cases[] = {
        {"hvo-metering", "hvo-metering"},
        {"hvo-a-name-longer-than-fifteen", "hvo-a-name-long"},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string before, after;
        int result = -1;
        // A separate thread takes the name in each case, so the thread that runs the tests keeps
        // its own.
        std::thread([&] {
            before = Testing::currentKernelName();
            result = os::setNativeThreadName(c.name);
            after = Testing::currentKernelName();
        }).join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(after, c.expected ? std::string(c.expected) : before);
    }
}

TEST(ThreadConcurrencyTest, JoinFromTheThreadItselfRaisesAndTheOwnerStillJoins)
{
    std::string message;
    Thread* self = nullptr;
    Gate ready;
    FunctionThread thread("self-join", [&] {
        // Opened after start has returned, so the thread tries to join itself when the object is
        // fully started.
        HVO_REQUIRE(ready.wait());
        try {
            self->join();
            message = "join returned";
        } catch (const ExceptionSystem& error) {
            message = error.getMessage();
        }
    });
    self = &thread;
    thread.start();
    ready.open();
    // The refused join inside the body must not use up the thread, so the owner can still join it
    // here, and message can be read afterwards.
    thread.join();
    EXPECT_EQ(message, "unable to join a thread");
    EXPECT_FALSE(thread.isRunning());
}

TEST(ThreadConcurrencyTest, PriorityCodesSetTheNiceValueOfThatThreadOnly)
{
    const int creatorNice = Testing::currentNice();
    struct Case
    {
        int code;
        int expectedNice;
    };
    // Code 2 gives the lowest priority, nice 19; 3 and -1 leave the value inherited from the
    // creator. Each case has a new thread, because lowering a nice value again usually needs a
    // privilege.
    const Case cases[] = {{2, 19}, {3, creatorNice}, {-1, creatorNice}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Gate prioritySet;
        // Lies outside the nice range of -20 to 19, so a body that never stored its value cannot
        // pass.
        int seen = -100;
        FunctionThread thread("priority", [&] {
            // The priority is set from the creating thread after start, so the body must wait
            // before it reads its own value.
            HVO_REQUIRE(prioritySet.wait());
            seen = Testing::currentNice();
        });
        thread.start();
        thread.setPriority(c.code);
        prioritySet.open();
        thread.join();
        EXPECT_EQ(seen, c.expectedNice);
    }
    EXPECT_EQ(Testing::currentNice(), creatorNice);
}

TEST(ThreadConcurrencyTest, RaisingThePriorityNeverFails)
{
    Gate done;
    FunctionThread thread("priority", [&] { HVO_REQUIRE(done.wait()); });
    thread.start();
    // Raising a priority may need a privilege that the test process lacks, so the test asks only
    // that the call does not raise, not that the nice value changes.
    EXPECT_NO_THROW(thread.setPriority(1));
    EXPECT_NO_THROW(thread.setPriority(0));
    done.open();
    thread.join();
}

TEST(ThreadConcurrencyTest, ExceptionsEscapingTheBodyAreReportedAndEndOnlyThatThread)
{
    struct Case
    {
        const char* label;
        std::function<void()> body;
        std::string printed;
    };
    // Both messages contain a percent sequence that must be printed as it stands: the text is data
    // and must not be used as a format a second time.
    const Case cases[] = {
        {"internal",
         [] {
             // The thread's own session shows exception messages on its console.
             SessionSingleton<HalvoCommon>::get()->consoleMask |= levelBit(kLevelException);
             throw ExceptionCore("cannot go on with %s", "", "", 0, "the 42%s job");
         },
         "cannot go on with the 42%s job"},
        {"standard", [] { throw std::runtime_error("boom %d"); }, "exception received in thread: boom %d\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FunctionThread thread("failing", c.body);
        // Capturing starts before the thread and ends after the join, so whatever the thread
        // prints in between is included.
        testing::internal::CaptureStdout();
        thread.start();
        EXPECT_NO_THROW(thread.join());
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        EXPECT_FALSE(thread.isRunning());
    }
}

TEST(ThreadConcurrencyTest, TerminateRefusesToKillARunningThread)
{
    Gate finish;
    FunctionThread thread("busy", [&] { HVO_REQUIRE(finish.wait()); });
    thread.start();
    try {
        thread.terminate();
        ADD_FAILURE() << "terminate returned";
    } catch (const ExceptionSystem& error) {
        EXPECT_EQ(error.getMessage(), "error while terminating thread");
    }
    // The refusal must leave the thread as it was; it then ends in the normal way, by the gate and
    // a join.
    EXPECT_TRUE(thread.isRunning());
    finish.open();
    thread.join();
}

TEST(ThreadConcurrencyTest, ExitEndsTheCallingThreadUnwindingItsFrames)
{
    // Reports through a flag outside the thread that its destructor ran, which shows that exit
    // unwinds the stack of the body.
    struct Unwound
    {
        std::atomic<bool>& flag;
        ~Unwound() { flag = true; }
    };
    std::atomic<bool> unwound{false};
    std::atomic<bool> afterExit{false};
    Thread* self = nullptr;
    FunctionThread thread("exiting", [&] {
        Unwound guard{unwound};
        // Nothing after this call may run, so afterExit stays false while guard is still
        // destroyed.
        self->exit();
        afterExit = true;
    });
    self = &thread;
    thread.start();
    thread.join();
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(afterExit);
    EXPECT_FALSE(thread.isRunning());
}

TEST(ThreadConcurrencyTest, ExitFromAnotherThreadRaisesAndEndsNothing)
{
    Gate finish;
    FunctionThread thread("target", [&] { HVO_REQUIRE(finish.wait()); });
    thread.start();
    // Called from the test's thread, not from the target, which is still held at its gate and must
    // stay unaffected.
    EXPECT_THROW(thread.exit(), ExceptionShouldNotHappen);
    EXPECT_TRUE(thread.isRunning());
    finish.open();
    thread.join();
}

TEST(ThreadConcurrencyTest, StartingAThreadNotYetJoinedIsRefused)
{
    Gate finish;
    FunctionThread thread("twice", [&] { HVO_REQUIRE(finish.wait()); });
    thread.start();
    try {
        thread.start();
        ADD_FAILURE() << "a second thread was started";
    } catch (const ExceptionSystem& error) {
        EXPECT_EQ(error.getMessage(), "error while creating a new thread");
    }
    // The refused second start must not disturb the first thread, which is still there to be
    // released and joined.
    finish.open();
    thread.join();
}

// Uses only outside state, so the base destructor may join it once its body has begun.
class OutsideStateThread : public Thread
{
public:
    OutsideStateThread(Gate& entered, std::atomic<bool>& release, std::atomic<bool>& done)
        : Thread("outside"), entered(entered), release(release), done(done)
    {
    }

protected:
    void run() override
    {
        // The references are copied to locals before the gate opens. Once it is open the object
        // may be destroyed, and the members of this class are gone while the base destructor is
        // still waiting for this body.
        std::atomic<bool>& releaseFlag = release;
        std::atomic<bool>& doneFlag = done;
        entered.open();
        HVO_REQUIRE(eventually([&] { return releaseFlag.load(); }));
        doneFlag = true;
    }

private:
    Gate& entered;
    std::atomic<bool>& release;
    std::atomic<bool>& done;
};

TEST(ThreadConcurrencyTest, DestroyingARunningThreadWaitsForItsBody)
{
    Gate entered;
    std::atomic<bool> release{false};
    std::atomic<bool> done{false};
    auto thread = std::make_unique<OutsideStateThread>(entered, release, done);
    thread->start();
    // Destroying the object before the body has begun could remove the run override before the new
    // thread calls it.
    HVO_REQUIRE(entered.wait());
    // The release comes from another thread because reset blocks this one until the body has
    // ended.
    std::thread releaser([&] { release = true; });
    thread.reset();
    // The body sets this flag as its last step, so finding it true shows that the destructor
    // waited.
    EXPECT_TRUE(done);
    releaser.join();
}

// Destroys itself from its own body, at once or after the test opens a gate: the thread is detached
// and its object never touched again.
class SelfDestroyingThread : public Thread
{
public:
    SelfDestroyingThread(Gate* started, std::shared_ptr<std::promise<void>> ended)
        : Thread("self"), started(started), ended(std::move(ended))
    {
    }

protected:
    void run() override
    {
        // A null gate means no waiting: the body may then destroy the object while start is still
        // running in the creator.
        if (started)
            HVO_REQUIRE(started->wait());
        // The member dies with the object, so the promise is held by a local. After the delete
        // only this local is used, and the signal tells the test that the body got past its own
        // destruction.
        std::shared_ptr<std::promise<void>> signal = ended;
        delete this;
        signal->set_value();
    }

private:
    Gate* started;
    std::shared_ptr<std::promise<void>> ended;
};

TEST(ThreadConcurrencyTest, ThreadDestroyedByItsOwnBodyIsDetached)
{
    Gate started;
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> endedFuture = ended->get_future();
    (new SelfDestroyingThread(&started, ended))->start();
    // Opened after start has returned, so here the object is destroyed with no call from the
    // creator in progress.
    started.open();
    // The object is gone and cannot be joined, so the test waits for the promise, with a deadline
    // in case the body hangs.
    EXPECT_EQ(endedFuture.wait_for(Testing::kDeadline), std::future_status::ready);
}

// Worker threads release themselves as soon as their work is done, which may be before start has
// returned to their creator: start must not touch the object once the body may run.
TEST(ThreadConcurrencyTest, ThreadDestroyedByItsBodyBeforeStartReturnsIsLeftAlone)
{
    // Whether the body deletes the object before or after start returns depends on scheduling, so
    // the race is repeated to give both orders a chance.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto ended = std::make_shared<std::promise<void>>();
        std::future<void> endedFuture = ended->get_future();
        EXPECT_TRUE((new SelfDestroyingThread(nullptr, ended))->start());
        EXPECT_EQ(endedFuture.wait_for(Testing::kDeadline), std::future_status::ready);
    }
}

} // namespace
} // namespace Halvo::Common
