#include "core/parallel/Progress.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "HalvoCore/interface/Callbacks.h"
#include "ProgressTestSupport.h"
#include "common/thread/ThreadNumber.h"
#include "core/events/CoreEventManager.h"
#include "support/FreshSession.h"

namespace Halvo::Core {
namespace {

using Halvo::Testing::runInFreshSession;
using Testing::ProgressSession;
using Calls = std::vector<std::string>;
using Common::ThreadLock;

// Every test runs in a session of its own, so that it starts with no root and a fresh manager.

TEST(ProgressTest, ValueOfOneProgress)
{
    struct Case
    {
        const char* what;
        int totalSteps;
        std::vector<int> steps;
        double expected;
    };
    const Case cases[] = {
        {"no steps reads complete from the start", 0, {}, 1.0},
        {"unknown steps read 0 before a step", -1, {}, 0.0},
        {"unknown steps read 1 after a step", -1, {1}, 1.0},
        {"steps add up", 10, {2, 3}, 0.5},
        {"a quarter", 4, {1}, 0.25},
        {"more steps than the total read complete", 4, {3, 3}, 1.0},
        {"a negative count reads 0", 4, {-2}, 0.0},
    };
    runInFreshSession([&] {
        ProgressSession session;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Progress progress(c.totalSteps, "p");
            for (int n : c.steps)
                progress.step(n);
            EXPECT_DOUBLE_EQ(progress.value(), c.expected);
        }
    });
}

TEST(ProgressTest, RootWithChildReportsThroughTheConsoleLine)
{
    runInFreshSession([] {
        ProgressSession session;
        auto root = std::make_unique<Progress>(4, "root");
        EXPECT_EQ(session.manager().getRoot(), root.get());
        root->step(1);
        auto child = std::make_unique<Progress>(10, "child");
        EXPECT_EQ(root->getChild(), child.get());
        EXPECT_EQ(child->getParent(), root.get());
        child->step(5);  // 1/4 + (5/10)/4 = 0.375
        EXPECT_EQ(session.manager().getLastPercent(), 37);

        root->step(1);  // ignored while the child is attached
        EXPECT_EQ(root->getDoneSteps(), 1);
        EXPECT_FALSE(root->isActive());

        child.reset();  // the child's end is one step of the parent
        EXPECT_EQ(root->getChild(), nullptr);
        EXPECT_TRUE(root->isActive());
        EXPECT_EQ(root->getDoneSteps(), 2);
        root->step(2);
        root.reset();
        EXPECT_EQ(session.manager().getRoot(), nullptr);
        EXPECT_EQ(session.console.calls(),
                  (Calls{"show 0", "show 25", "show 37", "show 50", "show 100", "show -1", "end ''"}));
        EXPECT_EQ(session.progressEvents(),
                  (Calls{"ProgressStepStart(root)", "ProgressChanged(25)", "ProgressChanged(37)", "ProgressChanged(50)",
                         "ProgressChanged(100)", "ProgressChanged(-1)", "ProgressStepFinished()"}));
        EXPECT_EQ(session.manager().getLastPercent(), -1);
    });
}

TEST(ProgressTest, NextRootStartsAfresh)
{
    runInFreshSession([] {
        ProgressSession session;
        { Progress first(2, "first"); }
        Progress second(2, "second");
        EXPECT_EQ(session.manager().getRoot(), &second);
        EXPECT_EQ(session.console.calls(), (Calls{"show 0", "show -1", "end ''", "show 0"}));
        EXPECT_EQ(session.progressEvents(), (Calls{"ProgressStepStart(first)", "ProgressChanged(-1)",
                                                   "ProgressStepFinished()", "ProgressStepStart(second)"}));
    });
}

TEST(ProgressTest, RefusedChildRunsDetached)
{
    struct Case
    {
        const char* what;
        int parentSteps;
        int parentDone;
    };
    const Case cases[] = {
        {"full parent", 2, 2},
        {"parent of unknown steps", -1, 0},
        {"parent without steps", 0, 0},
    };
    runInFreshSession([&] {
        ProgressSession session;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Progress parent(c.parentSteps, "parent");
            if (c.parentDone)
                parent.step(c.parentDone);
            {
                Progress child(3, "child");
                EXPECT_EQ(child.getParent(), nullptr);
                EXPECT_EQ(parent.getChild(), nullptr);
                child.step(1);
            }
            // A refusing parent ignores its own steps from then on.
            EXPECT_FALSE(parent.isActive());
        }
    });
}

