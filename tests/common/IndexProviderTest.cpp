/*
 * Checks how IndexProvider hands out ids, takes them back and reuses them, on one thread. add
 * takes the most recently freed id or else raises a counter, while set places a value at a chosen
 * id and needs the AvailableUpdate mode switched off. That mode also decides whether remove
 * records an id for reuse; rebuildFreeIds finds free ids by looking for empty slots. The tests
 * therefore often take the mode, set some ids, rebuild and restore it before they add again.
 */
#include "common/IndexProvider.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/Exception.h"

namespace Halvo::Common {
namespace {

using Ids = std::vector<std::uint32_t>;

// Only the addresses matter: they are distinct and non-null, and null is the value that marks a
// free slot.
int values[8];

// Gives each test a new provider, so ids start at 1 with nothing free and AvailableUpdate on.
class IndexProviderTest : public ::testing::Test
{
protected:
    IndexProvider<int*> provider;
};

TEST_F(IndexProviderTest, IdsStartAtOneAndFreedIdsComeBackMostRecentFirst)
{
    EXPECT_EQ(provider.add(&values[0]), 1u);
    EXPECT_EQ(provider.add(&values[1]), 2u);
    provider.remove(1);
    EXPECT_EQ(provider.add(&values[2]), 1u);
    EXPECT_EQ(provider.getTable().getSlot(1), &values[2]);

    provider.remove(2);
    provider.remove(1);
    // The list works as a stack with its top at the back: 1 was removed last and goes first, then
    // 2, and only then does the counter move on to 3.
    EXPECT_EQ(provider.getFreeIds(), (Ids{2, 1}));
    EXPECT_EQ(provider.add(&values[3]), 1u);
    EXPECT_EQ(provider.add(&values[4]), 2u);
    EXPECT_EQ(provider.add(&values[5]), 3u);
    EXPECT_EQ(provider.getCounter(), 3u);
}

TEST_F(IndexProviderTest, RemovedSlotHoldsFreeValue)
{
    const std::uint32_t id = provider.add(&values[0]);
    provider.remove(id);
    EXPECT_EQ(provider.getTable().getSlot(id), provider.freeValue);
}

TEST_F(IndexProviderTest, WithoutAvailableUpdateRemovedIdsAreNotReused)
{
    provider.add(&values[0]);
    provider.add(&values[1]);
    // Returns the former state and switches the mode off in one call.
    EXPECT_TRUE(provider.takeAvailableUpdate());
    EXPECT_FALSE(provider.isAvailableUpdate());
    provider.remove(1);
    EXPECT_EQ(provider.getFreeIdCount(), 0u);
    // Id 1 was removed but not recorded, so the counter supplies 3.
    EXPECT_EQ(provider.add(&values[2]), 3u);
}

TEST_F(IndexProviderTest, HeldIdsComeBackOnlyOnceReleasedMostRecentFirst)
{
    for (int index = 0; index < 4; ++index)
        provider.add(&values[index]);
    provider.remove(1);
    provider.holdRemovedIds();
    provider.remove(3);
    provider.remove(2);
    // Held ids are kept apart from the free ones, in order of removal.
    EXPECT_EQ(provider.getHeldIds(), (Ids{3, 2}));
    // Ids freed before the hold still go; the held ones do not, nor after a rebuild.
    EXPECT_EQ(provider.add(&values[4]), 1u);
    provider.takeAvailableUpdate();
    // The slots of 2 and 3 are empty, yet the rebuild must leave them out while they are held. The
    // next add therefore raises the counter from 4 to 5.
    provider.rebuildFreeIds();
    provider.restoreAvailableUpdate(true);
    EXPECT_EQ(provider.add(&values[5]), 5u);
    // Moves the held ids to the free list in the order they were removed, so 2, removed last, is
    // reused before 3.
    provider.releaseHeldIds();
    EXPECT_TRUE(provider.getHeldIds().empty());
    EXPECT_EQ(provider.add(&values[6]), 2u);
    EXPECT_EQ(provider.add(&values[7]), 3u);
    // Released, removals are free at once again.
    provider.remove(4);
    EXPECT_EQ(provider.add(&values[0]), 4u);
}

TEST_F(IndexProviderTest, TakeAndRestoreAvailableUpdateNest)
{
    const bool outer = provider.takeAvailableUpdate();
    const bool inner = provider.takeAvailableUpdate();
    EXPECT_TRUE(outer);
    EXPECT_FALSE(inner);
    // An inner section that found the mode off restores false, which leaves it off. Only the outer
    // section, which found it on, switches it on again, so nested sections cannot enable it too
    // early.
    provider.restoreAvailableUpdate(inner);
    EXPECT_FALSE(provider.isAvailableUpdate()) << "restoring false changes nothing";
    provider.restoreAvailableUpdate(outer);
    EXPECT_TRUE(provider.isAvailableUpdate());
}

TEST_F(IndexProviderTest, SetRaisesCounterAndAddGoesOnAfterIt)
{
    provider.takeAvailableUpdate();
    provider.set(&values[0], 70000);
    EXPECT_EQ(provider.getCounter(), 70000u);
    EXPECT_EQ(provider.getTable().getSlot(70000), &values[0]);
    provider.set(&values[1], 10);
    EXPECT_EQ(provider.getCounter(), 70000u) << "a lower id leaves the counter";
    // Continues from the counter. The ids that set jumped over are not offered here, because
    // nothing has listed them as free.
    EXPECT_EQ(provider.add(&values[2]), 70001u);
}

TEST_F(IndexProviderTest, SetIsRefusedWhileAvailableUpdateAndChangesNothing)
{
    try {
        provider.set(&values[0], 5);
        FAIL() << "set was accepted";
    } catch (const ExceptionCore&) {
        FAIL() << "expected the root class";
    } catch (const Exception& error) {
        EXPECT_EQ(error.getMessage(), "IndexProvider::set is forbidden if AvailableUpdate is enabled");
        EXPECT_EQ(error.getClassName(), "Exception");
    }
    // The refusal comes before any change: the counter has not moved and no page was made for id
    // 5.
    EXPECT_EQ(provider.getCounter(), 0u);
    EXPECT_EQ(provider.getTable().findSlot(5), nullptr);
}

TEST_F(IndexProviderTest, SetRefusesIdZero)
{
    // With the mode off, set is allowed in general, so the refusal can only be due to the id.
    provider.takeAvailableUpdate();
    try {
        provider.set(&values[0], 0);
        FAIL() << "id 0 was accepted";
    } catch (const ExceptionCore& error) {
        EXPECT_EQ(error.getMessage(), "invalid identifier 0");
    }
    EXPECT_EQ(provider.getCounter(), 0u);
    EXPECT_EQ(provider.getTable().findSlot(0), nullptr);
}

TEST_F(IndexProviderTest, RebuildFreeIdsListsEmptySlotsSoTheHighestComesFirst)
{
    provider.takeAvailableUpdate();
    provider.set(&values[1], 1);
    provider.set(&values[2], 2);
    provider.set(&values[5], 5);
    provider.rebuildFreeIds();
    // The gaps below the counter are listed in ascending order and taken from the back: 4, then 3,
    // and then the counter gives 6.
    EXPECT_EQ(provider.getFreeIds(), (Ids{3, 4}));
    provider.restoreAvailableUpdate(true);
    EXPECT_EQ(provider.add(&values[0]), 4u);
    EXPECT_EQ(provider.add(&values[0]), 3u);
    EXPECT_EQ(provider.add(&values[0]), 6u);
}

TEST_F(IndexProviderTest, RebuildFreeIdsCountsMissingPagesAsFree)
{
    provider.takeAvailableUpdate();
    provider.set(&values[0], 500);
    provider.rebuildFreeIds();
    const Ids freeIds = provider.getFreeIds();
    // Id 500 creates just the leaf of 256 to 511. The missing first leaf adds ids 1 to 255 and the
    // existing one adds 256 to 499, so 255 + 244 = 499 ids are free.
    ASSERT_EQ(freeIds.size(), 499u);
    EXPECT_EQ(freeIds.front(), 1u);
    EXPECT_EQ(freeIds.back(), 499u);
    provider.restoreAvailableUpdate(true);
    EXPECT_EQ(provider.add(&values[1]), 499u);
}

// Free ids are kept as runs of first and last id, so a gap of four billion ids takes one entry.
// The test reads the runs and the count, as listing the ids singly would need a vector of that
// many elements.
TEST_F(IndexProviderTest, AnIdNearTheTopCostsRunsNotIds)
{
    provider.takeAvailableUpdate();
    provider.set(&values[0], 3);
    provider.set(&values[1], 0xFFFFFFFFu);
    provider.rebuildFreeIds();
    using Run = IndexProvider<int*>::IdRun;
    EXPECT_EQ(provider.getFreeIdRuns(), (std::vector<Run>{{1, 2}, {4, 0xFFFFFFFEu}}));
    // The run from 4 to 0xFFFFFFFE holds 0xFFFFFFFE - 3 ids and the run from 1 to 2 adds two more.
    // The ull suffix makes the sum 64 bits wide.
    EXPECT_EQ(provider.getFreeIdCount(), 0xFFFFFFFEull - 3 + 2);
    provider.restoreAvailableUpdate(true);
    // The same order as one id at a time: the highest free id first, down through its run.
    EXPECT_EQ(provider.add(&values[2]), 0xFFFFFFFEu);
    EXPECT_EQ(provider.add(&values[2]), 0xFFFFFFFDu);
    // The run now ends at 0xFFFFFFFC, so the removed id does not continue it. It becomes the next
    // to be reused, and the count returns to what it was before the removal.
    provider.remove(0xFFFFFFFFu);
    EXPECT_EQ(provider.add(&values[3]), 0xFFFFFFFFu);
    EXPECT_EQ(provider.getFreeIdCount(), 0xFFFFFFFEull - 3 + 2 - 2);
}

TEST_F(IndexProviderTest, RunsKeepTheReuseOrderOfSingleIds)
{
    for (int i = 0; i < 8; ++i)
        provider.add(&values[i]);
    // Each removal is the next reuse; removals that continue a run join it.
    struct Case
    {
        const char* name;
        Ids removed;
    } cases[] = {
        {"ascending", {3, 4, 5}},
        {"descending", {5, 4, 3}},
        {"mixed", {2, 3, 7, 8, 4}},
        {"gaps", {1, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::uint32_t id : c.removed)
            provider.remove(id);
        EXPECT_EQ(provider.getFreeIds(), c.removed);
        EXPECT_EQ(provider.getFreeIdCount(), c.removed.size());
        // Adding in reverse order of removal fills the eight slots again, so the next case starts
        // from the same state and the counter stays at 8.
        for (auto id = c.removed.rbegin(); id != c.removed.rend(); ++id)
            EXPECT_EQ(provider.add(&values[0]), *id);
        EXPECT_EQ(provider.getFreeIdCount(), 0u);
        EXPECT_EQ(provider.getCounter(), 8u);
    }
}

TEST_F(IndexProviderTest, RemoveOfUnusedIdsChangesNothing)
{
    provider.add(&values[0]);
    provider.add(&values[1]);
    // These removals return quietly because the leaf of ids 0 to 255 exists. An empty slot shows
    // that the id is not in use, so it is not recorded a second time.
    provider.remove(0);
    provider.remove(1);
    provider.remove(1);  // twice
    provider.remove(200); // never handed out, same leaf page
    EXPECT_EQ(provider.getFreeIds(), (Ids{1}));
    const std::uint32_t first = provider.add(&values[2]);
    const std::uint32_t second = provider.add(&values[3]);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 3u) << "an id removed twice must not be handed out twice";
}

TEST_F(IndexProviderTest, RemoveOnMissingPageRaises)
{
    provider.add(&values[0]);
    try {
        // Unlike an unused id on an existing page, an id whose page is missing raises, and nothing
        // is added to the free ids.
        provider.remove(16777216);
        FAIL() << "no exception";
    } catch (const ExceptionCore& error) {
        EXPECT_EQ(error.getMessage(), "invalid identifier 16777216");
    }
    EXPECT_EQ(provider.getFreeIdCount(), 0u);
}

TEST_F(IndexProviderTest, CounterNeverWrapsPastTheLastId)
{
    provider.takeAvailableUpdate();
    // Puts the counter one below its limit without adding four billion ids. No rebuild follows, so
    // the free list stays empty and the next add has to use the counter.
    provider.set(&values[0], 0xFFFFFFFE);
    provider.restoreAvailableUpdate(true);
    EXPECT_EQ(provider.add(&values[1]), 0xFFFFFFFFu);
    try {
        provider.add(&values[2]);
        FAIL() << "the counter wrapped";
    } catch (const ExceptionCore& error) {
        EXPECT_EQ(error.getMessage(), "no identifier left (at most 4294967295)");
    }
    // The failed add leaves the counter and the last slot as they were. Had it wrapped, the
    // provider would have gone on to id 0 and then to ids still in use.
    EXPECT_EQ(provider.getCounter(), 0xFFFFFFFFu);
    EXPECT_EQ(provider.getTable().getSlot(0xFFFFFFFF), &values[1]);
    provider.remove(0xFFFFFFFF);
    EXPECT_EQ(provider.add(&values[3]), 0xFFFFFFFFu) << "freed ids are still handed out";
}

TEST_F(IndexProviderTest, ForEachVisitsLiveValuesInIdOrder)
{
    provider.takeAvailableUpdate();
    provider.set(&values[1], 1);
    provider.set(&values[2], 2);
    provider.set(&values[3], 3);
    provider.set(&values[4], 100000);
    // Empties the slot of 2, which forEach must then skip, as it must the long gap between 3 and
    // 100000.
    provider.remove(2);
    std::vector<std::pair<std::uint32_t, int*>> seen;
    provider.forEach([&](std::uint32_t id, int* value) { seen.emplace_back(id, value); });
    const std::vector<std::pair<std::uint32_t, int*>> expected = {
        {1, &values[1]}, {3, &values[3]}, {100000, &values[4]}};
    EXPECT_EQ(seen, expected);
}

TEST_F(IndexProviderTest, PairValuesUseTheEmptyPairAsFree)
{
    IndexProvider<std::pair<int*, bool>> pairs;
    // A pair with a pointer and false is still a live value: a slot counts as free when the whole
    // pair equals the empty one, not when its flag is false.
    const std::uint32_t hidden = pairs.add({&values[0], false});
    const std::uint32_t shown = pairs.add({&values[1], true});
    pairs.remove(hidden);
    EXPECT_EQ(pairs.getTable().getSlot(hidden), (std::pair<int*, bool>(nullptr, false)));
    std::vector<std::uint32_t> seen;
    pairs.forEach([&](std::uint32_t id, const std::pair<int*, bool>&) { seen.push_back(id); });
    EXPECT_EQ(seen, (Ids{shown}));
}

TEST_F(IndexProviderTest, ClearStartsOverFromOne)
{
    provider.add(&values[0]);
    provider.add(&values[1]);
    provider.remove(1);
    provider.clear();
    EXPECT_EQ(provider.getCounter(), 0u);
    EXPECT_EQ(provider.getFreeIdCount(), 0u);
    // The pages are gone too, so even the id that was still live has no slot to find.
    EXPECT_EQ(provider.getTable().findSlot(2), nullptr);
    EXPECT_EQ(provider.add(&values[2]), 1u);
}

TEST_F(IndexProviderTest, ClearKeepingPagesEmptiesEverySlotButKeepsThePages)
{
    provider.add(&values[0]);
    provider.add(&values[1]);
    provider.remove(1);
    const bool former = provider.takeAvailableUpdate();
    // The bytes 1, 2, 3 and 4 lead through pages separate from those of the small ids, so the
    // clearing has to reach more than one branch. The mode is switched off around the call because
    // set is refused while it is on.
    provider.set(&values[3], 0x01020304);
    provider.restoreAvailableUpdate(former);

    provider.clearKeepingPages();

    EXPECT_EQ(provider.getCounter(), 0u);
    EXPECT_EQ(provider.getFreeIdCount(), 0u);
    EXPECT_TRUE(provider.isAvailableUpdate());
    for (const std::uint32_t id : {1u, 2u, 0x01020304u}) {
        SCOPED_TRACE(id);
        int* const* slot = provider.getTable().findSlot(id);
        // A null result would mean that the page is gone, while a null inside the slot means that
        // it was emptied; the two checks tell these apart.
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(*slot, nullptr);
    }
    // The free list is empty, so this 1 comes from the counter starting again, not from the
    // earlier removal.
    EXPECT_EQ(provider.add(&values[2]), 1u);
}

} // namespace
} // namespace Halvo::Common
