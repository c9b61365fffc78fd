/*
 * Exercises fixed-size cell pools: how many cells fit a block, when a new block is added, and
 * whether cells stay aligned and apart. A pool is chosen by the object type and a number, and its
 * state outlasts the test, so the tests use different numbers to avoid seeing each other's blocks.
 */
#include "core/Allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "common/Process.h"

namespace Halvo::Common {
namespace {

// Each test uses pools of its own: a pool lives as long as the process.
struct OneByte
{
    char c;
};
struct Thirteen
{
    char bytes[13];
};
struct Wide
{
    std::uint64_t words[5];
};
struct alignas(32) Aligned
{
    char c;
};
struct Huge
{
    char bytes[1 << 18];
};

TEST(AllocatorTest, ABlockHoldsAPageOfCellsAtLeastOne)
{
    struct Case
    {
        const char* name;
        std::size_t perBlock;
        std::size_t cellSize; // at least a link, a multiple of the alignment
    };
    const Case cases[] = {
        {"1 byte", Allocator<OneByte, 10>::get()->objectsPerBlock(), sizeof(void*)},
        {"13 bytes", Allocator<Thirteen, 10>::get()->objectsPerBlock(), 16},
        {"40 bytes", Allocator<Wide, 10>::get()->objectsPerBlock(), 40},
        {"32-aligned", Allocator<Aligned, 10>::get()->objectsPerBlock(), 32},
        {"larger than a page", Allocator<Huge, 10>::get()->objectsPerBlock(), sizeof(Huge)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With a 4096-byte page, 13-byte objects take 16-byte cells, 256 to a block, and 40-byte
        // objects fit 102 times. An object larger than the page divides to 0, which is raised to
        // 1.
        EXPECT_EQ(c.perBlock, std::max<std::size_t>(1, getPageSize() / c.cellSize));
    }
    EXPECT_EQ((Allocator<Huge, 10>::get()->objectsPerBlock()), 1u);
}

TEST(AllocatorTest, ANewBlockOnlyWhenTheThreadsListIsEmpty)
{
    auto* pool = Allocator<Wide, 11>::get();
    const std::size_t perBlock = pool->objectsPerBlock();
    // Holds only if nothing in the process has allocated from this type and number before.
    EXPECT_EQ(pool->blockCount(), 0u);

    std::set<void*> cells;
    for (std::size_t i = 0; i < perBlock; ++i)
        EXPECT_TRUE(cells.insert(pool->allocate()).second);
    EXPECT_EQ(pool->blockCount(), 1u);

    // The first block is used up exactly, so this request must add the second.
    void* const next = pool->allocate();
    EXPECT_EQ(pool->blockCount(), 2u);
    EXPECT_EQ(cells.count(next), 0u);

    // Given back cells are taken again, last given back first, with no new block.
    void* const first = *cells.begin();
    pool->release(first);
    pool->release(next);
    EXPECT_EQ(pool->allocate(), next);
    EXPECT_EQ(pool->allocate(), first);
    EXPECT_EQ(pool->blockCount(), 2u);
    // The second block still has cells that were not handed out, so this count does not include
    // them.
    EXPECT_EQ(pool->spareCells(), 0u);
}

TEST(AllocatorTest, CellsDoNotOverlapAndKeepTheirAlignment)
{
    auto* pool = Allocator<Aligned, 12>::get();
    // Two full blocks and one more cell, which forces a third block: 257 cells when a block holds
    // 128.
    const std::size_t count = pool->objectsPerBlock() * 2 + 1;
    std::vector<char*> cells;
    for (std::size_t i = 0; i < count; ++i) {
        char* cell = static_cast<char*>(pool->allocate());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(cell) % alignof(Aligned), 0u);
        // Writing a whole object must not touch its neighbours.
        std::fill(cell, cell + sizeof(Aligned), static_cast<char>(i));
        cells.push_back(cell);
    }
    // Checked after all cells are filled, so a later write into an earlier cell would show. The
    // byte wraps at 256, yet consecutive indexes still differ.
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ(cells[i][sizeof(Aligned) - 1], static_cast<char>(i));
    for (char* cell : cells)
        pool->release(cell);
    EXPECT_EQ(pool->blockCount(), 3u);
}

} // namespace
} // namespace Halvo::Common