TEST(ProgressTest, GroupProgressCountsEndedChildrenAndCanPassItsTotal)
{
    runInFreshSession([] {
        ProgressSession session;
        ParallelProgress group(1, "group");
        GroupProgressScope scope(&group);
        {
            Progress block(2, "");
            EXPECT_EQ(block.getParent(), &group);
            EXPECT_EQ(group.getChildren().size(), 1u);
            block.step(1);  // (1/2)/1
            EXPECT_EQ(session.manager().getLastPercent(), 50);
            group.step(1);  // the job's own step, ignored while a block is attached
            EXPECT_EQ(group.getDoneSteps(), 0);
        }
        EXPECT_TRUE(group.getChildren().empty());
        EXPECT_TRUE(group.isActive());
        EXPECT_EQ(group.getDoneSteps(), 1);
        group.step(1);  // the job's end once no block is attached
        EXPECT_EQ(group.getDoneSteps(), 2);
        EXPECT_DOUBLE_EQ(group.value(), 1.0);
        EXPECT_EQ(session.manager().getLastPercent(), 100);
    });
}

TEST(ProgressTest, GroupChildIsFoundOnlyOnThreadsRunningTheGroup)
{
    runInFreshSession([] {
        ProgressSession session;
        Progress root(1, "root");
        ParallelProgress group(2, "group");
        EXPECT_EQ(root.getChild(), &group);
        {
            Progress outside(2, "outside");  // no group on this thread's stack
            EXPECT_EQ(outside.getParent(), nullptr);
        }
        GroupProgressScope scope(&group);
        Progress block(4, "block");
        EXPECT_EQ(block.getParent(), &group);
        EXPECT_EQ(group.getChildren(), (std::map<std::int32_t, ProgressBase*>{{Common::threadNumber(), &block}}));
        block.step(2);  // root: ((2/4)/2)/1
        EXPECT_EQ(session.manager().getLastPercent(), 25);
        {
            GroupProgressScope none(nullptr);  // a job of a group without progress
            Progress other(1, "other");
            EXPECT_EQ(other.getParent(), nullptr);
        }
    });
}

TEST(ProgressTest, NestedGroupProgressOnTheSameThreadIsFound)
{
    runInFreshSession([] {
        ProgressSession session;
        Progress root(1, "root");
        ParallelProgress outer(2, "outer");
        GroupProgressScope scope(&outer);
        Progress block(2, "block");
        // A job that makes a group of its own: the new group progress goes under the job's block.
        ParallelProgress inner(3, "inner");
        EXPECT_EQ(block.getChild(), &inner);
        {
            // Still on the outer group's job: the walk passes the outer group, the block and the inner
            // group, which answers for itself.
            Progress innermost(1, "innermost");
            EXPECT_EQ(innermost.getParent(), &inner);
        }
        {
            GroupProgressScope innerJob(&inner);
            Progress innerBlock(1, "inner block");
            EXPECT_EQ(innerBlock.getParent(), &inner);
        }
    });
}

TEST(ProgressTest, MutedThreadStartsNothingAndItsStepsReportTheRoot)
{
    runInFreshSession([] {
        ProgressSession session;
        {
            ProgressMuteGuard mute;
            Progress detached(4, "muted");
            EXPECT_EQ(session.manager().getRoot(), nullptr);
            detached.step(1);  // no root: -1, each time
            detached.step(1);
        }
        EXPECT_EQ(session.console.take(), (Calls{"show -1", "show -1"}));
        EXPECT_EQ(session.takeProgressEvents(), (Calls{"ProgressChanged(-1)", "ProgressChanged(-1)"}));

        Progress root(4, "root");
        {
            ProgressMuteGuard mute;
            Progress detached(2, "muted");
            EXPECT_EQ(detached.getParent(), nullptr);
            EXPECT_EQ(root.getChild(), nullptr);
        }
        EXPECT_TRUE(root.isActive());
        EXPECT_EQ(session.takeProgressEvents(), Calls{"ProgressStepStart(root)"});
    });
}

TEST(ProgressTest, MutedEndStillLeavesTheTree)
{
    runInFreshSession([] {
        ProgressSession session;
        auto root = std::make_unique<Progress>(4, "root");
        auto child = std::make_unique<Progress>(2, "child");
        session.console.take();
        session.takeProgressEvents();
        {
            ProgressMuteGuard mute;
            child.reset();
            EXPECT_EQ(root->getChild(), nullptr);
            EXPECT_EQ(root->getDoneSteps(), 1);
            EXPECT_TRUE(root->isActive());
            root.reset();
            EXPECT_EQ(session.manager().getRoot(), nullptr);
        }
        EXPECT_EQ(session.console.take(), Calls{});
        EXPECT_EQ(session.takeProgressEvents(), Calls{});
        Progress next(1, "next");
        EXPECT_EQ(session.manager().getRoot(), &next);
        EXPECT_EQ(session.console.take(), Calls{"show 0"});
        EXPECT_EQ(session.takeProgressEvents(), Calls{"ProgressStepStart(next)"});
    });
}

