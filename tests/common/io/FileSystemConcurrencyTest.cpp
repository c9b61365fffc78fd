/*
 * Races directory creation, waiting locks and tree removal against other threads. Threads meet
 * through a StartGate or atomic flags, and every thread is joined before the objects it refers to
 * go away. The results are checked afterwards in the test's own thread, so failures inside the
 * threads are only counted or stored. The removal test keeps exchanging a directory of the tree
 * with a link to files outside, which must survive.
 */
#include "common/io/FileSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <stdio.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "common/Exception.h"
#include "common/TemporaryDirectory.h"
#include "common/ThreadTestSupport.h"

#ifndef RENAME_EXCHANGE
// Some C library headers lack the constant. This is the kernel's value for the flag, 2.
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace Halvo::Common {
namespace {

namespace fs = std::filesystem;

// Exchanges two entries in one step, as somebody racing a walk would. 0 or -1 (errno set).
int exchange(const std::string& first, const std::string& second)
{
    // Goes through the raw system call, so that no wrapper in the C library is needed. Unlike a
    // remove followed by a rename, an exchange leaves no moment in which either name is missing.
    return static_cast<int>(
        ::syscall(SYS_renameat2, AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE));
}

TEST(FileSystemConcurrencyTest, RacingCreatorsAllSucceed)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    Testing::TemporaryDirectory root;
    for (int round = 0; round < kRounds; ++round) {
        // Each round has a new name, so all six levels from "r0" down to "e" are missing when the
        // threads start.
        const std::string path = root / ("r" + std::to_string(round) + "/a/b/c/d/e");
        Testing::StartGate gate(kThreads);
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // The odd threads go one level further: thread 3 makes "e/f3" and asks for private
            // directories, since 3 % 3 is 0, while thread 0 makes "e" itself. A directory that
            // another thread made first must not count as an error.
            threads.emplace_back([&, i] {
                gate.arriveAndWait();
                try {
                    // Some threads start deeper down, so that they meet the others half-way.
                    createDirectories(i % 2 == 0 ? path : path + "/f" + std::to_string(i), i % 3 == 0);
                } catch (const Exception&) {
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
    // Makes the lock file, which the waiter below does not ask to create. A shared lock is enough
    // to keep an exclusive one out.
    ASSERT_TRUE(holder.lock(root.str(), "lock", true, FileLock::Mode::Shared, false));
    std::atomic<bool> released{false};
    std::atomic<bool> grantedEarly{false};
    std::atomic<bool> granted{false};
    std::thread waiter([&] {
        FileLock lock;
        const bool got = lock.lock(root.str(), "lock", false, FileLock::Mode::Exclusive, true);
        // The flag is read after the lock was obtained, so a grant ahead of the release would find
        // it still false.
        grantedEarly.store(got && !released.load());
        granted.store(got);
    });
    // The waiter may or may not have reached its lock yet: either way it gets it only after this.
    released.store(true);
    // Comes after the flag is set: in the other order a waiter granted in between would wrongly
    // count as early.
    holder.release();
    waiter.join();
    EXPECT_TRUE(granted.load());
    EXPECT_FALSE(grantedEarly.load());
}

TEST(FileSystemConcurrencyTest, RemovalNeverReachesThroughADirectorySwappedForALink)
{
    constexpr int kRounds = 20;
    constexpr int kFiles = 100;
    // Bounds the swapper, so that it ends even if it is never told that the removal is done.
    constexpr int kMaxExchanges = 200000;
    Testing::TemporaryDirectory root;
    // The files outside bear the names of those inside: a removal through the link would hit them.
    const std::string outside = root / "outside";
    fs::create_directories(outside + "/deeper");
    for (int file = 0; file < kFiles; ++file) {
        Testing::writeTextFile(outside + "/f" + std::to_string(file), "keep");
        Testing::writeTextFile(outside + "/deeper/f" + std::to_string(file), "keep");
    }
    fs::create_directory(root / "probeA");
    fs::create_directory(root / "probeB");
    // Tried on two empty directories first, as not every file system supports the exchange.
    if (exchange(root / "probeA", root / "probeB") != 0)
        GTEST_SKIP() << "the file system cannot exchange two entries";

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string tree = root / ("tree" + std::to_string(round));
        const std::string swapped = tree + "/sub";
        // Lies beside the tree, so the exchange moves the link to "tree/sub" and the real
        // directory out of the tree, and the next one moves them back.
        const std::string link = root / ("link" + std::to_string(round));
        fs::create_directories(swapped + "/deeper");
        for (int file = 0; file < kFiles; ++file) {
            Testing::writeTextFile(swapped + "/f" + std::to_string(file), "x");
            Testing::writeTextFile(swapped + "/deeper/f" + std::to_string(file), "x");
        }
        fs::create_directory_symlink(outside, link);

        std::atomic<bool> done{false};
        std::atomic<bool> swapperEnded{false};
        std::atomic<int> exchanges{0};
        std::thread swapper([&] {
            for (int attempt = 0; attempt < kMaxExchanges && !done.load(); ++attempt) {
                if (exchange(swapped, link) == 0)
                    exchanges.fetch_add(1);
            }
            swapperEnded.store(true);
        });
        // The walk starts once the exchanges run.
        const bool swapping = Testing::eventually([&] { return exchanges.load() > 0 || swapperEnded.load(); });
        try {
            removeDirectory(tree);
        } catch (const Exception&) {
            // A link left where a directory was may fail the removal: it must only never reach out.
        }
        // Set on the path after an exception too, as the catch swallows it. Destroying a thread
        // that is not joined would end the program.
        done.store(true);
        swapper.join();
        EXPECT_TRUE(swapping);

        int kept = 0;
        // The iterator does not descend into links by default, so just the real files under
        // "outside" are counted: 100 at the top and 100 in "deeper".
        for (const auto& entry : fs::recursive_directory_iterator(outside)) {
            if (entry.is_regular_file() && Testing::readTextFile(entry.path().string()) == "keep")
                ++kept;
        }
        // The outside files serve all rounds, so a loss stops the test here, at the round that
        // caused it.
        ASSERT_EQ(kept, 2 * kFiles);
    }
}

} // namespace
} // namespace Halvo::Common
