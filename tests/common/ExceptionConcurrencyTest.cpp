#include "common/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ThreadTestSupport.h"

namespace Halvo {
namespace {

// Every message raised while other threads raise theirs must be exactly its own text: a shared
// scratch buffer would mix them (and ThreadSanitizer would see the race).
TEST(ExceptionConcurrencyTest, ThreadsRaisingTogetherEachGetTheirOwnMessage)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 2000;
    Testing::StartGate gate(kThreads);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Texts of different lengths per thread, so that a mixed buffer shows.
            const std::string word(static_cast<std::size_t>(10 + 300 * t), char('a' + t));
            gate.arriveAndWait();
            for (int round = 0; round < kRounds; ++round) {
                try {
                    throw ExceptionFile("thread %d round %d: %s", "", "", 0, t, round, word.c_str());
                } catch (const Exception& error) {
                    const std::string expected =
                        "thread " + std::to_string(t) + " round " + std::to_string(round) + ": " + word;
                    if (error.getMessage() != expected || error.getClassName() != "ExceptionFile")
                        wrong.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace Halvo
