/*
 * Checks IndexHash, a table that maps 32-bit ids to slots on pages of 256, reached through one
 * level of pages for each byte of the id. getOrCreateSlot makes the pages an id needs, getSlot
 * raises when one is missing, and findSlot returns null instead. walk goes through a range and
 * reports ids on present pages one by one and missing pages as ranges. The tests choose ids at
 * byte boundaries, where a mistake in splitting the id would show.
 */
#include "common/IndexHash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/Exception.h"

namespace Halvo::Common {
namespace {

// Turns the outcome of getSlot into text, so that a table of cases can hold failures and successes
// alike: the raised message, or "no exception" when the id's page exists.
std::string invalidIdentifierMessage(IndexHash<int*>& table, std::uint32_t id)
{
    try {
        table.getSlot(id);
    } catch (const ExceptionCore& error) {
        return error.getMessage();
    }
    return "no exception";
}

TEST(IndexHashTest, NewSlotsHoldZeroAndKeepTheirValues)
{
    IndexHash<std::pair<int*, bool>> table;
    int value = 0;
    auto& slot = table.getOrCreateSlot(300);
    EXPECT_EQ(slot, (std::pair<int*, bool>(nullptr, false)));
    slot = {&value, true};
    // Addresses are compared, not values: a slot stays where it is, and asking to create it again
    // returns the same one with its content kept.
    EXPECT_EQ(&table.getSlot(300), &slot);
    EXPECT_EQ(&table.getOrCreateSlot(300), &slot);
    EXPECT_EQ(table.getSlot(301), table.emptyValue) << "a neighbour on the same page is empty";
}

// Each id must land in its own slot: neighbours across every byte boundary stay distinct.
TEST(IndexHashTest, IdsAcrossPageBoundariesHaveDistinctSlots)
{
    // The pairs around 256, 65536 and 16777216 carry into the next byte. 0x01010101 and 0xFFFFFFFF
    // use index 1 and index 255 at every level.
    const std::uint32_t ids[] = {1, 255, 256, 257, 65535, 65536, 16777215, 16777216, 0x01010101, 0xFFFFFFFF, 0};
    IndexHash<std::uintptr_t> table;
    // Widened before adding, so that with a 64-bit uintptr_t the highest id stores 0x100000000 and
    // does not wrap to zero. Adding one also gives id 0 a value that differs from an untouched
    // slot. Reading starts after the last write, so two ids sharing a slot would be caught.
    for (std::uint32_t id : ids)
        table.getOrCreateSlot(id) = std::uintptr_t(id) + 1;
    for (std::uint32_t id : ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(table.getSlot(id), std::uintptr_t(id) + 1);
    }
}

TEST(IndexHashTest, GetSlotOnMissingPageRaisesWithTheId)
{
    IndexHash<int*> table;
    EXPECT_EQ(invalidIdentifierMessage(table, 5), "invalid identifier 5") << "no root page yet";
    // Builds one chain of pages down to the leaf of ids 0 to 255. The cases below then leave that
    // chain at different depths.
    for (std::uint32_t id = 1; id < 256; ++id)
        table.getOrCreateSlot(id);
    struct Case
    {
        std::uint32_t id;
        const char* message;
    };
    const Case cases[] = {
        {16777216, "invalid identifier 16777216"}, // first-level page missing
        {65536, "invalid identifier 65536"},       // second-level page missing
        {256, "invalid identifier 256"},           // leaf page missing
        {0xFFFFFFFF, "invalid identifier 4294967295"},
        {200, "no exception"},
        {0, "no exception"}, // shares the leaf of ids 1 to 255
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(invalidIdentifierMessage(table, c.id), c.message);
    }
}

TEST(IndexHashTest, FindSlotNeverCreatesPages)
{
    IndexHash<int*> table;
    EXPECT_EQ(table.findSlot(70000), nullptr);
    // Asked twice, as a page made by the first call would turn the second answer into a slot.
    EXPECT_EQ(table.findSlot(70000), nullptr);
    table.getOrCreateSlot(70000);
    // 70000 lies on the leaf of 69888 to 70143, so 70001 is found, while 70256 belongs to the next
    // leaf, which does not exist.
    EXPECT_NE(table.findSlot(70001), nullptr);
    EXPECT_EQ(table.findSlot(70000 + 256), nullptr);
}

TEST(IndexHashTest, WalkReportsPresentIdsAndMissingRangesInOrder)
{
    IndexHash<int> table;
    table.getOrCreateSlot(3) = 30;
    table.getOrCreateSlot(70000) = 7;
    std::vector<std::uint32_t> present;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> missing;
    // Empties both lists first, so each walk is judged alone. The first callback gets one id at a
    // time, the second an inclusive range.
    auto walk = [&](std::uint32_t last) {
        present.clear();
        missing.clear();
        table.walk(
            last, [&](std::uint32_t id, int&) { present.push_back(id); },
            [&](std::uint32_t first, std::uint32_t end) { missing.emplace_back(first, end); });
    };

    walk(0);
    EXPECT_TRUE(present.empty());
    EXPECT_TRUE(missing.empty());

    walk(100);
    // Only id 3 was given a value, yet all 100 ids are reported: presence depends on the page, not
    // on what the slot holds.
    ASSERT_EQ(present.size(), 100u) << "id 0 is never visited";
    EXPECT_EQ(present.front(), 1u);
    EXPECT_EQ(present.back(), 100u);
    EXPECT_TRUE(missing.empty());

    walk(70100);
    // 1..255 on the first leaf, 256..65535 missing leaves, 65536..69887 missing leaves,
    // 69888..70100 on the leaf of 70000.
    ASSERT_EQ(present.size(), 255u + (70100u - 69888u + 1u));
    // The first leaf gives 255 ids, at indexes 0 to 254, so index 255 holds the first id of the
    // second leaf.
    EXPECT_EQ(present[254], 255u);
    EXPECT_EQ(present[255], 69888u);
    EXPECT_EQ(present.back(), 70100u);
    // The missing ids may arrive in several ranges, so their total is checked and not how they are
    // split. 256 to 69887 is 69632 ids, and with the 468 present ones that makes 70100.
    std::uint64_t missingCount = 0;
    for (auto& range : missing) {
        EXPECT_LE(range.first, range.second);
        missingCount += range.second - range.first + 1;
    }
    EXPECT_EQ(missingCount + present.size(), 70100u) << "every id is reported exactly once";
    EXPECT_EQ(missing.front().first, 256u);
    EXPECT_EQ(missing.back().second, 69887u);
}

TEST(IndexHashTest, WalkOfARangeStaysWithinIt)
{
    IndexHash<int> table;
    table.getOrCreateSlot(300) = 1;
    table.getOrCreateSlot(0xFFFFFF00u) = 2;
    struct Case
    {
        std::uint32_t first;
        std::uint32_t last;
        std::uint32_t firstPresent;
        std::uint32_t lastPresent;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> missing;
    } cases[] = {
        {0, 5, 0, 0, {{1, 5}}}, // id 0 is never visited
        {250, 260, 256, 260, {{250, 255}}},
        {300, 300, 300, 300, {}},
        {510, 1000, 510, 511, {{512, 767}, {768, 1000}}},
        {0xFFFFFEF0u, 0xFFFFFFFFu, 0xFFFFFF00u, 0xFFFFFFFFu, {{0xFFFFFEF0u, 0xFFFFFEFFu}}},
        {9, 8, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
        std::vector<std::uint32_t> present;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> missing;
        table.walk(
            c.first, c.last, [&](std::uint32_t id, int&) { present.push_back(id); },
            [&](std::uint32_t first, std::uint32_t last) { missing.emplace_back(first, last); });
        if (c.firstPresent == 0) {
            EXPECT_TRUE(present.empty());
        } else {
            ASSERT_FALSE(present.empty());
            EXPECT_EQ(present.front(), c.firstPresent);
            EXPECT_EQ(present.back(), c.lastPresent);
            EXPECT_EQ(present.size(), std::size_t(c.lastPresent - c.firstPresent + 1));
        }
        EXPECT_EQ(missing, c.missing);
    }
}

TEST(IndexHashTest, WalkOfEmptyTableReportsOneMissingRange)
{
    IndexHash<int> table;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> missing;
    table.walk(
        0xFFFFFFFF, [](std::uint32_t, int&) { ADD_FAILURE(); },
        [&](std::uint32_t first, std::uint32_t last) { missing.emplace_back(first, last); });
    // Without a root page the whole span is reported in a single call, so walking an empty table
    // does not cost one call for each missing leaf.
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0], std::make_pair(1u, 0xFFFFFFFFu));
}

TEST(IndexHashTest, ClearFreesEveryPage)
{
    IndexHash<int> table;
    table.getOrCreateSlot(42) = 1;
    table.getOrCreateSlot(0x12345678) = 2;
    table.clear();
    EXPECT_EQ(table.findSlot(42), nullptr);
    EXPECT_EQ(table.findSlot(0x12345678), nullptr);
    // Id 42 held 1 before the clear; reading 0 shows that the new page brings nothing over from
    // the old one.
    EXPECT_EQ(table.getOrCreateSlot(42), 0) << "a page made again starts zero-filled";
}

} // namespace
} // namespace Halvo::Common
