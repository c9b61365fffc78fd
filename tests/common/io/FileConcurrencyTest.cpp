/*
 * Lets four threads read lines through RegularFile at once and counts for each the lines that come
 * back unchanged.
 */
#include "common/io/File.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/TemporaryDirectory.h"
#include "common/ThreadTestSupport.h"

namespace Halvo::Common {
namespace {

// Every thread reads lines longer than the read chunk from a file of its own at the same time.
TEST(FileConcurrencyTest, ThreadsReadLinesIndependently)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 50;
    Testing::TemporaryDirectory root;
    for (int t = 0; t < kThreads; ++t) {
        std::string content;
        // Thread 0 expects lines of 1500 to 1549 times 'a', thread 1 the same lengths of 'b', so
        // bytes from another thread show by letter and a lost or split line by length.
        for (int line = 0; line < kLines; ++line)
            content += std::string(1500 + line, static_cast<char>('a' + t)) + "\n";
        Testing::writeTextFile(root / ("f" + std::to_string(t)), content);
    }
    Testing::StartGate gate(kThreads);
    // One slot for each thread, written by that thread alone and read after the joins, so no lock
    // is needed.
    std::vector<int> goodLines(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            RegularFile file(root / ("f" + std::to_string(t)));
            file.open(File::kModeRead);
            // Waits with the file already open, so that the reading itself overlaps.
            gate.arriveAndWait();
            std::string line;
            for (int n = 0; file.readLine(line, false) >= 0; ++n) {
                if (line == std::string(1500 + n, static_cast<char>('a' + t)))
                    ++goodLines[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(goodLines[t], kLines) << "thread " << t;
}

} // namespace
} // namespace Halvo::Common
