// Removing a registration while other threads fire its kind: once the user data is handed back the
// host function runs nowhere and is never called again, so the host may free the data. Each row runs
// its threads under a watchdog that names the waiting threads instead of hanging; under ASan a call
// that outlives its removal reads freed memory.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "common/Session.h"
#include "common/thread/WaitFor.h"
#include "interface/SceneInterfaceSupport.h"
#include "support/InterfaceText.h"
#include "common/ThreadTestSupport.h"
#include "support/Watchdog.h"

namespace Halvo::Testing {
namespace {

using CoreI::CoreInterface;

// The host's data of one registration; freed once the removal hands it back.
struct Heard
{
    std::atomic<bool> handedBack{false};
    std::atomic<int> calls{0};
    std::atomic<int> inside{0};
};

// Calls that ran after their registration's data was handed back.
std::atomic<int> lateCalls{0};

// A call that lasts a while, so that removals land while calls run.
void lastAWhile(Heard& heard)
{
    ++heard.inside;
    if (heard.handedBack.load())
        ++lateCalls;
    for (int spin = 0; spin < 2000; ++spin)
        heard.calls.load();
    if (heard.handedBack.load())
        ++lateCalls;
    ++heard.calls;
    --heard.inside;
}

void onChanged(void* data, const unsigned&, const CoreI::String&, const int&)
{
    lastAWhile(*static_cast<Heard*>(data));
}

constexpr int kEditors = 4;

// Editors change their nodes until told to stop.
// One node per editor, and the count of late calls back at zero.
std::vector<unsigned> editorNodes(CoreInterface& core)
{
    std::vector<unsigned> nodes;
    for (int index = 0; index < kEditors; ++index)
        nodes.push_back(core.createEntity(Node::kType));
    lateCalls = 0;
    return nodes;
}

void startEditors(Watchdog& row, CoreInterface& core, const std::vector<unsigned>& nodes, std::atomic<bool>& going)
{
    for (const unsigned node : nodes) {
        row.start("editor " + std::to_string(node), [&core, &going, node] {
            for (int round = 0; round < 200000 && going; ++round) {
                Watchdog::step("setProperty");
                core.setProperty(node, "Count", std::to_string(round % 7).c_str());
            }
        });
    }
}

TEST(CallbackRemovalConcurrencyTest, AHandedBackCallbackRunsNowhereAndIsNeverCalledAgain)
{
    withSceneSession([](CoreInterface& core) {
        const std::vector<unsigned> nodes = editorNodes(core);
        std::atomic<bool> going{true};
        std::atomic<int> removersLeft{2};
        std::atomic<int> wrongData{0};
        std::atomic<int> runningAtHandBack{0};
        Watchdog row("removals beside firing editors");
        startEditors(row, core, nodes, going);
        for (int remover = 0; remover < 2; ++remover) {
            row.start("remover " + std::to_string(remover), [&] {
                for (int round = 0; round < 300; ++round) {
                    Watchdog::step("add and remove");
                    auto* heard = new Heard();
                    const unsigned id = core.addAfterEntityPropertyChangedCallback(&onChanged, heard);
                    // Removed while the editors fire it.
                    HVO_REQUIRE(eventually([&] { return heard->calls.load() > 0; }));
                    void* const back = core.removeAfterEntityPropertyChangedCallback(id);
                    if (back != heard)
                        ++wrongData;
                    if (heard->inside.load() != 0)
                        ++runningAtHandBack;
                    heard->handedBack = true;
                    delete heard;
                }
                if (--removersLeft == 0)
                    going = false;
            });
        }
        row.join();
        EXPECT_EQ(wrongData.load(), 0);
        EXPECT_EQ(runningAtHandBack.load(), 0);
        EXPECT_EQ(lateCalls.load(), 0);
    });
}

TEST(CallbackRemovalConcurrencyTest, ACallbackThatRemovesItselfIsNeverCalledAgain)
{
    withSceneSession([](CoreInterface& core) {
        const std::vector<unsigned> nodes = editorNodes(core);
        struct SelfRemoving
        {
            CoreInterface* core = nullptr;
            unsigned id = 0;
            std::atomic<bool> removing{false};
            std::atomic<bool> removed{false};
            std::atomic<int> wrongData{0};
            std::atomic<int> runningAtHandBack{0};
            Heard heard;
        } self;
        self.core = &core;
        self.id = core.addAfterEntityPropertyChangedCallback(
            [](void* data, const unsigned&, const CoreI::String&, const int&) {
                SelfRemoving& self = *static_cast<SelfRemoving*>(data);
                lastAWhile(self.heard);
                if (self.removed.load())
                    ++lateCalls;
                // The first caller removes the registration from inside it: its own call is not
                // waited for, the other threads' calls are.
                if (!self.removing.exchange(true)) {
                    if (self.core->removeAfterEntityPropertyChangedCallback(self.id) != &self)
                        ++self.wrongData;
                    // This call is the only one left.
                    if (self.heard.inside.load() != 0)
                        ++self.runningAtHandBack;
                    self.heard.handedBack = true;
                    self.removed = true;
                }
            },
            &self);
        std::atomic<bool> going{true};
        Watchdog row("a callback removing itself beside firing editors");
        startEditors(row, core, nodes, going);
        row.start("watcher", [&] {
            Watchdog::step("waiting for the removal");
            HVO_REQUIRE(eventually([&] { return self.removed.load(); }));
            // Editors go on firing the kind for a while after the removal.
            for (int round = 0; round < 2000; ++round)
                core.setProperty(nodes.front(), "Name", std::to_string(round).c_str());
            going = false;
        });
        row.join();
        EXPECT_TRUE(self.removed.load());
        EXPECT_EQ(self.wrongData.load(), 0);
        EXPECT_EQ(self.runningAtHandBack.load(), 0);
        EXPECT_EQ(lateCalls.load(), 0);
    });
}

// A callback whose call sets the next node of a chain, so that it fires again inside itself, and
// removes itself at a given depth: its own calls, however deep, are not waited for, the outer ones
// go on, and it is never called again.
struct ChainRemoval
{
    CoreInterface* core = nullptr;
    std::vector<unsigned> chain;
    unsigned id = 0;
    int removeAt = 0;
    int depth = 0;
    int calls = 0;
    int callsAfterRemoval = 0;
    bool removed = false;
    std::string raised = "not removed";
    void* handedBack = nullptr;

