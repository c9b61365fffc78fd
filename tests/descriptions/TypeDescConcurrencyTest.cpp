/*
 * Runs several threads over one set of type descriptions, mixing walks that succeed with walks
 * that end in a cycle exception. The types are built before the threads start and are not changed
 * while they run. Workers only count wrong results in an atomic, and the test asserts on the total
 * after the join.
 */
#include "descriptions/TypeDesc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/Exception.h"
#include "descriptions/DescriptionFixture.h"

namespace Halvo::Core {
namespace {

using Testing::addType;
using Testing::field;

// Readers share finished descriptions without a lock; the walks' cycle bookkeeping must stay per
// thread, or one reader's walk would be taken for another's cycle.
TEST(TypeDescConcurrencyTest, ReadersWalkTheSameTypesIndependently)
{
    Testing::DescriptionFixture fixture;
    auto& geom = *fixture.geom;
    auto tree = addType<StructTypeDesc>(geom, "Tree");
    tree->addField(field("value", "Float"));
    tree->addField(field("children", "Forest"));
    addType<ListTypeDesc>(geom, "Forest", "Tree");
    addType<AliasTypeDesc>(geom, "LoopA", "LoopB");
    addType<AliasTypeDesc>(geom, "LoopB", "LoopA");

    const std::string treeValue = "geom.Tree(1, [geom.Tree(2, [geom.Tree(3)]), geom.Tree(4)])";
    // Each list is written as its length followed by its items by index: the outer one has 2
    // items, and Tree(3) has no second argument because the input left that field out.
    const std::string expected =
        "Tree(1, Forest(2).set(0, Tree(2, Forest(1).set(0, Tree(3)))).set(1, Tree(4)))";
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::atomic<int> wrong{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Start barrier: each thread reports in and waits until all 4 are there, so that their
            // rounds overlap.
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
                std::this_thread::yield();
            }
            for (int round = 0; round < kRounds; ++round) {
                try {
                    if (tree->getCppValue(treeValue, geom, false) != expected ||
                        !tree->isAnalyticsEnabled(geom) ||
                        fixture.type("Span")->getCppTypeName(geom, false) != "CoreI::Float") {
                        wrong.fetch_add(1);
                    }
                } catch (const Exception&) {
                    // An exception leaving a thread function would end the whole process, so it is
                    // counted instead.
                    wrong.fetch_add(1);
                }
                // Thread 0 walks the loop in rounds 0, 3, 6 and thread 1 in rounds 2, 5, 8, so
                // failing walks run beside sound ones.
                if ((round + t) % 3 == 0) {
                    try {
                        fixture.type("LoopA")->resolve(geom);
                        wrong.fetch_add(1);
                    } catch (const ExceptionCore&) {
                    }
                }
            }
        });
    }
    // The threads use locals of this test by reference and must end before those are destroyed.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace Halvo::Core