// A progress ended while a thread still holds it (a host's progression popped while another thread
// steps it): its later steps report nothing, neither with no root nor under the next root.
TEST(ProgressTest, StepsOfAnEndedProgressReportNothing)
{
    runInFreshSession([] {
        ProgressSession session;
        auto ended = std::make_unique<Progress>(4, "ended");
        ended->finish();
        session.console.take();
        session.takeProgressEvents();
        ended->step(1);
        EXPECT_EQ(session.console.take(), Calls{});
        EXPECT_EQ(session.takeProgressEvents(), Calls{});

        Progress next(4, "next");
        next.step(1);
        session.console.take();
        session.takeProgressEvents();
        ended->step(2);
        ended.reset();
        EXPECT_EQ(session.manager().getRoot(), &next);
        EXPECT_EQ(session.console.take(), Calls{});
        EXPECT_EQ(session.takeProgressEvents(), Calls{});
        next.step(1);
        EXPECT_EQ(session.takeProgressEvents(), Calls{"ProgressChanged(50)"});
    });
}

// A completion gives one percent however its sum was made: while a child is attached its part is added
// to the parent's steps; once it ended it is one step of the parent. Truncation holds otherwise.
TEST(ProgressTest, OneCompletionGivesOnePercentWhateverOrderItsSumWasMadeIn)
{
    runInFreshSession([] {
        ProgressSession session;
        // 0.3 + (0.55 + 0.05) / 20 and 0.3 + 0.6 / 20 differ in their last bit, on either side of 0.33.
        auto root = std::make_unique<Progress>(20, "R");
        root->step(6);
        auto a = std::make_unique<Progress>(20, "A");
        for (int step = 0; step < 11; ++step)
            a->step(1);
        session.console.take();
        auto b = std::make_unique<Progress>(1, "B");
        b->step(1);
        b.reset();
        a->step(1);
        a.reset();
        root.reset();
        EXPECT_EQ(session.console.take(), (Calls{"show 33", "show 35", "show -1", "end ''"}));
    });

    struct Case
    {
        const char* what;
        int totalSteps;
        // The root's steps before a child of one step is attached, stepped and ended.
        int stepsBefore;
        int expected;
    };
    const Case cases[] = {
        {"a third", 3, 0, 33},
        {"0.999 is 99", 1000, 998, 99},
        {"0.33", 100, 32, 33},
        {"0.07", 100, 6, 7},
        {"0.57, whose quotient is below it", 100, 56, 57},
        {"complete", 10, 9, 100},
        // Half a millionth of a percent below a whole percent: no rounding may lift it.
        {"1,999,999 of 2e8", 200000000, 1999998, 0},
        {"51,999,999 of 2e8", 200000000, 51999998, 25},
        {"7,999,999 of 2e8", 200000000, 7999998, 3},
        {"one step short of 1e9 is not complete", 1000000000, 999999998, 99},
        {"half of INT_MAX, below one half", std::numeric_limits<int>::max(), std::numeric_limits<int>::max() / 2 - 1,
         49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runInFreshSession([&] {
            ProgressSession session;
            auto root = std::make_unique<Progress>(c.totalSteps, "root");
            root->step(c.stepsBefore);
            auto child = std::make_unique<Progress>(1, "child");
            child->step(1);
            EXPECT_EQ(session.manager().getLastPercent(), c.expected) << "the child attached";
            child.reset();
            EXPECT_EQ(session.manager().getLastPercent(), c.expected) << "the child's end as a step";
            root.reset();
            Progress alone(c.totalSteps, "alone");
            alone.step(c.stepsBefore + 1);
            EXPECT_EQ(session.manager().getLastPercent(), c.expected) << "the steps alone";
        });
    }
}

TEST(ProgressTest, ParentEndingFirstCutsItsChildrenLoose)
{
    runInFreshSession([] {
        ProgressSession session;
        auto root = std::make_unique<Progress>(4, "root");
        auto middle = std::make_unique<Progress>(4, "middle");
        auto leaf = std::make_unique<Progress>(2, "leaf");
        ASSERT_EQ(leaf->getParent(), middle.get());

        middle.reset();
        EXPECT_EQ(leaf->getParent(), nullptr);
        EXPECT_EQ(root->getChild(), nullptr);
        EXPECT_EQ(root->getDoneSteps(), 1);
        leaf->step(1);
        EXPECT_EQ(session.manager().getLastPercent(), 25);

        root.reset();  // a root that ends first
        leaf->step(1);
        leaf.reset();
        EXPECT_EQ(session.manager().getRoot(), nullptr);
    });
}

TEST(ProgressTest, GroupProgressEndingFirstCutsItsChildrenLoose)
{
    runInFreshSession([] {
        ProgressSession session;
        auto group = std::make_unique<ParallelProgress>(2, "group");
        std::unique_ptr<Progress> block;
        {
            GroupProgressScope scope(group.get());
            block = std::make_unique<Progress>(2, "block");
        }
        ASSERT_EQ(block->getParent(), group.get());
        group.reset();
        EXPECT_EQ(block->getParent(), nullptr);
        block->step(1);
        block.reset();
        EXPECT_EQ(session.manager().getRoot(), nullptr);
    });
}

TEST(ProgressTest, ReplacedGroupChildIsCutLoose)
{
    runInFreshSession([] {
        ProgressSession session;
        ParallelProgress group(2, "group");
        ProgressMuteGuard mute;  // the two stay detached until given to the group by hand
        Progress first(2, "first");
        Progress second(2, "second");
        {
            ThreadLock managerLock(session.manager());
            group.attachChild(&first);
            group.attachChild(&second);  // the same thread's slot
        }
        EXPECT_EQ(first.getParent(), nullptr);
        EXPECT_EQ(second.getParent(), &group);
        EXPECT_EQ(group.getChildren().size(), 1u);
    });
}

// Records the percentages a progress tells its own receivers.
class PercentRecorder : public SynchronousReceiver
{
public:
    void handle(IEmitter*, IEmitter::IMessage* message) override
    {
        percents.push_back(static_cast<ProgressBase::ProgressionChanged*>(message)->percent);
    }
    std::vector<int> percents;
};

TEST(ProgressTest, ProgressionChangedOnlyReachesReceivers)
{
    runInFreshSession([] {
        ProgressSession session;
        PercentRecorder recorder;
        Progress progress(4, "p");
        progress.step(2);  // nobody listens: the progress's last percent stays unset
        progress.attach(&recorder);
        progress.value();  // so the first reading with a receiver is reported
        progress.value();
        progress.step(1);
        EXPECT_EQ(recorder.percents, (std::vector<int>{50, 75}));
        progress.detachAll();
    });
}

// A host callback that starts and steps a progress from inside a report, on the reporting thread.
void startNestedProgressAtHalf(void* userData, const int& percent)
{
    bool& nested = *static_cast<bool*>(userData);
    if (percent != 50 || nested)
        return;
    nested = true;
    Progress inner(1, "inner");  // under the root, from inside its report
    inner.step(1);
}

TEST(ProgressTest, CallbacksMayStepAndStartProgressOnTheirThread)
{
    runInFreshSession([] {
        ProgressSession session;
        bool nested = false;
        CoreEventManager& events = *CoreEventManager::get();
        const unsigned id = events.addProgressChangedCallback(
            std::make_unique<CPPProgressChangedCallback>(&startNestedProgressAtHalf), &nested);
        auto root = std::make_unique<Progress>(2, "root");
        root->step(1);
        EXPECT_TRUE(nested);
        EXPECT_EQ(root->getDoneSteps(), 2);
        root.reset();
        events.removeProgressChangedCallback(id);
        EXPECT_EQ(session.progressEvents(), (Calls{"ProgressStepStart(root)", "ProgressChanged(50)", "ProgressChanged(100)",
                                                   "ProgressChanged(-1)", "ProgressStepFinished()"}));
        // Each report is delivered whole, in order: the nested step's report comes once the report
        // whose callback made it has reached the console too.
        EXPECT_EQ(session.console.calls(), (Calls{"show 0", "show 50", "show 100", "show -1", "end ''"}));
    });
}

TEST(ProgressTest, MuteGuardsNest)
{
    runInFreshSession([] {
        EXPECT_EQ(progressMuteCount(), 0);
        EXPECT_FALSE(isProgressMuted());
        {
            ProgressMuteGuard outer;
            ProgressMuteGuard inner;
            ProgressMuteGuard notEngaged(false);
            EXPECT_EQ(progressMuteCount(), 2);
            EXPECT_TRUE(isProgressMuted());
        }
        EXPECT_EQ(progressMuteCount(), 0);
        {
            ProgressMuteGuard notEngaged(false);
            EXPECT_FALSE(isProgressMuted());
        }
    });
}

TEST(ProgressTest, GroupProgressStack)
{
    runInFreshSession([] {
        ProgressSession session;
        EXPECT_EQ(topGroupProgress(), nullptr);
        popGroupProgress();  // an empty stack stays empty
        ParallelProgress first(1, "first");
        ParallelProgress second(1, "second");
        {
            GroupProgressScope outer(&first);
            {
                GroupProgressScope inner(&second);
                EXPECT_EQ(topGroupProgress(), &second);
                GroupProgressScope none(nullptr);
                EXPECT_EQ(topGroupProgress(), nullptr);
            }
            EXPECT_EQ(topGroupProgress(), &first);
        }
        EXPECT_EQ(topGroupProgress(), nullptr);
    });
}

} // namespace
} // namespace Halvo::Core
