#include "common/Allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/ThreadTestSupport.h"

namespace Halvo::Common {
namespace {

// The size of a typical product; each test has pools of its own.
struct Product
{
    std::uint64_t words[8];
};

TEST(AllocatorConcurrencyTest, CellsFreedOnAThreadThatEndsAreUsedAgain)
{
    // As in a save: one long-lived thread makes the products, a consumer thread made for the round
    // deletes them and ends.
    auto* pool = Allocator<Product, 20>::get();
    const std::size_t perRound = pool->objectsPerBlock() * 2;
    for (int round = 1; round <= 30; ++round) {
        SCOPED_TRACE(round);
        std::vector<void*> made;
        for (std::size_t i = 0; i < perRound; ++i) {
            void* cell = pool->allocate();
            std::memset(cell, round, sizeof(Product));
            made.push_back(cell);
        }
        std::thread consumer([&] {
            for (void* cell : made) {
                EXPECT_EQ(static_cast<unsigned char*>(cell)[sizeof(Product) - 1], round);
                pool->release(cell);
            }
        });
        consumer.join();
        ASSERT_EQ(pool->blockCount(), 2u);
        EXPECT_EQ(pool->spareCells(), perRound);
    }
}

// Holds a cell until its thread ends, and gives it back then.
struct LateRelease
{
    ~LateRelease()
    {
        if (cell)
            Allocator<Product, 21>::get()->release(cell);
    }
    void* cell = nullptr;
};

TEST(AllocatorConcurrencyTest, ACellGivenBackAfterItsThreadRetiredItsListGoesToTheSpareList)
{
    auto* pool = Allocator<Product, 21>::get();
    std::thread([pool] {
        // Made before the pool's own per-thread state, so destroyed after it at thread end.
        thread_local LateRelease late;
        late.cell = pool->allocate();
    }).join();
    EXPECT_EQ(pool->blockCount(), 1u);
    EXPECT_EQ(pool->spareCells(), pool->objectsPerBlock());
}

TEST(AllocatorConcurrencyTest, ThreadsTakeAndGiveBackEachOthersCells)
{
    constexpr int kThreads = 4;
    constexpr int kSteps = 2000;
    auto* pool = Allocator<Product, 22>::get();
    std::mutex mutex;
    std::deque<void*> exchange;  // guarded by mutex
    std::set<void*> live;        // guarded by mutex: no cell may be handed out twice
    int duplicates = 0;          // guarded by mutex
    Testing::StartGate start(kThreads);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            HVO_REQUIRE(start.arriveAndWait());
            std::vector<void*> own;
            for (int step = 0; step < kSteps; ++step) {
                void* cell = pool->allocate();
                std::memset(cell, t, sizeof(Product));
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (!live.insert(cell).second)
                        ++duplicates;
                    // Every other cell goes to whichever thread comes next.
                    if (step % 2)
                        exchange.push_back(cell);
                    else
                        own.push_back(cell);
                }
                void* foreign = nullptr;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (!exchange.empty() && step % 3 == 0) {
                        foreign = exchange.front();
                        exchange.pop_front();
                        live.erase(foreign);
                    }
                }
                if (foreign)
                    pool->release(foreign);
                if (own.size() > 50) {
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        for (void* mine : own)
                            live.erase(mine);
                    }
                    for (void* mine : own)
                        pool->release(mine);
                    own.clear();
                }
            }
            std::lock_guard<std::mutex> lock(mutex);
            for (void* mine : own)
                live.erase(mine);
            for (void* mine : own)
                pool->release(mine);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (void* cell : exchange)
        pool->release(cell);

    EXPECT_EQ(duplicates, 0);
    // Every cell is free again; the threads that ended handed theirs back, the test thread keeps the
    // exchange's.
    std::vector<void*> retaken;
    const std::size_t total = pool->blockCount() * pool->objectsPerBlock();
    EXPECT_EQ(pool->spareCells() + exchange.size(), total);
    for (std::size_t i = 0; i < total; ++i)
        retaken.push_back(pool->allocate());
    EXPECT_EQ(pool->blockCount() * pool->objectsPerBlock(), total);
    EXPECT_EQ(std::set<void*>(retaken.begin(), retaken.end()).size(), total);
}

} // namespace
} // namespace Halvo::Common
