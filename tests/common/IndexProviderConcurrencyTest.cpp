/*
 * Lets several threads use IndexProvider and its IndexHash table at once and checks the results
 * after the joins. runThreads starts eight threads behind a StartLine, so that adds, removals and
 * page creation overlap; the last test instead pairs one writer with three readers that take no
 * lock. Threads record into elements of their own or into atomics, which keeps the tests
 * themselves free of data races.
 */
#include "common/IndexProvider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

namespace Halvo::Common {
namespace {

constexpr int kThreads = 8;

// Starts all threads' bodies together so that they really overlap.
class StartLine
{
public:
    // Each thread counts itself in and then yields until all kThreads have arrived. Fewer callers
    // than kThreads would wait for ever. The count is never reset, so one object serves a single
    // start.
    void wait()
    {
        ready.fetch_add(1);
        while (ready.load() < kThreads)
            std::this_thread::yield();
    }

private:
    std::atomic<int> ready{0};
};

// Runs body(t) for t from 0 to kThreads - 1 and returns once all have finished. The threads share
// one body and one StartLine by reference, which is sound because both outlive the joins; t is
// copied, as the loop goes on changing it.
template <typename Body>
void runThreads(Body body)
{
    StartLine start;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.wait();
            body(t);
        });
    for (auto& thread : threads)
        thread.join();
}

TEST(IndexProviderConcurrencyTest, ConcurrentAddsNeverShareAnId)
{
    // Ids cross many leaf pages, so page creation races as well.
    constexpr std::uint32_t kPerThread = 5000;
    IndexProvider<std::uintptr_t> provider;
    std::vector<std::vector<std::uint32_t>> ids(kThreads);
    runThreads([&](int t) {
        for (std::uint32_t i = 0; i < kPerThread; ++i)
            ids[t].push_back(provider.add(std::uintptr_t(t) * kPerThread + i + 1));
    });
    std::set<std::uint32_t> all;
    for (int t = 0; t < kThreads; ++t)
        for (std::uint32_t i = 0; i < kPerThread; ++i) {
            const std::uint32_t id = ids[t][i];
            EXPECT_TRUE(all.insert(id).second) << "id " << id << " handed out twice";
            EXPECT_EQ(provider.getTable().getSlot(id), std::uintptr_t(t) * kPerThread + i + 1);
        }
    EXPECT_EQ(all.size(), std::size_t(kThreads) * kPerThread);
    EXPECT_EQ(*all.begin(), 1u);
    // 40000 distinct ids with 1 as the lowest and 40000 as the highest leave no room for a gap.
    EXPECT_EQ(*all.rbegin(), kThreads * kPerThread) << "no id is skipped";
    EXPECT_EQ(provider.getCounter(), kThreads * kPerThread);
}

TEST(IndexProviderConcurrencyTest, ConcurrentAddAndRemoveKeepIdsUnique)
{
    // Each thread owns the ids it holds; a reused id must never be live twice at once.
    IndexProvider<std::uintptr_t> provider;
    // One live count for each id, 513 in all with index 0 unused. The counter can reach 264 at
    // most, so ids stay well inside; the bounds check below still comes first, so that a wrong id
    // is counted and not used as an index.
    std::vector<std::atomic<int>> owners(kThreads * 64 + 1);
    std::atomic<int> duplicates{0};
    runThreads([&](int t) {
        std::vector<std::uint32_t> held;
        for (int round = 0; round < 2000; ++round) {
            const std::uint32_t id = provider.add(std::uintptr_t(t) + 1);
            if (id >= owners.size() || owners[id].fetch_add(1) != 0)
                duplicates.fetch_add(1);
            held.push_back(id);
            // Releasing at 32 caps what a thread holds, and releasing on every third round mixes
            // removals in from the start.
            if (held.size() == 32 || round % 3 == 0) {
                const std::uint32_t released = held.front();
                held.erase(held.begin());
                // Ownership is given up before the removal. Once remove has freed the id another
                // thread may receive it at once, and the opposite order would count that as a
                // duplicate.
                owners[released].fetch_sub(1);
                provider.remove(released);
            }
        }
    });
    EXPECT_EQ(duplicates.load(), 0);
    // At most 32 ids held per thread, plus one per thread between its remove's two steps.
    EXPECT_LE(provider.getCounter(), std::uint32_t(kThreads * 33)) << "freed ids were reused";
}

TEST(IndexProviderConcurrencyTest, ConcurrentPageCreationGivesOneSlotPerId)
{
    IndexHash<std::uintptr_t> table;
    // Each id needs a leaf of its own, and the last two also need pages under other root entries,
    // so creation races at several levels.
    const std::uint32_t ids[] = {1, 300, 70000, 0x01000001, 0xFFFFFFFF};
    std::vector<std::vector<std::uintptr_t*>> seen(kThreads);
    runThreads([&](int t) {
        for (std::uint32_t id : ids)
            seen[t].push_back(&table.getOrCreateSlot(id));
    });
    // Had two threads each kept their own copy of a page, their slot addresses would differ.
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[t], seen[0]);
}

TEST(IndexProviderConcurrencyTest, UnlockedReadersFollowAWriterMakingPages)
{
    IndexProvider<std::uintptr_t> provider;
    std::atomic<bool> done{false};
    std::atomic<std::uint32_t> published{0};
    std::atomic<int> wrong{0};
    std::thread writer([&] {
        for (std::uint32_t i = 1; i <= 20000; ++i) {
            // A single thread adds and nothing is removed, so the ids come out as 1, 2, 3 and so
            // on, and the slot of an id holds twice the id.
            const std::uint32_t id = provider.add(i * 2);
            // Stored after add has filled the slot. The release here and the acquire in the
            // readers make that value visible to whoever sees the id.
            published.store(id, std::memory_order_release);
        }
        done.store(true);
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!done.load()) {
                const std::uint32_t last = published.load(std::memory_order_acquire);
                if (last == 0)
                    continue;
                // getSlot would raise on a missing page, and an exception leaving a thread ends
                // the process, so a published id must already have its pages.
                if (provider.getTable().getSlot(last) != std::uintptr_t(last) * 2)
                    wrong.fetch_add(1);
                // Pages ahead of the writer are read while it may be making them.
                provider.getTable().findSlot(last + 300);
            }
        });
    writer.join();
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace Halvo::Common
