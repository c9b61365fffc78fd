#include "common/thread/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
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

// A wait that yields (its waiter can leave its work to the thread it waits for) is refused in place of
// a wait that closes a circle through it, even one that could be refused on entry: the mutex's lock
// goes on, and the yielding waiter is woken with the circle named.
TEST(WaitForConcurrencyTest, AYieldingWaitIsRefusedInsteadOfTheWaitClosingACircleThroughIt)
{
    Mutex first;
    Mutex second;
    MutexOwner firstOwner;
    MutexOwner secondOwner;
    std::atomic<std::int32_t> lockerNumber{0};
    std::mutex waitMutex;
    std::condition_variable woken;
    // Waits for the second mutex's holder, who never lets it go on its own.
    class ForTheLocker final : public WaitTarget
    {
    public:
        ForTheLocker(const MutexOwner& owner, const std::atomic<std::int32_t>& locker, std::mutex& mutex,
                     std::condition_variable& woken)
            : owner(owner), locker(locker), mutex(mutex), woken(woken)
        {
        }
        bool waitsFor(const WaitRecord& other) const override { return other.thread == locker.load(); }
        const void* resource() const override { return &owner; }
        void wake() const override
        {
            { std::lock_guard<std::mutex> lock(mutex); }
            woken.notify_all();
        }

    private:
        const MutexOwner& owner;
        const std::atomic<std::int32_t>& locker;
        std::mutex& mutex;
        std::condition_variable& woken;
    } target(secondOwner, lockerNumber, waitMutex, woken);
    std::atomic<int> step{0};
    std::string yielderCircle = "not refused";
    std::string lockerCircle = "not waited";
    std::int32_t yielderNumber = 0;
    Watchdog row("a yielding wait in a circle");
    row.start("yielder", [&] {
        yielderNumber = threadNumber();
        EXPECT_EQ(firstOwner.lock(first), "");
        while (step < 1)
            std::this_thread::yield();
        {
            Watchdog::step("yielding wait for the locker");
            const BlockingWait recorded(target, BlockingWait::kYielding);
            EXPECT_FALSE(recorded.closesCircle());
            step = 2;
            std::unique_lock<std::mutex> lock(waitMutex);
            woken.wait(lock, [&] { return recorded.refusedLater(); });
            yielderCircle = recorded.circleThreads();
        }
        firstOwner.unlock(first);
    });
    row.start("locker", [&] {
        lockerNumber = threadNumber();
        EXPECT_EQ(secondOwner.lock(second), "");
        step = 1;
        while (step < 2)
            std::this_thread::yield();
        Watchdog::step("lock of the yielder's mutex");
        lockerCircle = firstOwner.lock(first);
        if (lockerCircle.empty())
            firstOwner.unlock(first);
        secondOwner.unlock(second);
    });
    row.join();
    EXPECT_EQ(lockerCircle, "");
    EXPECT_EQ(yielderCircle, std::to_string(yielderNumber) + ", " + std::to_string(lockerNumber.load()) + ", " +
                                 std::to_string(yielderNumber));
    EXPECT_EQ(blockedWaitCount(), 0u);
}

} // namespace
} // namespace Halvo::Common
