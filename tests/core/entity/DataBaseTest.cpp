/*
 * Exercises the entity registry of a session on one calling thread: registering, listing, looking
 * up, removing, storing under a given id, and the two ways of destroying. Apart from the table of
 * chunk plans, the tests run in a fresh session, so ids start at 1 and expected ids can be written
 * as constants. The entities are KeptNode objects owned by the test, which can still be asked
 * after a destroy how often it happened and with which flags. Where a hook is set through
 * onDestroy, it acts in the middle of the registry's own destroy loop, to throw, to destroy
 * another entity or to register a new one.
 */
#include "core/entity/DataBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "HalvoCore/interface/EntityType.h"
#include "common/Exception.h"
#include "common/LogCapture.h"
#include "common/io/Process.h"
#include "common/os/SystemInfo.h"
#include "core/session/HalvoCore.h"
#include "support/ErrorText.h"
#include "support/FreshSession.h"
#include "support/KeptNode.h"
#include "support/RecordingModule.h"
#include "support/SessionJournal.h"

namespace Halvo::Core {
namespace {

using Testing::CurrentConsole;
using Testing::flagsText;
using Testing::KeptNode;
using Testing::RecordingConsole;
using Testing::RecordingModule;
using Testing::runInFreshSession;
using Testing::SessionJournal;

// The ids of a list of entities.
std::vector<std::uint32_t> idsOf(const std::vector<Entity*>& entities)
{
    std::vector<std::uint32_t> ids;
    for (const Entity* entity : entities)
        ids.push_back(entity->getId());
    return ids;
}

// The size test has to come first: with a text shorter than the ending, the unsigned subtraction
// would wrap and compare would throw std::out_of_range.
bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Builds the expected plan for long rows: inclusive ranges from id 1, the last one cut off at
// count. For 1000 and 125 it gives {1, 125}, {126, 250} up to {876, 1000}, eight chunks. Both
// count and count plus size must stay within 32 bits, or first would wrap, so the UINT32_MAX row
// is written out by hand.
std::vector<DestroyChunk> evenChunks(std::uint32_t count, std::uint32_t size)
{
    std::vector<DestroyChunk> chunks;
    for (std::uint32_t first = 1; first <= count; first += size)
        chunks.push_back({first, std::min(first + size - 1, count)});
    return chunks;
}

TEST(DataBaseTest, DestroyChunkPlans)
{
    struct Case
    {
        std::uint32_t count;
        std::uint32_t processors;
        std::vector<DestroyChunk> chunks;
    };
    // The rows fit a chunk size of count / processors rounded down, but at least 16. 40 on 8 would
    // give 5, so 16 is used and the last chunk holds the remaining 8. 1001 on 8 gives 125, and the
    // id left over becomes a ninth chunk of its own. 17 on 1 stays whole, while 17 on 2 falls back
    // to 16 and leaves {17, 17}.
    const Case cases[] = {
        {0, 8, {}},
        {1, 8, {{1, 1}}},
        {40, 8, {{1, 16}, {17, 32}, {33, 40}}},
        {1000, 8, evenChunks(1000, 125)},
        {1001, 8, {{1, 125}, {126, 250}, {251, 375}, {376, 500}, {501, 625}, {626, 750}, {751, 875},
                   {876, 1000}, {1001, 1001}}},
        {16, 1, {{1, 16}}},
        {17, 1, {{1, 17}}},
        {17, 2, {{1, 16}, {17, 17}}},
        // No processor count is read as one processor.
        {100, 0, {{1, 100}}},
        // The last ids of the table, without wrapping past them.
        {UINT32_MAX, 1, {{1, UINT32_MAX}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " on " + std::to_string(c.processors));
        const std::vector<DestroyChunk> chunks = planDestroyChunks(c.count, c.processors);
        // Fatal on purpose: the loop below indexes both lists by the same i and would read past
        // the end of the shorter one.
        ASSERT_EQ(chunks.size(), c.chunks.size());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].first, c.chunks[i].first) << i;
            EXPECT_EQ(chunks[i].last, c.chunks[i].last) << i;
        }
    }
}

