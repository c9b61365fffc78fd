/*
 * Races several threads of one session on creating the core, on the first change after a file is
 * set, and on the entity lock. Each test body runs in a fresh session, and new threads must bind
 * to that session before they use the core or the locks. Gates fix the order where a test needs a
 * certain interleaving; elsewhere a common start makes the calls overlap. Results are stored in
 * captured variables and checked after the threads are joined.
 */
#include "core/HalvoCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "CoreTestSupport.h"
#include "common/HalvoCommon.h"
#include "common/Session.h"
#include "common/StartGate.h"
#include "common/ThreadTestSupport.h"
#include "support/ErrorText.h"

namespace Halvo::Core {
namespace {

using Common::Testing::StartGate;
using Testing::MessageRecorder;
using Testing::runInFreshSession;
using Testing::TestEntity;
using Testing::TestModule;

// Runs the body on that many threads bound to the session, started together.
void onThreads(void* session, int count, const std::function<void(int)>& body)
{
    // The gate expects as many arrivals as there are threads, so both must use the same count.
    StartGate start(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            // Binding comes before the gate, which keeps it out of the raced part.
            Common::bindSession(session);
            start.arriveAndWait();
            body(i);
        });
    }
    // Joining here keeps the caller's captured locals alive for as long as the threads use them.
    for (std::thread& thread : threads)
        thread.join();
}

TEST(HalvoCoreConcurrencyTest, RacingGetBuildsOneCorePerSession)
{
    // A session's first get() can be raced once, so every round takes a new session.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        runInFreshSession([] {
            void* session = Common::SessionManager::currentSession();
            constexpr int kThreads = 8;
            std::vector<HalvoCore*> cores(kThreads, nullptr);
            // Each thread writes its own slot of a vector sized beforehand, so the writes need no
            // lock.
            onThreads(session, kThreads, [&](int i) { cores[i] = HalvoCore::get(); });
            HalvoCore* core = HalvoCore::get();
            for (HalvoCore* seen : cores)
                EXPECT_EQ(seen, core);
            // The core is itself a module and must be listed exactly once, even after eight racing
            // calls.
            EXPECT_EQ(core->getLoadedModules(), std::vector<Module*>{core});
            EXPECT_EQ(Common::HalvoCommon::get()->getConsole(), &core->getConsole());
        });
    }
}

TEST(HalvoCoreConcurrencyTest, RacingFirstChangesAnnounceOnce)
{
    struct Case
    {
        const char* name;
        std::function<void(std::deque<TestEntity>&, int)> change;
    };
    const Case cases[] = {
        {"modified flag", [](std::deque<TestEntity>&, int) { HalvoCore::get()->setModified(); }},
        {"public registrations", [](std::deque<TestEntity>& entities, int i) { entities[i].enter(); }},
    };
    constexpr int kThreads = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runInFreshSession([&] {
            void* session = Common::SessionManager::currentSession();
            HalvoCore* core = HalvoCore::get();
            MessageRecorder recorder(*core);
            // A deque that grows at its end leaves existing elements in place, so entities entered
            // in earlier rounds keep their addresses.
            std::deque<TestEntity> entities;
            for (int round = 0; round < 20; ++round) {
                core->setCurrentFile("round" + std::to_string(round) + ".hvo");
                // Read after setCurrentFile, so that call's message is already included and the
                // race may add just one.
                const std::size_t before = recorder.codes().size();
                entities.resize(entities.size() + kThreads);
                // Index of this round's first new entity. In round 2 the deque grows to 24 and
                // first is 16, so thread 3 changes entity 19, which no earlier round has touched.
                const std::size_t first = entities.size() - kThreads;
                // The extra thread, with index kThreads, reads instead of changing.
                onThreads(session, kThreads + 1, [&](int i) {
                    if (i == kThreads) {
                        // A reader of the state meanwhile.
                        EXPECT_EQ(core->getCurrentFile(), "round" + std::to_string(round) + ".hvo");
                        // The result is not checked, because the flag may or may not be set yet at
                        // this moment.
                        core->isModified();
                        return;
                    }
                    c.change(entities, static_cast<int>(first) + i);
                });
                EXPECT_TRUE(core->isModified());
                // setCurrentFile's message, then exactly one for the first change.
                EXPECT_EQ(recorder.codes().size(), before + 1) << round;
            }
            // Resets while the entities and the recorder still exist; they are destroyed when this
            // body ends.
            core->resetSession(false);
        });
    }
}

TEST(HalvoCoreConcurrencyTest, EntityLocks)
{
    runInFreshSession([] {
        void* session = Common::SessionManager::currentSession();
        HalvoCore::get();
        // The gates open in this order: the writer holds the lock, the reader has tried and
        // failed, the writer has let go.
        Common::test::Gate writing, tried, released;
        // The three flags start opposite to the expected results, so a step that did not run fails
        // the test.
        bool readerGotItWhileWriting = true;
        bool writerReadsAgain = false;
        bool readerGotItAfterwards = false;
        std::thread writer([&] {
            Common::bindSession(session);
            {
                EntityWriteLock lock;
                EntityWriteLock again; // re-entrant for its holder
                // The temporary read lock ends with this statement, while both write locks stay
                // held.
                writerReadsAgain = EntityTryReadLock().locked();
                writing.open();
                // Keeps the write locks until the reader has made its attempt.
                HVO_REQUIRE(tried.wait());
            }
            // Opened outside the inner scope, after both write locks are destroyed.
            released.open();
        });
        std::thread reader([&] {
            Common::bindSession(session);
            HVO_REQUIRE(writing.wait());
            readerGotItWhileWriting = EntityTryReadLock().locked();
            tried.open();
            HVO_REQUIRE(released.wait());
            EntityTryReadLock lock;
            readerGotItAfterwards = lock.locked();
        });
        writer.join();
        reader.join();
        EXPECT_TRUE(writerReadsAgain);
        EXPECT_FALSE(readerGotItWhileWriting);
        EXPECT_TRUE(readerGotItAfterwards);
    });
}

TEST(HalvoCoreConcurrencyTest, FailedResetReleasesTheEntityLock)
{
    runInFreshSession([] {
        void* session = Common::SessionManager::currentSession();
        HalvoCore* core = HalvoCore::get();
        TestModule module("Failing");
        module.onBeforeReset = [] { throw ExceptionCore("hook failed", "", "", 0); };
        core->addModule(&module);
        // The hook's exception must reach the caller of resetSession with its text unchanged.
        EXPECT_EQ(Halvo::Testing::messageOf([&] { core->resetSession(true); }), "hook failed");
        // The module is a local object, so it is taken out of the core before it is destroyed.
        core->removeLoadedModule(&module);
        bool otherThreadReads = false;
        // Another thread has to try: the holder of the write lock can still read, so an attempt
        // from this thread would succeed even with the lock left held.
        std::thread other([&] {
            Common::bindSession(session);
            otherThreadReads = EntityTryReadLock().locked();
        });
        other.join();
        EXPECT_TRUE(otherThreadReads);
    });
}

} // namespace
} // namespace Halvo::Core
