/*
 * Four threads change the Count of one owner each while two more keep adding and removing
 * listeners on those same owners. The steady listeners must still hear each change exactly once.
 * The threads wait on a gate so that they overlap, and the totals are read after all of them are
 * joined.
 */
#include "core/property/PropertiesOwner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/Session.h"
#include "common/ThreadTestSupport.h"
#include "core/TestOwners.h"

namespace Halvo::Core {
namespace {

using Testing::RecordingOwner;

// The counter is atomic because a passing listener is registered on all four owners and can be
// called from several changer threads at once.
class CountingListener : public PropertyListener
{
public:
    void propertyChanged(PropertiesOwner*, const std::string&) override { heard.fetch_add(1); }
    std::atomic<int> heard{0};
};

TEST(PropertiesOwnerConcurrencyTest, ListenersComeAndGoWhileOwnersChange)
{
    constexpr int kChangers = 4;
    constexpr int kChanges = 300;
    Common::Session* const session = Common::SessionManager::currentSession();
    // Both vectors get their full size here, because listeners are registered by address and
    // growing a vector would move its elements.
    std::vector<RecordingOwner> owners(kChangers);
    std::vector<CountingListener> steady(kChangers);
    for (int i = 0; i < kChangers; ++i)
        addPropertyListener(&owners[i], &steady[i]);

    Testing::Gate start;
    std::atomic<bool> changing{true};
    std::vector<std::thread> threads;
    for (int i = 0; i < kChangers; ++i) {
        threads.emplace_back([&, i] {
            Common::bindSession(session); // the tools of the test's session
            HVO_REQUIRE(start.wait());
            const PropertyContainer count = owners[i].findProperty("Count");
            // Consecutive values differ, since setting an equal value is not a change and would
            // not be heard.
            for (int change = 1; change <= kChanges; ++change)
                count.setValue(std::to_string(change));
        });
    }
    // Others register and remove listeners on the same owners meanwhile.
    std::vector<CountingListener> passing(2);
    for (int j = 0; j < 2; ++j) {
        threads.emplace_back([&, j] {
            HVO_REQUIRE(start.wait());
            while (changing.load()) {
                for (RecordingOwner& owner : owners)
                    addPropertyListener(&owner, &passing[j]);
                // Each thread removes only its own listener, so the removal must succeed whatever
                // the other thread does to the same owner.
                for (RecordingOwner& owner : owners)
                    EXPECT_TRUE(removePropertyListener(&owner, &passing[j]));
            }
        });
    }
    start.open();
    for (int i = 0; i < kChangers; ++i)
        threads[i].join();
    // Cleared only once the changers are joined, so that listeners come and go for as long as
    // changes are being made.
    changing.store(false);
    for (std::size_t t = kChangers; t < threads.size(); ++t)
        threads[t].join();

    for (int i = 0; i < kChangers; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steady[i].heard.load(), kChanges);
        EXPECT_EQ(owners[i].count.value, kChanges);
        EXPECT_TRUE(removePropertyListener(&owners[i], &steady[i]));
    }
}

} // namespace
} // namespace Halvo::Core