TEST(DataBaseTest, RegistrationIsPublicUnlessHiddenOrLockedOnTheThread)
{
    struct Case
    {
        const char* name;
        bool hidden;
        int locks; // lockEntityRegistration calls, or unmatched unlocks when negative
        bool isPublic;
    };
    const Case cases[] = {
        {"plain", false, 0, true},       {"hidden", true, 0, false},
        {"locked", false, 1, false},     {"locked twice", false, 2, false},
        {"hidden and locked", true, 1, false},
        // An unlock without its lock leaves the count below 0, which hides as well.
        {"unbalanced unlock", false, -1, false},
    };
    runInFreshSession([&] {
        HalvoCore* core = HalvoCore::get();
        DataBase& dataBase = core->getDataBase();
        // A deque keeps its elements in place when it grows at the end. The registry holds
        // pointers to these entities, which a growing vector would leave dangling.
        std::deque<KeptNode> entities;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The rows share one session, and the first one leaves it modified. The hidden row
            // expects an unmodified session right after it, so every row has to begin with the
            // mark cleared.
            core->setCurrentFile("");
            // At most one of the two loops runs, depending on the sign of locks. For -1 the first
            // is skipped and the second unlocks once; after the registration the mirrored pair
            // locks once, which brings the thread's count back to 0.
            for (int i = 0; i < c.locks; ++i)
                lockEntityRegistration();
            for (int i = 0; i > c.locks; --i)
                unlockEntityRegistration();
            KeptNode& entity = entities.emplace_back();
            const std::uint32_t id = dataBase.registerEntity(&entity, c.hidden);
            entity.setId(id);
            // The count is balanced before anything is checked. An entity registered under a lock
            // is still expected to be hidden afterwards, so its visibility is settled at
            // registration and not when it is asked for.
            for (int i = 0; i < c.locks; ++i)
                unlockEntityRegistration();
            for (int i = 0; i > c.locks; --i)
                lockEntityRegistration();

            // Hidden and public entities draw from the same sequence of ids: each row registers
            // one entity, so the id equals the number registered so far.
            EXPECT_EQ(id, entities.size());
            EXPECT_EQ(dataBase.findEntity(id), &entity);
            EXPECT_EQ(findEntityById(id), &entity);
            EXPECT_EQ(dataBase.isPublic(&entity), c.isPublic);
            // Only the session's content marks it modified.
            EXPECT_EQ(core->isModified(), c.isPublic);
            const std::vector<Entity*> listed = dataBase.getAllEntities(false);
            EXPECT_EQ(std::find(listed.begin(), listed.end(), &entity) != listed.end(), c.isPublic);
        }
        // Balanced again: the next registration is public.
        KeptNode& last = entities.emplace_back();
        last.enter();
        EXPECT_TRUE(dataBase.isPublic(&last));
    });
}

