// Replacements of one target from several threads at once: each one's locked temporary file is left
// alone by the others' removal of stale ones.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/Exception.h"
#include "common/TemporaryDirectory.h"
#include "common/ThreadTestSupport.h"
#include "common/io/FileReplacement.h"

namespace Halvo::Common {
namespace {

// Runs 4 times 20 replacements of the same path. None may fail, though each one meets temporary
// files of the others.
TEST(FileReplacementConcurrencyTest, RacingReplacementsOfOneTargetAllCommit)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 20;
    Testing::TemporaryDirectory directory;
    const std::string target = directory / "file.hvo";
    Testing::StartGate gate(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&, index] {
            gate.arriveAndWait();
            for (int round = 0; round < kRounds; ++round) {
                try {
                    FileReplacement replacement(target);
                    int error = 0;
                    std::FILE* file = replacement.createTemporary(error);
                    if (!file) {
                        ++failures;
                        // Leaving the round destroys the replacement, which takes its uncommitted
                        // temporary file away.
                        continue;
                    }
                    const std::string text = std::to_string(index);
                    const bool written = std::fputs(text.c_str(), file) >= 0;
                    FileReplacement::sync(file);
                    // The stream is closed before the commit, and also when the write failed:
                    // fclose stands first in the condition, so a failed fputs cannot skip it.
                    if (std::fclose(file) != 0 || !written) {
                        ++failures;
                        continue;
                    }
                    replacement.commit();
                } catch (const Exception&) {
                    // An exception that left the thread's function would end the whole program, so
                    // it is counted instead.
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory.str()))
        names.push_back(entry.path().filename().string());
    // No temporary file may be left over, whichever thread finished last.
    EXPECT_EQ(names, std::vector<std::string>{"file.hvo"});
    // Each text is one digit from 0 to 3, so any whole commit leaves exactly one byte. Which digit
    // wins is open.
    EXPECT_EQ(Testing::readTextFile(target).size(), 1u);
}

} // namespace
} // namespace Halvo::Common
