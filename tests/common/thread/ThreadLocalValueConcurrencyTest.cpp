/*
 * Runs short-lived threads against one per-thread string holder owned by the test thread, and
 * compares what they read with how many entries the holder stores. The threads are joined before
 * their results are checked, so the captured plain variables need no lock.
 */
#include "common/thread/ThreadLocalValue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace Halvo::Common {

// Reads the size of the holder's internal container under the holder's own mutex, so a count can
// be taken while other threads may add entries.
template <typename T>
struct ThreadLocalValueProbe
{
    static std::size_t entries(const ThreadLocalValue<T>& value)
    {
        ThreadLock lock(value.mutex());
        return value.values.size();
    }
};

namespace {

using Probe = ThreadLocalValueProbe<std::string>;

TEST(ThreadLocalValueConcurrencyTest, EachThreadHasItsOwnValueStartingAtTheDefault)
{
    ThreadLocalValue<std::string> value("none");
    value.set("main");

    std::string seenFirst, seenAfterSet, seenByGet;
    std::size_t entriesAfterValue = 0;
    std::thread([&] {
        seenFirst = value.value();
        // Taken before set(), so the one entry counted is the test thread's.
        entriesAfterValue = Probe::entries(value);
        value.set("other");
        seenAfterSet = value.value();
    }).join();
    std::thread([&] { seenByGet = value.get(); }).join();

    EXPECT_EQ(seenFirst, "none");
    EXPECT_EQ(entriesAfterValue, 1u) << "value() added an entry";
    EXPECT_EQ(seenAfterSet, "other");
    EXPECT_EQ(seenByGet, "none");
    // One entry from set() on the test thread, one from set() on the first thread and one from
    // get() on the second: entries of ended threads still count.
    EXPECT_EQ(Probe::entries(value), 3u) << "get() adds the default for a new thread";
    EXPECT_EQ(value.value(), "main");
}

TEST(ThreadLocalValueConcurrencyTest, ReferenceFromGetStaysValidWhileOtherThreadsAddEntries)
{
    ThreadLocalValue<std::string> value;
    std::string& mine = value.get();
    mine = "kept";

    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                value.get() = std::to_string(t * 100 + i);
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(mine, "kept");
    mine = "changed through the reference";
    EXPECT_EQ(value.value(), "changed through the reference");
    // The test thread's entry plus one for each of the 16 writers; a writer's 50 calls reuse its
    // entry.
    EXPECT_EQ(Probe::entries(value), 17u);
}

} // namespace
} // namespace Halvo::Common
