/*
 * Races threads against each other on the file system: several create overlapping directory trees,
 * and one waits for a lock that is held elsewhere. Results go into atomics and are checked after
 * the joins.
 */
#include "common/FileSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "ThreadTestSupport.h"
#include "TemporaryDirectory.h"
#include "common/Exception.h"

namespace Halvo::Common {
namespace {

TEST(FileSystemConcurrencyTest, RacingCreatorsAllSucceed)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    Testing::TemporaryDirectory root;
    for (int round = 0; round < kRounds; ++round) {
        // A new tree for each round, so that the threads find none of its directories in place.
        const std::string path = root / ("r" + std::to_string(round) + "/a/b/c/d/e");
        test::StartGate gate(kThreads);
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                gate.arriveAndWait();
                try {
                    // Some threads start deeper down, so that they meet the others half-way.
                    createDirectories(i % 2 == 0 ? path : path + "/f" + std::to_string(i), i % 3 == 0);
                } catch (const Exception&) {
                    // Only counted here, because an exception that leaves a thread's function
                    // would end the whole process.
                    ++failures;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(failures.load(), 0) << "round " << round;
        EXPECT_TRUE(std::filesystem::is_directory(path));
    }
}

TEST(FileSystemConcurrencyTest, WaitingFileLockIsGrantedOnceTheHolderLetsGo)
{
    Testing::TemporaryDirectory root;
    FileLock holder;
    // A shared hold is enough to keep out the waiter, which asks for the lock exclusively.
    ASSERT_TRUE(holder.lock(root.str(), "lock", true, FileLock::Mode::Shared, false));
    std::atomic<bool> released{false};
    std::atomic<bool> grantedEarly{false};
    std::atomic<bool> granted{false};
    std::thread waiter([&] {
        FileLock lock;
        const bool got = lock.lock(root.str(), "lock", false, FileLock::Mode::Exclusive, true);
        grantedEarly.store(got && !released.load());
        granted.store(got);
    });
    // The waiter may or may not have reached its lock yet: either way it gets it only after this.
    released.store(true);
    // The flag is set before the release. The other way round, the waiter could get the lock while
    // the flag was still false and be reported as early.
    holder.release();
    waiter.join();
    EXPECT_TRUE(granted.load());
    EXPECT_FALSE(grantedEarly.load());
}

} // namespace
} // namespace Halvo::Common
