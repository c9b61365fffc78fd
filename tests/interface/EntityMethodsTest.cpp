/*
 * Checks how CoreInterface creates, deletes, clones, lists and counts entities. Each test runs its
 * body through withSceneSession, which hands it the interface object, and turns returned lists
 * into vectors with vectorOf or pairsOf so that they can be compared whole. Calls that must fail
 * run inside interfaceMessageOf, which gives back the message text. The expected lists are exact,
 * so the tests rely on a session that starts without entities and on ids being listed in creation
 * order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "interface/SceneInterfaceSupport.h"

namespace Halvo::Testing {
namespace {

using CoreI::CoreInterface;
using CoreI::List;

// Turns each inner list into a vector. The null check on data comes first because a List can keep
// a count above zero after its array is gone; such a list gives an empty result here.
std::vector<std::vector<int>> pairsOf(const List<List<int>>& stats)
{
    std::vector<std::vector<int>> pairs;
    for (std::uint64_t i = 0; stats.data != nullptr && i < stats.count; ++i)
        pairs.push_back(vectorOf(stats.data[i]));
    return pairs;
}

TEST(EntityMethodsTest, CreatedEntitiesReportTheirTypeAndAnUnknownTypeCreatesNothing)
{
    withSceneSession([](CoreInterface& core) {
        struct Case
        {
            unsigned type;
            std::string typeName;
        } cases[] = {{Node::kType, "Node"}, {Group::kType, "Group"}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.typeName);
            const unsigned id = core.createEntity(c.type);
            EXPECT_NE(id, 0u);
            EXPECT_TRUE(core.entityExists(id));
            EXPECT_EQ(core.getEntityType(id), c.type);
            EXPECT_EQ(std::string(core.getEntityTypeString(id).c_str()), c.typeName);
        }
        // Taken before the refused call, so that a creation which raised but still registered
        // something would show up as an extra id.
        const std::vector<unsigned> before = vectorOf(core.getAllEntities());
        EXPECT_EQ(interfaceMessageOf([&] { core.createEntity(4); }), "Invalid entity");
        EXPECT_EQ(vectorOf(core.getAllEntities()), before);
    });
}

TEST(EntityMethodsTest, MethodsTakingOneEntityRaiseInvalidEntityForAnUnknownId)
{
    withSceneSession([](CoreInterface& core) {
        // This id was valid once, so the loop covers three ways of being unknown: zero, a deleted
        // entity and a number this test did not create.
        const unsigned gone = core.createEntity(Node::kType);
        core.deleteEntities(listOf<unsigned>({gone}));
        for (const unsigned id : {0u, gone, 987654u}) {
            SCOPED_TRACE(id);
            EXPECT_FALSE(core.entityExists(id));
            EXPECT_EQ(interfaceMessageOf([&] { core.getEntityType(id); }), "Invalid entity");
            EXPECT_EQ(interfaceMessageOf([&] { core.getEntityTypeString(id); }), "Invalid entity");
            EXPECT_EQ(interfaceMessageOf([&] { core.cloneEntity(id); }), "Invalid entity");
        }
    });
}

TEST(EntityMethodsTest, CloneGivesANewEntityOfTheSameTypeAndContent)
{
    withSceneSession([](CoreInterface& core) {
        const unsigned original = core.createEntity(Group::kType);
        // Set before the clone is made: the name can only reach the copy by being copied from the
        // original.
        core.setProperty(original, "Name", "first");
        const unsigned copy = core.cloneEntity(original);
        EXPECT_NE(copy, 0u);
        EXPECT_NE(copy, original);
        EXPECT_EQ(core.getEntityType(copy), Group::kType);
        EXPECT_EQ(std::string(core.getProperty(copy, "Name").c_str()), "first");
    });
}

TEST(EntityMethodsTest, DeleteEntitiesSkipsUnknownIdsAndRepeatedOnes)
{
    withSceneSession([](CoreInterface& core) {
        const unsigned doomed = core.createEntity(Node::kType);
        const unsigned kept = core.createEntity(Node::kType);
        // The list holds a live id, an unknown one and the live one again. The call must get past
        // both useless entries without raising, and must leave the second entity alone.
        core.deleteEntities(listOf<unsigned>({doomed, 424242u, doomed}));
        EXPECT_FALSE(core.entityExists(doomed));
        EXPECT_EQ(vectorOf(core.getAllEntities()), std::vector<unsigned>({kept}));
        // A default List has null data and a count of 0, so this is the empty input: nothing is
        // deleted and nothing is raised.
        core.deleteEntities(List<unsigned>());
        EXPECT_EQ(vectorOf(core.getAllEntities()), std::vector<unsigned>({kept}));
    });
}

TEST(EntityMethodsTest, EntitiesCreatedUnderTheRegistrationLockAreHiddenButFound)
{
    withSceneSession([](CoreInterface& core) {
        const unsigned node = core.createEntity(Node::kType);
        const unsigned group = core.createEntity(Group::kType);
        // Only the group created between lock and unlock is hidden. The node created afterwards
        // shows that unlocking makes new entities public again.
        core.lockEntityRegistration();
        const unsigned hidden = core.createEntity(Group::kType);
        core.unlockEntityRegistration();
        const unsigned later = core.createEntity(Node::kType);

        EXPECT_EQ(vectorOf(core.getAllEntities()), std::vector<unsigned>({node, group, later}));
        // Asking for Node also returns the groups, while asking for Group leaves the nodes out.
        // With includeUnsubscribed the hidden group appears at its place in creation order,
        // between group and later. A type without entities, such as 4001, gives an empty list and
        // no error. The statistics further down count exact types instead: two nodes (node and
        // later) and one group.
        struct Case
        {
            unsigned type;
            bool includeUnsubscribed;
            std::vector<unsigned> ids;
        } cases[] = {
            {Node::kType, false, {node, group, later}},
            {Node::kType, true, {node, group, hidden, later}},
            {Group::kType, false, {group}},
            {Group::kType, true, {group, hidden}},
            {4001, true, {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.type) + (c.includeUnsubscribed ? " with hidden" : ""));
            EXPECT_EQ(vectorOf(core.getEntitiesByType(c.type, c.includeUnsubscribed)), c.ids);
        }
        EXPECT_TRUE(core.entityExists(hidden));
        EXPECT_EQ(core.getEntityType(hidden), Group::kType);
        // Only public entities are counted.
        EXPECT_EQ(pairsOf(core.getTypeStats()),
                  (std::vector<std::vector<int>>{{int(Node::kType), 2}, {int(Group::kType), 1}}));
    });
}

TEST(EntityMethodsTest, TypeStatsOfAnEmptySessionIsEmpty)
{
    // No rows at all are expected, not rows with a count of zero.
    withSceneSession([](CoreInterface& core) { EXPECT_TRUE(pairsOf(core.getTypeStats()).empty()); });
}

} // namespace
} // namespace Halvo::Testing