TEST(DataBaseTest, ListingsFollowIdsAndFilters)
{
    runInFreshSession([] {
        DataBase& dataBase = HalvoCore::get()->getDataBase();
        // The digit in each name is the id the entity gets, which holds only while the enter calls
        // below keep this order.
        KeptNode node1(KeptNode::kNode), group2(KeptNode::kGroup), hiddenNode3(KeptNode::kNode),
            removed4(KeptNode::kNode), group5(KeptNode::kGroup), hiddenGroup6(KeptNode::kGroup);
        node1.enter();
        group2.enter();
        hiddenNode3.enter(true);
        removed4.enter();
        group5.enter();
        hiddenGroup6.enter(true);
        // Leaves a gap at 4 in the middle of the ids, which the listings have to step over.
        dataBase.removeEntity(removed4.getId());

        struct Case
        {
            const char* name;
            std::vector<std::uint32_t> listed;
            std::vector<std::uint32_t> ids;
        };
        // The listings are taken while the table is built, so a failing row can't affect a later
        // one. Of ids 1 to 6, 4 is removed and 3 and 6 are hidden: that leaves 1, 2, 5 for the
        // public listings and adds 3 and 6 for the full ones.
        const Case cases[] = {
            {"all public", idsOf(dataBase.getAllEntities(false)), {1, 2, 5}},
            {"all", idsOf(dataBase.getAllEntities(true)), {1, 2, 3, 5, 6}},
            {"all public ids", dataBase.getAllEntityIds(false), {1, 2, 5}},
            {"all ids", dataBase.getAllEntityIds(true), {1, 2, 3, 5, 6}},
            // A group is a node.
            {"public nodes", dataBase.getEntityIdsByType(KeptNode::kNode, false), {1, 2, 5}},
            {"nodes", dataBase.getEntityIdsByType(KeptNode::kNode, true), {1, 2, 3, 5, 6}},
            {"public groups", dataBase.getEntityIdsByType(KeptNode::kGroup, false), {2, 5}},
            {"groups", dataBase.getEntityIdsByType(KeptNode::kGroup, true), {2, 5, 6}},
            {"base type", dataBase.getEntityIdsByType(CoreI::EntityEntityType, false), {1, 2, 5}},
            {"unknown type", dataBase.getEntityIdsByType(99, true), {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.listed, c.ids);
        }
        const std::vector<std::uint32_t> byType = dataBase.getEntityIdsByType(KeptNode::kGroup, true);
        // The returned list carries no spare room, even though the number of matches is known only
        // after the types have been looked at.
        EXPECT_EQ(byType.capacity(), byType.size());

        const std::map<std::uint32_t, std::uint32_t> stats = dataBase.getTypeStats();
        // The counts go by exact type and cover public entities only. node1 is the one public
        // plain node; group2 and group5 count as groups and not as nodes too, unlike in
        // getEntityIdsByType, where kNode also finds the groups.
        const std::map<std::uint32_t, std::uint32_t> expected{{KeptNode::kNode, 1}, {KeptNode::kGroup, 2}};
        EXPECT_EQ(stats, expected);
    });
}

TEST(DataBaseTest, LookUpsOfFreeIdsFindNothingAndMakeNoPage)
{
    runInFreshSession([] {
        DataBase& dataBase = HalvoCore::get()->getDataBase();
        KeptNode entity, unregistered;
        entity.enter();
        // Gives the entity an id without registering it, so isPublic is asked about an id that the
        // registry has no entry for.
        unregistered.setId(0x12345678);
        // Covers 0, which is no valid id, the first free id after the one in use, an id far from
        // any used one, and the largest id.
        for (std::uint32_t id : {0u, 2u, 0x12345678u, UINT32_MAX}) {
            SCOPED_TRACE(id);
            EXPECT_EQ(findEntityById(id), nullptr);
        }
        EXPECT_FALSE(dataBase.isPublic(&unregistered));
        // Checked after the look-ups above, so a null slot shows that searching for these ids did
        // not create their pages.
        EXPECT_EQ(dataBase.getProvider().getTable().findSlot(0x12345678), nullptr);
        EXPECT_EQ(dataBase.getProvider().getTable().findSlot(UINT32_MAX), nullptr);
    });
}

TEST(DataBaseTest, RemovedIdsAreReusedOnlyWhileAvailableUpdateIsOn)
{
    struct Case
    {
        bool availableUpdate;
        std::uint32_t nextId;
    };
    // Three entities take ids 1 to 3 and the second is removed. With the update on, its id goes
    // back to the free ids and the next entity gets 2. With it off, the removal leaves no free id
    // behind and the next entity gets 4.
    for (const Case c : {Case{true, 2}, Case{false, 4}}) {
        SCOPED_TRACE(c.availableUpdate);
        runInFreshSession([&] {
            DataBase& dataBase = HalvoCore::get()->getDataBase();
            KeptNode a, b, c3, next;
            a.enter();
            b.enter();
            c3.enter();
            dataBase.setAvailableUpdate(c.availableUpdate);
            dataBase.removeEntity(b.getId());
            // Switched back on before the next registration, so the two rows differ only in how
            // the removal ran.
            dataBase.setAvailableUpdate(true);
            EXPECT_EQ(findEntityById(2), nullptr);
            EXPECT_EQ(next.enter().getId(), c.nextId);
        });
    }
}

TEST(DataBaseTest, SetEntityOnlyWhileAvailableUpdateIsOff)
{
    runInFreshSession([] {
        DataBase& dataBase = HalvoCore::get()->getDataBase();
        KeptNode stored, next;
        stored.setId(500);
        // The refusal must come before any change: afterwards id 500 is still unknown and the
        // counter still 0.
        EXPECT_EQ(Halvo::Testing::messageOf([&] { dataBase.setEntity(&stored); }),
                  "IndexProvider::set is forbidden if AvailableUpdate is enabled");
        EXPECT_EQ(findEntityById(500), nullptr);
        EXPECT_EQ(dataBase.getProvider().getCounter(), 0u);

        // Switches the update off and returns the former state, which is handed back to
        // restoreAvailableUpdate once the entities are stored.
        const bool former = dataBase.getProvider().takeAvailableUpdate();
        dataBase.setEntity(&stored);
        EXPECT_EQ(findEntityById(500), &stored);
        EXPECT_TRUE(dataBase.isPublic(&stored));
        // The counter follows the highest id in use, not the number of entities: one entity stored
        // at 500 moves it from 0 to 500.
        EXPECT_EQ(dataBase.getProvider().getCounter(), 500u);
        KeptNode withoutId;
        EXPECT_EQ(Halvo::Testing::messageOf([&] { dataBase.setEntity(&withoutId); }), "invalid identifier 0");
        dataBase.getProvider().restoreAvailableUpdate(former);

        // Storing at 500 jumped over the lower ids without noting them as free. The rebuild finds
        // those with no entity up to the counter, here 1 to 499.
        dataBase.getProvider().rebuildFreeIds();
        const std::vector<std::uint32_t> freeIds = dataBase.getProvider().getFreeIds();
        ASSERT_EQ(freeIds.size(), 499u);
        EXPECT_EQ(freeIds.front(), 1u);
        EXPECT_EQ(freeIds.back(), 499u);
        // A registration takes its id from the end of the free ids, so 499 is handed out before 1.
        EXPECT_EQ(next.enter().getId(), 499u);
    });
}

TEST(DataBaseTest, SetEntityNeverTakesAnotherEntitysId)
{
    runInFreshSession([] {
        DataBase& dataBase = HalvoCore::get()->getDataBase();
        KeptNode first, second;
        first.setId(9);
        second.setId(9);
        // Stays off for all the setEntity calls below, since each of them would be refused
        // otherwise.
        dataBase.setAvailableUpdate(false);
        dataBase.setEntity(&first);
        // Overwriting the entry would leave the first entity alive with an id that leads to
        // another one, so the second is refused and the entry keeps the first.
        EXPECT_EQ(Halvo::Testing::messageOf([&] { dataBase.setEntity(&second); }),
                  "entity identifier 9 is already in use");
        EXPECT_EQ(findEntityById(9), &first);
        dataBase.setEntity(&first); // the same entity again changes nothing
        EXPECT_EQ(findEntityById(9), &first);
        // A free slot, a removed entity's included, is taken.
        dataBase.removeEntity(9);
        dataBase.setEntity(&second);
        EXPECT_EQ(findEntityById(9), &second);
        dataBase.setAvailableUpdate(true);
    });
}

TEST(DataBaseTest, SetEntityNeitherRecordsNorMarksModified)
{
    runInFreshSession([] {
        HalvoCore* core = HalvoCore::get();
        DataBase& dataBase = core->getDataBase();
        KeptNode stored;
        stored.setId(7);
        dataBase.setAvailableUpdate(false);
        dataBase.setEntity(&stored);
        dataBase.setAvailableUpdate(true);
        // The stored entity is public, and registerEntity would have marked the session modified
        // for it. setEntity must not, although it enters the same kind of entry.
        EXPECT_FALSE(core->isModified());
    });
}

TEST(DataBaseTest, DeleteEntitiesShowsModulesTheGroupsFirstAndDestroysEachOnce)
{
    runInFreshSession([] {
        DataBase& dataBase = HalvoCore::get()->getDataBase();
        RecordingModule module("Watcher");
        module.load();
        KeptNode a(KeptNode::kNode), b(KeptNode::kGroup), c(KeptNode::kNode), kept(KeptNode::kNode);
        for (KeptNode* entity : {&a, &b, &c, &kept})
            entity->enter();
        // Drops whatever loading the module and entering the entities wrote, so the journal holds
        // only what deleteEntities causes.
        SessionJournal::current().clear();

        // The list holds ids 3, 1, 2 and 1 again. The module is told the ids sorted within each
        // type, while the destroys keep the order of the list and leave out the second 1.
        dataBase.deleteEntities({&c, &a, &b, &a});
        module.unload();

        // The module sees every entity once, by type, before the first one goes.
        const std::vector<std::string> journal{"beforeDeleteEntities Watcher 12000:1,3 12001:2",
                                               "destroy 3 (1,1,1)", "destroy 1 (1,1,1)", "destroy 2 (1,1,1)"};
        EXPECT_EQ(SessionJournal::current().lines(), journal);
        for (KeptNode* entity : {&a, &b, &c}) {
            EXPECT_EQ(entity->destroyed(), 1);
            EXPECT_EQ(flagsText(entity->flags()), "(1,1,1)");
        }
        EXPECT_EQ(kept.destroyed(), 0);
        EXPECT_EQ(idsOf(dataBase.getAllEntities(true)), std::vector<std::uint32_t>{4});
    });
}

TEST(DataBaseTest, DeleteEntitiesSkipsEntitiesThatAnEarlierDestroyTookAlong)
{
    runInFreshSession([] {
        DataBase& dataBase = HalvoCore::get()->getDataBase();
        KeptNode parent, child;
        parent.enter();
        child.enter();
        // Destroying the parent destroys the child as well, before deleteEntities reaches the
        // child in its list. A count of 1 shows that the child was then passed over.
        parent.onDestroy = [&](KeptNode&) { child.destroy(kDeleteFlags); };
        dataBase.deleteEntities({&parent, &child});
        EXPECT_EQ(child.destroyed(), 1);
        EXPECT_TRUE(dataBase.getAllEntities(true).empty());
    });
}

// A destroy frees the entity's id at once, and another thread's registration may take it before the
// next id of the list is looked at: deleteEntities must not destroy that newcomer.
TEST(DataBaseTest, DeleteEntitiesNeverDestroysANewcomerGivenAFreedId)
{
    struct Case
    {
        const char* name;
        bool takenAlong;
    };
    const Case cases[] = {{"an entity listed twice", false}, {"an entity an earlier destroy took along", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runInFreshSession([&c] {
            DataBase& dataBase = HalvoCore::get()->getDataBase();
            KeptNode first, second, newcomer;
            first.enter();
            second.enter();
            // The entity whose id is freed while the list is still being worked on: first when it
            // is listed twice, otherwise second, which goes along with it.
            KeptNode& freed = c.takenAlong ? second : first;
            const std::uint32_t freedId = freed.getId();
            // Runs inside the destroy of first. Listed twice, id 1 is freed and taken by the
            // newcomer, and the next list entry, first again, now leads to id 1. Taken along, the
            // same happens with id 2 and second. A check that only asks whether the id is in use
            // would then destroy the newcomer.
            first.onDestroy = [&](KeptNode&) {
                if (c.takenAlong)
                    second.destroy(kDeleteFlags);
                else
                    dataBase.removeEntity(first.getId());
                // As another thread's createEntity would, the newcomer gets the id just freed.
                newcomer.enter();
            };
            dataBase.deleteEntities(c.takenAlong ? std::vector<Entity*>{&first, &second}
                                                 : std::vector<Entity*>{&first, &first});
            // Without this the checks below would prove nothing: the newcomer is at risk only if
            // it really got the freed id.
            ASSERT_EQ(newcomer.getId(), freedId);
            EXPECT_EQ(newcomer.destroyed(), 0);
            EXPECT_EQ(dataBase.findEntity(freedId), &newcomer);
            EXPECT_EQ(freed.destroyed(), 1);
        });
    }
}

TEST(DataBaseTest, DeleteEntitiesStopsAtAFailedDestroy)
{
    runInFreshSession([] {
        DataBase& dataBase = HalvoCore::get()->getDataBase();
        KeptNode first, failing, last;
        first.enter();
        failing.enter();
        last.enter();
        failing.onDestroy = [](KeptNode&) { throw ExceptionCore("cannot go", "", "", 0); };
        EXPECT_EQ(Halvo::Testing::messageOf([&] { dataBase.deleteEntities({&first, &failing, &last}); }),
                  "cannot go");
        EXPECT_EQ(last.destroyed(), 0);
        // Only the entity before the failure is gone. The failing one stays registered because its
        // destroy did not complete, and the one after it was never reached; the exception goes on
        // to the caller.
        EXPECT_EQ(idsOf(dataBase.getAllEntities(true)), (std::vector<std::uint32_t>{2, 3}));
    });
}

TEST(DataBaseTest, DestroyAllOfAnEmptyRegistry)
{
    runInFreshSession([] {
        DataBase& dataBase = HalvoCore::get()->getDataBase();
        KeptNode earlier;
        earlier.enter();
        dataBase.destroyAllEntities();
        EXPECT_EQ(dataBase.getLastDestroyed().entities.load(), 1u);
        // Each destruction counts afresh.
        dataBase.destroyAllEntities();
        // The run before left a count of 1, so a counter that only added up would still show 1
        // here.
        EXPECT_EQ(dataBase.getLastDestroyed().entities.load(), 0u);
        EXPECT_EQ(dataBase.getLastDestroyed().inMainHeap.load(), 0u);
        EXPECT_EQ(dataBase.getProvider().getCounter(), 0u);
        KeptNode entity;
        EXPECT_EQ(entity.enter().getId(), 1u);
    });
}

TEST(DataBaseTest, DestroyAllDestroysEveryEntityAndRestartsTheIds)
{
    runInFreshSession([] {
        DataBase& dataBase = HalvoCore::get()->getDataBase();
        std::deque<KeptNode> entities(40);
        // Every third entity is hidden, starting with the first, since the destruction has to
        // reach hidden entities as well as public ones.
        for (std::size_t i = 0; i < entities.size(); ++i)
            entities[i].enter(i % 3 == 0);
        // Takes id 11 out beforehand, so one entity must be left alone and one free id exists that
        // the destruction has to forget.
        dataBase.removeEntity(entities[10].getId());
        // Where the deque's blocks lie depends on the allocator, so the number of entities inside
        // the main heap is counted here and not written as a constant.
        const Common::os::AddressRange mainHeap = Common::os::programBreakHeap();
        const auto inMainHeap = static_cast<std::uint64_t>(std::count_if(
            entities.begin(), entities.end(), [&](const KeptNode& entity) { return mainHeap.contains(&entity); }));

        dataBase.destroyAllEntities();

        // What a load reads to decide whether to give freed memory back: the removed entity is not
        // among them.
        EXPECT_EQ(dataBase.getLastDestroyed().entities.load(), 39u);
        // Only an upper bound: the count above includes the removed entity, which the destruction
        // never sees.
        EXPECT_LE(dataBase.getLastDestroyed().inMainHeap.load(), inMainHeap);

        for (std::size_t i = 0; i < entities.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(entities[i].destroyed(), i == 10 ? 0 : 1);
            if (i != 10) {
                // deleteEntities passes (1,1,1) for the same kind of entity; destroying the whole
                // registry passes other flags.
                EXPECT_EQ(flagsText(entities[i].flags()), "(0,0,1)");
            }
        }
        EXPECT_EQ(dataBase.getProvider().getCounter(), 0u);
        // Id 11 was free before. Had it survived, the next registration could take it instead of
        // starting again at 1.
        EXPECT_EQ(dataBase.getProvider().getFreeIdCount(), 0u);
        EXPECT_TRUE(dataBase.getAllEntities(true).empty());
        EXPECT_EQ(findEntityById(5), nullptr);
        // The pages stay for readers that walk them without a lock; their entries are empty.
        const EntityEntry* slot = dataBase.getProvider().getTable().findSlot(5);
        // Fatal because the next line reads through the pointer.
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->get().entity, nullptr);
        KeptNode next;
        EXPECT_EQ(next.enter().getId(), 1u);
    });
}

TEST(DataBaseTest, AnEntityAtTheTopIdCostsOnlyItsPages)
{
    // Ids 2 to 2^32 - 2 have no page: the destroy jobs and the free-id rebuild step over them whole.
    runInFreshSession([] {
        DataBase& dataBase = HalvoCore::get()->getDataBase();
        std::deque<KeptNode> entities(2);
        entities[0].setId(1);
        entities[1].setId(UINT32_MAX);
        // Ids chosen by hand go in through setEntity, which needs the update off.
        dataBase.setAvailableUpdate(false);
        for (KeptNode& entity : entities)
            dataBase.setEntity(&entity);
        dataBase.getProvider().rebuildFreeIds();
        dataBase.setAvailableUpdate(true);
        // The free ids are kept as runs: 2 to UINT32_MAX - 1 is a single one, where a list of
        // single ids would need over four billion entries.
        EXPECT_EQ(dataBase.getProvider().getFreeIdRuns().size(), 1u);
        EXPECT_EQ(idsOf(dataBase.getAllEntities(true)), (std::vector<std::uint32_t>{1, UINT32_MAX}));

        // Here the destruction runs with the update off, unlike in the tests above, and still has
        // to bring the counter back to 0.
        dataBase.setAvailableUpdate(false);
        dataBase.destroyAllEntities();
        dataBase.setAvailableUpdate(true);
        EXPECT_EQ(entities[0].destroyed(), 1);
        // The top id needs care in a loop over inclusive ranges: an unsigned id that goes past
        // UINT32_MAX wraps to 0, so a test for id <= last would never end the loop.
        EXPECT_EQ(entities[1].destroyed(), 1);
        EXPECT_EQ(dataBase.getProvider().getCounter(), 0u);
    });
}

TEST(DataBaseTest, DestroyAllReportsAFailedChunkAndGoesOn)
{
    struct Case
    {
        const char* name;
        std::function<void()> raise;
        std::string logged;
    };
    // One row for each kind of exception a job may throw: the program's own with its %d filled in
    // by 5, the memory failure with a fixed text, another standard one with its own text, and a
    // value that is no exception class at all.
    const Case cases[] = {
        {"internal", [] { throw ExceptionCore("entity %d refused", "", "", 0, 5); }, "entity 5 refused\n"},
        {"memory", [] { throw std::bad_alloc(); }, "Error : Not enough available memory\n"},
        {"standard", [] { throw std::runtime_error("plain text"); }, "plain text"},
        {"other", [] { throw 42; }, "unhandled exception received from a parallel job\n"},
    };
    // The same plan the destruction should follow for 40 entities, since where the failed chunk
    // ends depends on the machine. With 8 processors it is {1, 16}, so ids 6 to 16 are skipped;
    // with one processor it is {1, 40} and all from 6 on are.
    const std::vector<DestroyChunk> chunks = planDestroyChunks(40, Common::getProcessorCount());
    ASSERT_FALSE(chunks.empty());
    // Has to lie inside the first chunk but not at its end, so that there are ids left to skip.
    const std::uint32_t failingId = 5;
    const std::uint32_t chunkEnd = chunks.front().last;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runInFreshSession([&] {
            DataBase& dataBase = HalvoCore::get()->getDataBase();
            RecordingConsole console;
            // Declared after the console it refers to, so it is destroyed first, while that
            // console still exists.
            CurrentConsole current(console);
            std::deque<KeptNode> entities(40);
            for (KeptNode& entity : entities)
                entity.enter();
            // Ids start at 1 and the deque at 0, hence the subtraction.
            entities[failingId - 1].onDestroy = [&](KeptNode&) { c.raise(); };

            dataBase.destroyAllEntities();

            for (std::uint32_t id = 1; id <= 40; ++id) {
                SCOPED_TRACE(id);
                // The rest of the failed chunk is skipped; the other chunks run.
                const bool skipped = id > failingId && id <= chunkEnd;
                // The failing entity itself counts as destroyed: its destroy was begun, and the
                // hook threw from within it.
                EXPECT_EQ(entities[id - 1].destroyed(), skipped ? 0 : 1);
            }
            const std::vector<std::pair<int, std::string>> lines = console.recorded();
            // One failure gives one line, however many entities were skipped. It is fatal because
            // lines[0] is read next.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].first, 0);
            // Only the end is compared, as a line may carry other text before the message.
            EXPECT_TRUE(endsWith(lines[0].second, c.logged)) << lines[0].second;
            // The registry ends up empty even though the skipped entities were never destroyed:
            // their entries go all the same.
            EXPECT_EQ(dataBase.getProvider().getCounter(), 0u);
            EXPECT_TRUE(dataBase.getAllEntities(true).empty());
        });
    }
}

} // namespace
} // namespace Halvo::Core
