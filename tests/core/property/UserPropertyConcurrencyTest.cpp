/*
 * Runs three writers and one reader against the user properties of a single node. Each writer adds
 * properties, gives them their own name as value and removes every second one, while the reader
 * keeps listing until the writers are done. After all threads are joined, the main thread checks
 * what is left and how often the node was told of a change to its list.
 */
#include "core/property/UserProperty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/Session.h"
#include "common/ThreadTestSupport.h"
#include "support/FreshSession.h"
#include "support/SceneEntities.h"

namespace Halvo::Testing {
namespace {

TEST(UserPropertyConcurrencyTest, ThreadsAddFindAndRemoveOnOneNodeWhileOthersList)
{
    constexpr int kWriters = 3;
    constexpr int kPerWriter = 200;
    runInFreshSession([] {
        Common::Session* const session = Common::SessionManager::currentSession();
        Node* node = Node::create();
        // One place for each writer and one for the reader; the main thread only joins.
        StartGate start(kWriters + 1);
        std::atomic<int> writing{kWriters};
        std::vector<std::thread> threads;
        for (int w = 0; w < kWriters; ++w) {
            threads.emplace_back([&, w] {
                // A thread that binds no session gets its own, so each one must join the session
                // the node was created in first.
                Common::bindSession(session);
                HVO_REQUIRE(start.arriveAndWait());
                for (int k = 0; k < kPerWriter; ++k) {
                    // The writer's number keeps the names apart, so no thread removes or reuses a
                    // property of another.
                    const std::string name = "W" + std::to_string(w) + "-" + std::to_string(k);
                    node->userProperties.addUserProperty(name, kStringCode, true, true).setValue(name, false);
                    EXPECT_EQ(node->findProperty(name).getValue(), name);
                    // Every other one goes again, removed by its writer.
                    if (k % 2)
                        node->userProperties.removeUserProperty(name);
                }
                writing.fetch_sub(1);
            });
        }
        // A reader lists meanwhile: every listed property is whole.
        threads.emplace_back([&] {
            Common::bindSession(session);
            HVO_REQUIRE(start.arriveAndWait());
            while (writing.load() > 0) {
                std::vector<Core::PropertyContainer> listed;
                node->userProperties.listUserProperties(listed);
                // Only the name is checked here, because a writer sets the value in a second step
                // and the reader may list the property in between.
                for (const Core::PropertyContainer& property : listed)
                    EXPECT_EQ(property.getName().substr(0, 1), "W");
            }
        });
        for (std::thread& thread : threads)
            thread.join();

        std::vector<Core::PropertyContainer> listed;
        node->userProperties.listUserProperties(listed);
        std::set<std::string> names;
        for (const Core::PropertyContainer& property : listed) {
            EXPECT_EQ(property.getValue(), property.getName());
            names.insert(property.getName());
        }
        // The even k remain: 3 * 200 / 2 = 300.
        EXPECT_EQ(listed.size(), std::size_t(kWriters * kPerWriter / 2));
        EXPECT_EQ(names.size(), listed.size());
        // Each addition and each removal counts once: 3 * (200 + 100) = 900. Setting the values
        // adds nothing.
        EXPECT_EQ(node->hooks.propertyListChanged.load(), kWriters * (kPerWriter + kPerWriter / 2));
        node->destroy(Core::kDeleteFlags);
    });
}

} // namespace
} // namespace Halvo::Testing
