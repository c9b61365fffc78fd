/*
 * Runs child processes and queries process-wide values from several threads at once. A gate lines
 * the threads up so that their calls overlap, and each thread stores its results in its own vector
 * element, which needs no lock. The main thread checks those results only after joining the
 * threads.
 */
#include "common/io/Process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "common/ThreadTestSupport.h"

namespace Halvo::Common {
namespace {

// Each waiting caller gets the exit code of its own child, while other threads start children
// without waiting and collect the ended ones.
TEST(ProcessConcurrencyTest, WaitingCallersGetTheirOwnExitCodes)
{
    constexpr int kThreads = 6;
    constexpr int kRuns = 5;
    Testing::StartGate gate(kThreads);
    std::vector<int> wrongCodes(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            gate.arriveAndWait();
            for (int run = 0; run < kRuns; ++run) {
                // The codes run from 10 to 39 without a repeat (thread 5, run 4: 10 + 25 + 4), so
                // a code taken from another child, or the 0 of an unwaited one, is noticed.
                const int code = 10 + t * kRuns + run;
                if (t % 2 == 1)
                    runProcess(HALVO_PROCESS_HELPER, {"exit", "0"}, false, false, "");
                if (runProcess(HALVO_PROCESS_HELPER, {"exit", std::to_string(code)}, true, false, "") != code)
                    ++wrongCodes[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(wrongCodes[t], 0) << "thread " << t;
}

TEST(ProcessConcurrencyTest, CachedValuesAgreeAcrossThreads)
{
    constexpr int kThreads = 8;
    const std::string name = "HVO_TEST_" + makeRandomName().substr(0, 16);
    // The variable is set before the threads start, because changing the environment while another
    // thread reads it is a data race.
    ASSERT_EQ(::setenv(name.c_str(), "shared", 1), 0);
    Testing::StartGate gate(kThreads);
    std::vector<std::string> values(kThreads);
    std::vector<std::uint32_t> processors(kThreads);
    std::vector<std::uint64_t> pages(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            gate.arriveAndWait();
            values[t] = getEnvironmentVariable(name);
            processors[t] = getProcessorCount();
            pages[t] = getPageSize();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(values[t], "shared");
        // Which value is right is not checked here, only that the threads agree.
        EXPECT_EQ(processors[t], processors[0]);
        EXPECT_EQ(pages[t], pages[0]);
    }
}

} // namespace
} // namespace Halvo::Common
