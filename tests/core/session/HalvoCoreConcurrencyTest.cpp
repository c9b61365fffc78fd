/*
 * Runs the session core from several threads at once and checks what must happen exactly once or
 * be held by one thread at a time. Threads are bound to the session of the test, so that they
 * reach the same core. The racing tests start a group of threads and compare the results after it
 * has finished, while the lock tests use gates or joins to fix the order in which threads try the
 * entity lock.
 */
#include "core/session/HalvoCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "common/HalvoCommon.h"
#include "common/Session.h"
#include "common/ThreadTestSupport.h"
#include "support/CoreMessageRecorder.h"
#include "support/ErrorText.h"
#include "support/FreshSession.h"
#include "support/KeptNode.h"
#include "support/RecordingModule.h"
#include "support/SessionThreads.h"

namespace Halvo::Core {
namespace {

using Halvo::Testing::CoreMessageRecorder;
using Halvo::Testing::KeptNode;
using Halvo::Testing::onThreads;
using Halvo::Testing::RecordingModule;
using Halvo::Testing::runInFreshSession;

TEST(HalvoCoreConcurrencyTest, RacingGetBuildsOneCorePerSession)
{
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        runInFreshSession([] {
            void* session = Common::SessionManager::currentSession();
            constexpr int kThreads = 8;
            // Each thread writes only its own slot, so the vector needs no lock. It must have its
            // full size before the threads start.
            std::vector<HalvoCore*> cores(kThreads, nullptr);
            onThreads(session, kThreads, [&](int i) { cores[i] = HalvoCore::get(); });
            HalvoCore* core = HalvoCore::get();
            for (HalvoCore* seen : cores)
                EXPECT_EQ(seen, core);
            // A second core built in the race would show here as another entry, even if the
            // threads had all been given the same pointer.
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
        std::function<void(std::deque<KeptNode>&, int)> change;
    };
    const Case cases[] = {
        {"modified flag", [](std::deque<KeptNode>&, int) { HalvoCore::get()->setModified(); }},
        {"public registrations", [](std::deque<KeptNode>& entities, int i) { entities[i].enter(); }},
    };
    constexpr int kThreads = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runInFreshSession([&] {
            void* session = Common::SessionManager::currentSession();
            HalvoCore* core = HalvoCore::get();
            CoreMessageRecorder recorder(*core);
            std::deque<KeptNode> entities;
            for (int round = 0; round < 20; ++round) {
                // Setting the file clears the modified flag, so every round has a first change
                // again. The message count is taken after this call and therefore leaves its
                // message out.
                core->setCurrentFile("round" + std::to_string(round) + ".hvo");
                const std::size_t before = recorder.codes().size();
                // Adds eight unused entities per round; growing a deque at its end leaves the
                // earlier ones in place. In round 2 the size becomes 24 and first is 16, so the
                // threads enter entities 16 to 23.
                entities.resize(entities.size() + kThreads);
                const std::size_t first = entities.size() - kThreads;
                onThreads(session, kThreads + 1, [&](int i) {
                    if (i == kThreads) {
                        // A reader of the state meanwhile.
                        EXPECT_EQ(core->getCurrentFile(), "round" + std::to_string(round) + ".hvo");
                        // The result is dropped because either value is right while the changes
                        // are still racing.
                        core->isModified();
                        return;
                    }
                    c.change(entities, static_cast<int>(first) + i);
                });
                EXPECT_TRUE(core->isModified());
                // setCurrentFile's message, then exactly one for the first change.
                EXPECT_EQ(recorder.codes().size(), before + 1) << round;
            }
            core->resetSession(false);
        });
    }
}

// The gates force one order: the writer locks, the reader tries and fails, the writer unlocks, the
// reader tries again.
TEST(HalvoCoreConcurrencyTest, EntityLocks)
{
    runInFreshSession([] {
        void* session = Common::SessionManager::currentSession();
        HalvoCore::get();
        Testing::Gate writing, tried, released;
        // The flags start at the opposite of the expected values, so a thread that never gets to
        // its assignment fails the test. They are read only after both joins, which makes plain
        // bools enough.
        bool readerGotItWhileWriting = true;
        bool writerReadsAgain = false;
        bool readerGotItAfterwards = false;
        std::thread writer([&] {
            Common::bindSession(session);
            {
                EntityWriteLock lock("test");
                EntityWriteLock again("test"); // re-entrant for its holder
                // The temporary read lock ends with this statement.
                writerReadsAgain = EntityTryReadLock().locked();
                writing.open();
                HVO_REQUIRE(tried.wait());
            }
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
        RecordingModule module("Failing");
        module.failIn("beforeReset");
        module.load();
        EXPECT_EQ(Halvo::Testing::messageOf([&] { core->resetSession(true); }), "beforeReset of Failing failed");
        module.unload();
        bool otherThreadReads = false;
        // The try has to come from another thread: the holder of the write lock may read as well,
        // so a lock left behind would go unnoticed on this one.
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
