/*
 * Exercises the property calls of the interface in bulk: several threads write and read back their
 * own entities in one session, and one batch call lists the properties of many entities. Both
 * tests run inside withSceneSession and compare results with values built from loop indices, so a
 * mixed-up entity or slot shows as a mismatch. The worker threads count mismatches in an atomic,
 * and the test checks it once they are joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "interface/SceneInterfaceSupport.h"

namespace Halvo::Testing {
namespace {

using CoreI::CoreInterface;
using CoreI::List;
using CoreI::PropertyInfo;
using CoreI::PropertyType;

// The bodies take no entity lock: threads working on different entities of one session run at once,
// each reading back exactly what it wrote.
TEST(PropertyMethodsConcurrencyTest, ThreadsSetAndReadPropertiesOfDifferentEntities)
{
    withSceneSession([](CoreInterface& core) {
        constexpr int kThreads = 6;
        constexpr int kRounds = 20;
        std::vector<unsigned> nodes;
        for (int t = 0; t < kThreads; ++t)
            nodes.push_back(core.createEntity(Node::kType));
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                CoreInterface mine = core; // the calls bind this thread to the session
                const unsigned node = nodes[t];
                mine.addCustomProperty(node, "Mark", "", PropertyType::STRING);
                for (int round = 0; round < kRounds; ++round) {
                    // The embedded quote sends each value through escaping and unescaping. Thread
                    // 2 in round 5 writes n2"5, a text no other thread writes.
                    const std::string name = "n" + std::to_string(t) + "\"" + std::to_string(round);
                    mine.setProperty(node, "Name", name.c_str());
                    mine.setProperty(node, "Mark", name.c_str());
                    // Seven is the six properties a new node lists plus the custom Mark.
                    if (std::string(mine.getProperty(node, "Name").c_str()) != name ||
                        std::string(mine.getProperty(node, "Mark").c_str()) != name ||
                        mine.listProperties(node).count != 7u)
                        ++mismatches;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(mismatches.load(), 0);
    });
}

TEST(PropertyMethodsConcurrencyTest, BatchListingFillsEverySlotFromThePool)
{
    withSceneSession([](CoreInterface& core) {
        std::vector<unsigned> ids;
        for (int i = 0; i < 64; ++i) {
            const unsigned id = core.createEntity(i % 2 == 0 ? Node::kType : Group::kType);
            core.setProperty(id, "Count", std::to_string(i).c_str());
            ids.push_back(id);
        }
        // An id that no entity has still takes a slot, so the batch holds 65 lists and the last
        // one is empty.
        ids.push_back(999999u);
        const List<List<PropertyInfo>> batch = core.listPropertiesBatch(listOf(ids));
        ASSERT_EQ(batch.count, ids.size());
        // The bound leaves out that last slot: i runs from 0 to 63.
        for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(batch.data[i].count, 6u);
            EXPECT_EQ(std::string(batch.data[i].data[2].name.c_str()), "Count");
            EXPECT_EQ(std::string(batch.data[i].data[2].value.c_str()), std::to_string(i));
            EXPECT_EQ(batch.data[i].data[0].delegatedOwnerEntity, ids[i]);
        }
        EXPECT_EQ(batch.data[ids.size() - 1].count, 0u);
    });
}

} // namespace
} // namespace Halvo::Testing