    static void onChanged(void* data, const unsigned& node, const CoreI::String&, const int&)
    {
        ChainRemoval& row = *static_cast<ChainRemoval*>(data);
        ++row.calls;
        if (row.removed)
            ++row.callsAfterRemoval;
        ++row.depth;
        if (row.depth == row.removeAt) {
            Watchdog::step("removing the callback from inside itself");
            row.raised = interfaceMessageOf([&] { row.handedBack = row.core->removeAfterEntityPropertyChangedCallback(row.id); });
            row.removed = true;
        } else if (row.depth < row.removeAt) {
            unsigned next = 0;
            for (std::size_t index = 0; index + 1 < row.chain.size(); ++index) {
                if (row.chain[index] == node)
                    next = row.chain[index + 1];
            }
            row.core->setProperty(next, "Name", std::to_string(row.depth).c_str());
        }
        --row.depth;
    }
};

TEST(CallbackRemovalConcurrencyTest, ACallbackRemovesItselfAtAnyDepthOfItsOwnCalls)
{
    for (const int depth : {1, 64, 65, 200}) {
        SCOPED_TRACE("removed at depth " + std::to_string(depth));
        withSceneSession([&](CoreInterface& core) {
            ChainRemoval row;
            row.core = &core;
            row.removeAt = depth;
            for (int index = 0; index < depth; ++index)
                row.chain.push_back(core.createEntity(Node::kType));
            row.id = core.addAfterEntityPropertyChangedCallback(&ChainRemoval::onChanged, &row);
            Watchdog watchdog("a callback removing itself " + std::to_string(depth) + " calls deep");
            watchdog.start("setter of the first node", [&] {
                Common::bindSession(core.session());
                Watchdog::step("setProperty of the first node");
                core.setProperty(row.chain.front(), "Name", "first");
                // Removed: a later change calls it no more.
                core.setProperty(row.chain.back(), "Name", "after");
            });
            watchdog.join();
            EXPECT_EQ(row.raised, kNothingRaised);
            EXPECT_EQ(row.handedBack, &row);
            EXPECT_EQ(row.calls, depth);
            EXPECT_EQ(row.callsAfterRemoval, 0);
            EXPECT_EQ(text(core.getProperty(row.chain.back(), "Name")), "after");
        });
    }
}

// A callback runs a group of one job that removes that same callback, and waits for it: the removal
// waits for the callback's call, the call for the job. Whichever of the two waits comes first, and
// when the callback's own thread runs the job, the removal is refused (the group's wait cannot be: a
// destructor waits there too) and keeps the registration, the job ends and the callback's wait for it
// returns.
struct RemovalInOwnJob
{
    CoreInterface* core = nullptr;
    bool removalFirst = false;
    // No pool thread: the callback's thread runs the job itself, inside parallelFinish.
    bool inline_ = false;
    unsigned id = 0;
    std::atomic<bool> armed{false};
    std::atomic<int> calls{0};
    Gate jobStarted;
    std::string removal = "not run";
    std::string finished = "not run";
    void* handedBack = nullptr;

