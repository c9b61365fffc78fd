#include "common/Allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include "common/io/Process.h"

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
        EXPECT_EQ(c.perBlock, std::max<std::size_t>(1, getPageSize() / c.cellSize));
    }
    EXPECT_EQ((Allocator<Huge, 10>::get()->objectsPerBlock()), 1u);
}

TEST(AllocatorTest, ANewBlockOnlyWhenTheThreadsListIsEmpty)
{
    auto* pool = Allocator<Wide, 11>::get();
    const std::size_t perBlock = pool->objectsPerBlock();
    EXPECT_EQ(pool->blockCount(), 0u);

    std::set<void*> cells;
    for (std::size_t i = 0; i < perBlock; ++i)
        EXPECT_TRUE(cells.insert(pool->allocate()).second);
    EXPECT_EQ(pool->blockCount(), 1u);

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
    EXPECT_EQ(pool->spareCells(), 0u);
}

TEST(AllocatorTest, CellsDoNotOverlapAndKeepTheirAlignment)
{
    auto* pool = Allocator<Aligned, 12>::get();
    const std::size_t count = pool->objectsPerBlock() * 2 + 1;
    std::vector<char*> cells;
    for (std::size_t i = 0; i < count; ++i) {
        char* cell = static_cast<char*>(pool->allocate());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(cell) % alignof(Aligned), 0u);
        // Writing a whole object must not touch its neighbours.
        std::fill(cell, cell + sizeof(Aligned), static_cast<char>(i));
        cells.push_back(cell);
    }
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ(cells[i][sizeof(Aligned) - 1], static_cast<char>(i));
    for (char* cell : cells)
        pool->release(cell);
    EXPECT_EQ(pool->blockCount(), 3u);
}

// Pooled classes, each over a pool of its own.
struct PooledItem : Pooled<PooledItem, 30>
{
    virtual ~PooledItem() = default;
    std::uint64_t words[3] = {};
};

// 64 bytes with the vtable pointer, aligned for 8: a derived class can keep the size and ask more.
struct BaseItem : Pooled<BaseItem, 31>
{
    virtual ~BaseItem() = default;
    std::uint64_t words[7] = {};
};
struct LargerItem : BaseItem
{
    std::uint64_t more[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
};
struct alignas(64) OverAlignedItem : BaseItem
{
};
static_assert(sizeof(OverAlignedItem) == sizeof(BaseItem), "the case needs the same size, a larger alignment");

TEST(PooledTest, ObjectsComeFromThePoolAndReuseTheirCell)
{
    auto* pool = Allocator<PooledItem, 30>::get();
    EXPECT_EQ(pool->blockCount(), 0u);
    PooledItem* const first = new PooledItem;
    EXPECT_EQ(pool->blockCount(), 1u);
    delete first;
    // The cell given back heads the thread's free list: the next object takes it, no new block.
    PooledItem* const again = new PooledItem;
    EXPECT_EQ(again, first);
    delete again;

    // Filling the block and one more takes a second block: every object had a cell.
    std::vector<std::unique_ptr<PooledItem>> items;
    for (std::size_t i = 0; i <= pool->objectsPerBlock(); ++i)
        items.emplace_back(new PooledItem);
    EXPECT_EQ(pool->blockCount(), 2u);
}

TEST(PooledTest, DerivedClassesOfAnotherSizeOrAlignmentUseTheGlobalOperators)
{
    auto* pool = Allocator<BaseItem, 31>::get();
    BaseItem* const held = new BaseItem;
    delete held; // its cell now heads the thread's free list: a derived object must not take it

    struct Case
    {
        const char* name;
        BaseItem* (*make)();
        std::size_t alignment;
    };
    const Case cases[] = {
        {"larger", [] { return static_cast<BaseItem*>(new LargerItem); }, alignof(LargerItem)},
        {"same size, over-aligned", [] { return static_cast<BaseItem*>(new OverAlignedItem); }, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BaseItem* const object = c.make();
        EXPECT_NE(object, held);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(object) % c.alignment, 0u);
        // Deleted through the base: the virtual destructor passes the derived size and alignment.
        delete object;
    }
    EXPECT_EQ(pool->blockCount(), 1u);

    // The derived objects neither took nor gave back a cell.
    BaseItem* const again = new BaseItem;
    EXPECT_EQ(again, held);
    delete again;
}

TEST(PooledTest, DeletingNullDoesNothing)
{
    struct Item : Pooled<Item, 32>
    {
        std::uint64_t word = 0;
    };
    Item::operator delete(nullptr, sizeof(Item));
    Item::operator delete(nullptr, sizeof(Item), std::align_val_t{alignof(Item)});
    Item::operator delete(nullptr, 2 * sizeof(Item));
    Item* none = nullptr;
    delete none;

    // Nothing joined the free list: the first object takes a fresh block's first cell.
    auto* items = Allocator<Item, 32>::get();
    std::unique_ptr<Item> item(new Item);
    EXPECT_EQ(items->blockCount(), 1u);
    EXPECT_NE(item.get(), nullptr);
}

} // namespace
} // namespace Halvo::Common
