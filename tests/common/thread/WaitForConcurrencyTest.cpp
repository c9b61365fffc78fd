#include "common/thread/WaitFor.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "common/thread/ThreadNumber.h"
#include "support/Watchdog.h"

namespace Halvo::Common {
namespace {

using Testing::Watchdog;

// Threads that each hold one mutex and then wait for the next one's, the last for the first's: each
// waits only once the ones before it are blocked, so the last wait closes the circle on every run.
// The waits before it are not refused; the last is, and names the circle; once it lets its mutex go,
// the others end.
TEST(WaitForConcurrencyTest, TheWaitThatClosesACircleOfMutexesIsRefused)
{
    for (const int count : {2, 3, 4}) {
        SCOPED_TRACE(std::to_string(count) + " threads");
        std::deque<Mutex> mutexes(count);
        std::deque<MutexOwner> owners(count);
        std::vector<std::string> circles(count, "not waited");
        std::vector<std::int32_t> numbers(count);
        std::atomic<int> holding{0};
        Watchdog row("a circle of " + std::to_string(count) + " mutexes");
        for (int index = 0; index < count; ++index) {
            row.start("holder " + std::to_string(index), [&, index] {
                numbers[index] = threadNumber();
                EXPECT_EQ(owners[index].lock(mutexes[index]), "");
                ++holding;
                Watchdog::step("waiting for the others to hold, and those before to block");
                while (holding < count || blockedWaitCount() < static_cast<std::size_t>(index))
                    std::this_thread::yield();
                Watchdog::step("lock of the next mutex");
                const int next = (index + 1) % count;
                circles[index] = owners[next].lock(mutexes[next]);
                if (circles[index].empty())
                    owners[next].unlock(mutexes[next]);
                owners[index].unlock(mutexes[index]);
            });
        }
        row.join();
        std::string expected = std::to_string(numbers[count - 1]);
        for (int index = 0; index < count; ++index)
            expected += ", " + std::to_string(numbers[index]);
        for (int index = 0; index + 1 < count; ++index)
            EXPECT_EQ(circles[index], "") << "holder " << index;
        EXPECT_EQ(circles[count - 1], expected);
        EXPECT_EQ(blockedWaitCount(), 0u);
    }
}

// A wait for a thread that is not blocked, or for one blocked on something else, closes nothing.
TEST(WaitForConcurrencyTest, AChainThatDoesNotComeBackIsNotRefused)
{
    Mutex first;
    Mutex second;
    MutexOwner firstOwner;
    MutexOwner secondOwner;
    std::atomic<int> step{0};
    std::string refused = "not waited";
    Watchdog row("a chain of waits");
    row.start("holds both", [&] {
        EXPECT_EQ(firstOwner.lock(first), "");
        EXPECT_EQ(secondOwner.lock(second), "");
        step = 1;
        Watchdog::step("waiting for two waiters");
        while (blockedWaitCount() < 2)
            std::this_thread::yield();
        secondOwner.unlock(second);
        firstOwner.unlock(first);
    });
    row.start("waits for the first", [&] {
        while (step < 1)
            std::this_thread::yield();
        Watchdog::step("lock of the first");
        refused = firstOwner.lock(first);
        if (refused.empty())
            firstOwner.unlock(first);
    });
    row.start("waits for the second", [&] {
        while (step < 1)
            std::this_thread::yield();
        Watchdog::step("lock of the second");
        EXPECT_EQ(secondOwner.lock(second), "");
        secondOwner.unlock(second);
    });
    row.join();
    EXPECT_EQ(refused, "");
}

} // namespace
} // namespace Halvo::Common