    // Until another thread is blocked in a wait the record knows.
    static void awaitBlockedThread()
    {
        while (Common::blockedWaitCount() == 0)
            std::this_thread::yield();
    }
    static void onChanged(void* data, const unsigned&, const CoreI::String&, const int&)
    {
        RemovalInOwnJob& row = *static_cast<RemovalInOwnJob*>(data);
        ++row.calls;
        if (!row.armed.exchange(false))
            return;
        void* group = row.core->parallelStart(false, "a job that removes its callback", 1);
        row.core->parallelAddJob(group, &RemovalInOwnJob::removeInJob, &row);
        // The group's wait is entered once the job runs on a pool thread, before or after its removal.
        if (!row.inline_)
            HVO_REQUIRE(row.jobStarted.wait());
        if (row.removalFirst) {
            Watchdog::step("waiting for the job's removal to block");
            awaitBlockedThread();
        }
        Watchdog::step("parallelFinish of the job removing the callback");
        row.finished = interfaceMessageOf([&] { row.core->parallelFinish(group); });
    }
    static void removeInJob(void* const& data)
    {
        RemovalInOwnJob& row = *static_cast<RemovalInOwnJob*>(data);
        row.jobStarted.open();
        if (!row.removalFirst && !row.inline_)
            awaitBlockedThread();
        row.removal = interfaceMessageOf([&] { row.handedBack = row.core->removeAfterEntityPropertyChangedCallback(row.id); });
    }
};

TEST(CallbackRemovalConcurrencyTest, ARemovalFromAJobThatItsCallbackWaitsForIsRefused)
{
    enum class Order
    {
        kRemovalFirst,
        kGroupWaitFirst,
        kRunByTheCallbacksThread,
    };
    for (const Order order : {Order::kRemovalFirst, Order::kGroupWaitFirst, Order::kRunByTheCallbacksThread}) {
        SCOPED_TRACE(order == Order::kRemovalFirst     ? "the removal waits first"
                     : order == Order::kGroupWaitFirst ? "the group's wait comes first"
                                                       : "the callback's thread runs the job");
        withSceneSession([&](CoreInterface& core) {
            RemovalInOwnJob row;
            row.core = &core;
            row.removalFirst = order == Order::kRemovalFirst;
            row.inline_ = order == Order::kRunByTheCallbacksThread;
            const std::string threads = text(core.getModuleProperty("Core", "ThreadCount"));
            // The same answer whichever thread runs the job.
            if (row.inline_)
                core.setModuleProperty("Core", "ThreadCount", "1");
            const unsigned node = core.createEntity(Node::kType);
            row.id = core.addAfterEntityPropertyChangedCallback(&RemovalInOwnJob::onChanged, &row);
            Watchdog watchdog("a callback waiting for its job that removes it");
            watchdog.start("setter", [&] {
                Common::bindSession(core.session());
                row.armed = true;
                Watchdog::step("setProperty firing the callback");
                core.setProperty(node, "Name", "changed");
            });
            watchdog.join();
            EXPECT_EQ(row.finished, kNothingRaised);
            const std::string refused = "removeAfterEntityPropertyChangedCallback is refused: waiting for the "
                                        "callback's calls on other threads would close a circle of waiting threads (";
            EXPECT_EQ(row.removal.compare(0, refused.size(), refused), 0) << row.removal;
            EXPECT_EQ(row.handedBack, nullptr);
            EXPECT_EQ(Common::blockedWaitCount(), 0u);
            // Kept whole: called again, then removed, it hands its data back.
            core.setProperty(node, "Name", "again");
            EXPECT_EQ(row.calls.load(), 2);
            EXPECT_EQ(core.removeAfterEntityPropertyChangedCallback(row.id), &row);
            core.setModuleProperty("Core", "ThreadCount", threads.c_str());
        });
    }
}

// A progress callback runs, at its first report, a group of two jobs that step the progression, and
// waits for it: the jobs' reports are delivered inside that wait, on the callback's thread, so the
// callback is called again there, nested in its own call. Removed from that nested call, the removal is
// the callback's own: it hands the data back at once and no later report calls it. Removed by another
// thread meanwhile, it waits for the callback's call, then hands the data back. Removed by a job of the
// group, which the callback's call waits for, it is refused and the registration kept. The same answer
// whichever thread runs the jobs.
struct NestedProgressRemoval
{
    enum class Remover
    {
        kNestedCall,
        kOtherThread,
        kJobOfTheGroup,
    };

    CoreInterface* core = nullptr;
    Remover remover = Remover::kNestedCall;
    unsigned id = 0;
    std::atomic<bool> armed{true};
    std::atomic<bool> removalArmed{true};
    std::atomic<int> calls{0};
    std::atomic<int> nestedCalls{0};
    std::atomic<bool> handedBackSeen{false};
    std::atomic<int> callsAfterHandedBack{0};
    std::string removal = "not run";
    std::string finished = "not run";
    void* handedBack = nullptr;
    std::thread otherThread;

