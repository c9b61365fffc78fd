/*
 * Checks that posts from other threads wake a blocked wait and that none is lost or counted twice.
 * One test matches four posting threads against a single waiter; the other watches the waiter's
 * kernel state to see it sleep before the post is made.
 */
#include "common/thread/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/ThreadTestSupport.h"

namespace Halvo::Common {
namespace {

TEST(SemaphoreConcurrencyTest, EveryPostFromAnyThreadReleasesExactlyOneWait)
{
    constexpr int kPosters = 4;
    constexpr int kPostsEach = 500;
    Semaphore semaphore(0);
    std::atomic<int> taken{0};

    std::thread waiter([&] {
        // Takes 4 times 500, so 2000 counts. A lost post would leave this loop blocked and the
        // join below would not return.
        for (int i = 0; i < kPosters * kPostsEach; ++i) {
            semaphore.wait(true);
            ++taken;
        }
    });
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&] {
            for (int i = 0; i < kPostsEach; ++i)
                semaphore.post();
        });
    }
    for (std::thread& poster : posters)
        poster.join();
    waiter.join();
    EXPECT_EQ(taken.load(), kPosters * kPostsEach);
    // With all posts used up, a non-blocking wait must fail; success here would mean that a post
    // had counted twice.
    EXPECT_FALSE(semaphore.wait(false));
}

TEST(SemaphoreConcurrencyTest, BlockedWaitEndsOnPost)
{
    Semaphore semaphore(0);
    std::atomic<long> waiterId{0};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        waiterId = ::gettid();
        semaphore.wait(true);
        returned = true;
    });
    // Asleep with the flag still down: the wait blocked (a wait that returns at once sets the flag
    // and the thread ends without sleeping).
    HVO_REQUIRE(Testing::eventually([&] {
        // Also stops polling once the wait has returned, so a wait that fails to block is reported
        // by the check below.
        return returned || (waiterId != 0 && Testing::threadState(waiterId) == 'S');
    }));
    EXPECT_FALSE(returned) << "the wait returned without a count";
    semaphore.post();
    waiter.join();
    EXPECT_TRUE(returned);
}

} // namespace
} // namespace Halvo::Common
