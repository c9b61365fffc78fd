/*
 * Checks that a completion made of nested step counts is kept as an exact fraction and cut to a
 * whole percent only at the end. The cases either go through chain(), which turns a list of {done,
 * total} levels into one result from the inside out, or feed a sum part by part. The last test
 * goes past the exact range, where only an approximate double is left.
 */
#include "core/parallel/Completion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace Halvo::Core {
namespace {

constexpr std::int32_t kMost = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kLeast = std::numeric_limits<std::int32_t>::min();

// A chain of progresses, innermost last: each {done, total} with the next one's completion as its part.
Completion chain(const std::vector<std::pair<std::int32_t, std::int32_t>>& levels)
{
    // Built from the innermost level outwards, because each sum needs the finished completion of
    // the level below. The innermost has no part to add, and an empty list stays none().
    Completion inner = Completion::none();
    bool first = true;
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        Completion::Sum sum(level->first, level->second);
        if (!first)
            sum.add(inner.limited());
        inner = sum.result();
        first = false;
    }
    return inner;
}

TEST(CompletionTest, PercentIsTheTruncatedExactCompletion)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::int32_t, std::int32_t>> levels;
        std::int32_t percent;
        bool exact;
    };
    // In the worked example the child's 5/10 gives (1 + 0.5) / 4 = 0.375, so 37. Four levels of
    // INT_MAX need about 124 bits and give just under 1: a double would round that to 1 and show
    // 100.
    const Case cases[] = {
        {"a third", {{1, 3}}, 33, true},
        {"the worked example", {{1, 4}, {5, 10}}, 37, true},
        {"unknown steps before a step", {{0, -1}}, 0, true},
        {"unknown steps after a step", {{-1, -1}}, 100, true},
        {"a negative count", {{-2, 4}}, -50, true},
        {"more than the total", {{8, 4}}, 200, true},
        {"no steps, none done, is complete", {{0, 0}}, 100, false},
        {"no steps, some done", {{5, 0}}, kMost, false},
        {"no steps, a negative count", {{-5, 0}}, kLeast, false},
        {"far beyond int range", {{kMost, 1}}, kMost, true},
        {"far below int range", {{kLeast, 1}}, kLeast, true},
        {"one step short at four levels of INT_MAX is 99",
         {{kMost - 1, kMost}, {kMost - 1, kMost}, {kMost - 1, kMost}, {kMost - 1, kMost}},
         99,
         true},
        {"a whole child completes its parent's last step", {{kMost - 1, kMost}, {kMost, kMost}}, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Completion completion = chain(c.levels);
        EXPECT_EQ(completion.percent(), c.percent);
        EXPECT_EQ(completion.isExact(), c.exact);
    }
}

TEST(CompletionTest, PartsOfOtherDenominatorsSumExactly)
{
    // (1 + 1/3 + 1/6) / 3 is one half exactly, and 2/3 + 1/3 of a group of one step is whole.
    Completion::Sum half(1, 3);
    half.add(Completion::steps(1, 3));
    half.add(Completion::steps(1, 6));
    EXPECT_EQ(half.result().percent(), 50);
    Completion::Sum whole(0, 1);
    whole.add(Completion::steps(2, 3));
    whole.add(Completion::steps(1, 3));
    EXPECT_EQ(whole.result().percent(), 100);
    EXPECT_EQ(whole.result().limited().percent(), 100);
}

TEST(CompletionTest, ATreeBeyond128BitsFallsBackToTheDouble)
{
    // Five factors of 31 bits need about 155. The nested parts add only about 2e-19 to 1 / kMost,
    // far below the tolerance.
    const Completion deep = chain({{1, kMost}, {1, kMost}, {1, kMost}, {1, kMost}, {1, kMost}});
    EXPECT_FALSE(deep.isExact());
    EXPECT_EQ(deep.percent(), 0);
    EXPECT_NEAR(deep.toDouble(), 1.0 / kMost, 1e-15);
    // What limits a double to [0, 1] is exact again.
    EXPECT_TRUE(Completion::approximate(2.0).limited().isExact());
    EXPECT_EQ(Completion::approximate(-1.0).limited().percent(), 0);
}

} // namespace
} // namespace Halvo::Core