    static thread_local int depth;

    void remove()
    {
        removal = interfaceMessageOf([&] { handedBack = core->removeProgressChangedCallback(id); });
        if (handedBack)
            handedBackSeen = true;
    }
    static void job(void* const& data)
    {
        NestedProgressRemoval& row = *static_cast<NestedProgressRemoval*>(data);
        if (row.remover == Remover::kJobOfTheGroup && row.removalArmed.exchange(false))
            row.remove();
        for (int step = 0; step < 3; ++step)
            row.core->stepProgression(1);
    }
    static void onProgress(void* data, const int&)
    {
        NestedProgressRemoval& row = *static_cast<NestedProgressRemoval*>(data);
        ++row.calls;
        if (row.handedBackSeen)
            ++row.callsAfterHandedBack;
        ++depth;
        if (depth == 1 && row.armed.exchange(false)) {
            row.finished = interfaceMessageOf([&] {
                void* group = row.core->parallelStart(false, "jobs of the first report", 2);
                for (int index = 0; index < 2; ++index)
                    row.core->parallelAddJob(group, &NestedProgressRemoval::job, &row);
                Watchdog::step("parallelFinish inside the first report");
                row.core->parallelFinish(group);
            });
        } else if (depth > 1) {
            ++row.nestedCalls;
            if (row.remover != Remover::kJobOfTheGroup && row.removalArmed.exchange(false)) {
                if (row.remover == Remover::kNestedCall)
                    row.remove();
                else
                    row.otherThread = std::thread([&row] { row.remove(); });
            }
        }
        --depth;
    }
};

thread_local int NestedProgressRemoval::depth = 0;

TEST(CallbackRemovalConcurrencyTest, AProgressCallbackRemovedFromItsNestedCallInsideItsGroupWait)
{
    using Remover = NestedProgressRemoval::Remover;
    const struct
    {
        const char* name;
        Remover remover;
    } removers[] = {
        {"its nested call removes it", Remover::kNestedCall},
        {"another thread removes it meanwhile", Remover::kOtherThread},
        {"a job of its group removes it", Remover::kJobOfTheGroup},
    };
    for (const char* threadCount : {"4", "1"}) {
        for (const auto& c : removers) {
            SCOPED_TRACE(std::string(c.name) + ", ThreadCount " + threadCount);
            withSceneSession([&](CoreInterface& core) {
                const std::string threads = text(core.getModuleProperty("Core", "ThreadCount"));
                core.setModuleProperty("Core", "ThreadCount", threadCount);
                NestedProgressRemoval row;
                row.core = &core;
                row.remover = c.remover;
                row.id = core.addProgressChangedCallback(&NestedProgressRemoval::onProgress, &row);
                Watchdog watchdog("a progress callback removed inside its group's wait");
                watchdog.start("host", [&] {
                    core.setCurrentThreadAsProcessThread();
                    core.pushProgression(100, "P");
                    Watchdog::step("the first step");
                    core.stepProgression(1);
                    if (row.otherThread.joinable()) {
                        Watchdog::step("the other thread's removal");
                        row.otherThread.join();
                    }
                    Watchdog::step("later steps");
                    for (int step = 0; step < 3; ++step)
                        core.stepProgression(1);
                    core.popProgression();
                });
                watchdog.join();
                EXPECT_EQ(row.finished, kNothingRaised);
                EXPECT_GT(row.nestedCalls.load(), 0) << "the jobs' reports came inside the callback's wait";
                if (c.remover == Remover::kJobOfTheGroup) {
                    const std::string refused = "removeProgressChangedCallback is refused: waiting for the "
                                                "callback's calls on other threads would close a circle of "
                                                "waiting threads (";
                    EXPECT_EQ(row.removal.compare(0, refused.size(), refused), 0) << row.removal;
                    EXPECT_EQ(row.handedBack, nullptr);
                    // Kept: the later steps call it, and a removal now hands its data back.
                    const int before = row.calls.load();
                    core.pushProgression(10, "Q");
                    core.stepProgression(1);
                    core.popProgression();
                    EXPECT_GT(row.calls.load(), before);
                    EXPECT_EQ(core.removeProgressChangedCallback(row.id), &row);
                } else {
                    EXPECT_EQ(row.removal, kNothingRaised);
                    EXPECT_EQ(row.handedBack, &row);
                    EXPECT_EQ(row.callsAfterHandedBack.load(), 0);
                }
                EXPECT_EQ(Common::blockedWaitCount(), 0u);
                core.setModuleProperty("Core", "ThreadCount", threads.c_str());
            });
        }
    }
}

} // namespace
} // namespace Halvo::Testing
