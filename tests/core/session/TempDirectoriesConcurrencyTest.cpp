/*
 * Puts the handling of session directories under contention from several threads. In one test each
 * thread has its own session and keeps making, clearing and removing directories under the common
 * temporary root; in the other all threads are bound to one session and ask for its id and
 * directory at the same moment. A start gate lines the threads up, and results go into counters or
 * one slot per thread, read after the joins.
 */
#include "core/session/HalvoCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Exception.h"
#include "common/Session.h"
#include "common/ThreadTestSupport.h"
#include "common/io/FileSystem.h"
#include "common/io/Process.h"
#include "support/FreshSession.h"

namespace Halvo::Core {
namespace {

namespace fs = std::filesystem;
using Testing::runInFreshSession;
using Testing::StartGate;

// Sessions that make, clear and remove their directories at once never take one another's directory,
// never fail on a directory another one removes, and leave nothing of the sessions that are gone.
TEST(TempDirectoriesConcurrencyTest, RacingSessionsMakeClearAndRemoveWithoutTakingEachOthersDirectories)
{
    const std::string root = Common::getTemporaryRoot();
    std::vector<std::string> gone;
    // Leftovers shaped like session directories but without a lock file, so any of the racing
    // sessions may clear them.
    for (int i = 0; i < 6; ++i) {
        gone.push_back(root + Common::makeRandomName());
        fs::create_directories(gone.back() + "/undo");
        std::ofstream(gone.back() + "/undo/1") << "state";
    }

    constexpr int kSessions = 6;
    constexpr int kRounds = 8;
    StartGate start(kSessions);
    std::atomic<int> failures{0};
    std::atomic<int> lost{0};
    // Sized before the threads start: each thread writes only its own element, so no lock is
    // needed.
    std::vector<std::string> kept(kSessions);
    std::vector<std::thread> sessions;
    for (int s = 0; s < kSessions; ++s) {
        // Each thread binds to no session: it gets one of its own.
        sessions.emplace_back([&, s] {
            HalvoCore* core = HalvoCore::get();
            start.arriveAndWait();
            // An exception leaving a thread's function would end the whole program, so it is
            // turned into a test failure here.
            try {
                for (int round = 0; round < kRounds; ++round) {
                    const std::string own = core->getTempDirectory();
                    std::ofstream(own + "/mine") << round;
                    core->clearOtherTemporaryDirectories();
                    // The file was written just before the clearing, so its absence means that
                    // some session took a directory in use.
                    if (!fs::exists(own + "/mine"))
                        lost.fetch_add(1);
                    // Removing in rounds 1, 3, 5 and 7 makes the rounds alternate between a
                    // directory just made and one already there.
                    if (round % 2 == 1) {
                        core->removeTempDirectory();
                        if (fs::exists(own))
                            failures.fetch_add(1);
                    }
                }
                // Round 7 removed the directory, so this makes it once more.
                kept[s] = core->getTempDirectory();
                std::ofstream(kept[s] + "/mine") << "last";
            } catch (const Exception& error) {
                ADD_FAILURE() << error.getMessage();
                failures.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : sessions)
        thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(lost.load(), 0);
    for (const std::string& directory : gone)
        EXPECT_FALSE(fs::exists(directory)) << directory;
    // The threads have ended by now but their sessions have not, so their directories must still
    // stand.
    for (const std::string& directory : kept)
        EXPECT_TRUE(fs::exists(directory + "/mine")) << directory;
}

TEST(TempDirectoriesConcurrencyTest, ThreadsOfOneSessionShareOneIdAndOneDirectory)
{
    runInFreshSession([] {
        // Read on the test's own thread, because a new thread is not bound to this session by
        // itself.
        void* session = Common::SessionManager::currentSession();
        HalvoCore* core = HalvoCore::get();
        constexpr int kThreads = 8;
        StartGate start(kThreads);
        std::vector<std::string> ids(kThreads), directories(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                // Must come before the first HalvoCore::get(), which would otherwise give the
                // thread a session of its own. Binding ahead of the gate also leaves only the
                // calls under test to race.
                Common::bindSession(session);
                start.arriveAndWait();
                ids[i] = HalvoCore::get()->getSessionId();
                directories[i] = HalvoCore::get()->makeTempDirectory();
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int i = 0; i < kThreads; ++i) {
            EXPECT_EQ(ids[i], core->getSessionId());
            EXPECT_EQ(directories[i], core->getTempDirectoryPath());
        }
        EXPECT_TRUE(fs::is_directory(core->getTempDirectoryPath()));
    });
}

} // namespace
} // namespace Halvo::Core
