/*
 * Lets several threads add, fire and remove registrations of one event kind at once, and checks
 * what must hold for any interleaving: callbacks are deleted once and not before a running pass is
 * done with them, ids stay low, and a remote stream is open just while a registration is live.
 * Callbacks moved into the manager report back through atomics, a pair of gates freezes a pass
 * where the timing matters, and fake streams log the calls that expectAlternating reads. Threads
 * started by hand bind the session before they touch it. The last test turns to session resets and
 * the entity lock.
 */
#include "core/events/CoreEventManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HalvoCore/interface/Callbacks.h"
#include "common/Session.h"
#include "common/ThreadTestSupport.h"
#include "core/session/HalvoCore.h"
#include "support/EventProbe.h"
#include "support/FreshSession.h"
#include "support/RemoteEvents.h"
#include "support/SessionThreads.h"

namespace Halvo::Core {
namespace {

using Testing::EventProbe;
using Testing::FakeEventStreams;
using Testing::Gate;
using Testing::onThreads;
using Testing::runInFreshSession;
using Testing::runInRemoteSession;

// A ProgressChanged callback that counts its calls in its own object, so that a call through a freed
// callback is a use after free, and counts its deletion.
class CountingCallback : public ProgressChangedCallback
{
public:
    explicit CountingCallback(std::atomic<int>& deletions, std::function<void()> body = {})
        : deletions(deletions), body(std::move(body))
    {
    }
    // Atomic because a callback may be freed by the removing thread or by the thread whose pass
    // still held it, so deletions can come from several threads at once.
    ~CountingCallback() override { deletions.fetch_add(1); }

    void invoke(const int&, void*) override
    {
        calls.fetch_add(1);
        // Calling an empty std::function throws std::bad_function_call, so the default body must
        // be skipped.
        if (body)
            body();
    }

    // Passes on different threads may call the same registration at the same moment, so a plain
    // int would be a data race.
    std::atomic<int> calls{0};

private:
    std::atomic<int>& deletions;
    const std::function<void()> body;
};

// The stream calls alternate, open first: never two streams of a kind at once, never a close without
// an open stream.
void expectAlternating(const std::vector<std::string>& calls)
{
    for (std::size_t index = 0; index < calls.size(); ++index) {
        // Entry 0 must be an open, entry 1 a close, entry 2 an open again. The assert returns at
        // the first mismatch, because one surplus call shifts the parity and would make the
        // entries behind it fail as well.
        const std::string expected = (index % 2 == 0) ? "open ProgressChanged" : "close ProgressChanged";
        ASSERT_EQ(calls[index], expected) << "call " << index;
    }
}

TEST(CoreEventManagerConcurrencyTest, ThreadsAddFireAndRemoveOneKindTogether)
{
    runInFreshSession([] {
        void* session = Common::SessionManager::currentSession();
        CoreEventManager manager;
        constexpr int kThreads = 4;
        constexpr int kRounds = 200;
        std::atomic<int> deletions{0};
        onThreads(session, kThreads, [&](int) {
            for (int round = 0; round < kRounds; ++round) {
                int mine = 0;
                auto callback = std::make_unique<CountingCallback>(deletions);
                // The manager owns the object after the move. This reference may be read only
                // until the removal below, which can delete the callback.
                CountingCallback& own = *callback;
                const unsigned id = manager.addProgressChangedCallback(std::move(callback), &mine);
                manager.emitProgressChanged(round);
                // Live for the whole pass: the pass called it.
                EXPECT_GE(own.calls.load(), 1);
                // The address of this round's own local identifies the registration: getting
                // another pointer back would mean that the removal hit another thread's record.
                EXPECT_EQ(manager.removeProgressChangedCallback(id), &mine);
            }
        });
        // 4 threads with 200 rounds make 800 callbacks. A pass on another thread may have put off
        // a deletion, but the passes have ended with their threads, so none may be outstanding.
        EXPECT_EQ(deletions.load(), kThreads * kRounds);
        // Never more than one registration per thread was live, so no higher id was ever drawn.
        const unsigned next =
            manager.addProgressChangedCallback(std::make_unique<CountingCallback>(deletions), nullptr);
        // Which freed id comes back first depends on how the threads interleaved, so a range from
        // 1 to 4 is checked instead of one value.
        EXPECT_GE(next, 1u);
        EXPECT_LE(next, unsigned(kThreads));
    });
}

TEST(CoreEventManagerConcurrencyTest, ARegistrationRemovedBeforeAPassReachesItIsSkippedAndFreedAfterIt)
{
    runInFreshSession([] {
        void* session = Common::SessionManager::currentSession();
        CoreEventManager manager;
        std::atomic<int> deletions{0};
        // The first callback opens this gate once the pass is under way and then blocks on the
        // second one, which keeps the pass between its two registrations while the main thread
        // removes the later one.
        Gate inside;
        Gate release;
        manager.addProgressChangedCallback(std::make_unique<CountingCallback>(deletions,
                                                                              [&] {
                                                                                  inside.open();
                                                                                  HVO_REQUIRE(release.wait());
                                                                              }),
                                           nullptr);
        auto later = std::make_unique<CountingCallback>(deletions);
        CountingCallback& second = *later;
        int userData = 0;
        const unsigned id = manager.addProgressChangedCallback(std::move(later), &userData);

        std::thread firing([&] {
            Common::bindSession(session);
            manager.emitProgressChanged(1);
        });
        // Without this wait the removal could come before the pass starts; the callback would then
        // be deleted at once and the count of 0 below would fail.
        HVO_REQUIRE(inside.wait());
        // The pass holds its snapshot but does not call the removed one: the removal does not wait for
        // the pass, and leaves the callback to it.
        EXPECT_EQ(manager.removeProgressChangedCallback(id), &userData);
        // The zero count also shows that the object behind the reference still exists, which the
        // next line needs in order to read its calls.
        EXPECT_EQ(deletions.load(), 0);
        EXPECT_EQ(second.calls.load(), 0);
        release.open();
        // The pass frees the removed callback on the firing thread, so the count is settled only
        // after the join. It is 1 and not 2 because the first callback is still registered.
        firing.join();

        EXPECT_EQ(deletions.load(), 1) << "freed once the pass was over";
    });
}

TEST(CoreEventManagerConcurrencyTest, RemovalsWhileAnotherThreadFiresNeverReachAFreedCallback)
{
    runInFreshSession([] {
        void* session = Common::SessionManager::currentSession();
        CoreEventManager manager;
        constexpr int kRounds = 300;
        std::atomic<int> deletions{0};
        std::atomic<bool> done{false};
        std::thread firing([&] {
            Common::bindSession(session);
            // Passes run back to back, so that many of the removals below fall into the middle of
            // one.
            while (!done.load())
                manager.emitProgressChanged(0);
        });
        onThreads(session, 2, [&](int) {
            for (int round = 0; round < kRounds; ++round) {
                const unsigned id =
                    manager.addProgressChangedCallback(std::make_unique<CountingCallback>(deletions), nullptr);
                manager.removeProgressChangedCallback(id);
            }
        });
        // Set only after the adding threads are done, so that firing overlaps their rounds. The
        // last pass may still hold removed callbacks, hence the total of 2 * 300 = 600 is read
        // after the join.
        done.store(true);
        firing.join();
        EXPECT_EQ(deletions.load(), 2 * kRounds);
    });
}

TEST(CoreEventManagerConcurrencyTest, RacingFirstAddsInRemoteModeOpenOneStream)
{
    FakeEventStreams streams;
    runInRemoteSession([&] {
        void* session = Common::SessionManager::currentSession();
        CoreEventManager manager;
        constexpr int kThreads = 4;
        constexpr int kRounds = 40;
        std::atomic<int> deletions{0};
        // A round starts and ends without registrations, so it adds exactly one open and one
        // close. Counting from 1 lets the round number serve as the expected total: in round 3,
        // three opens, then three closes.
        for (int round = 1; round <= kRounds; ++round) {
            SCOPED_TRACE(round);
            std::vector<unsigned> ids(kThreads);
            onThreads(session, kThreads, [&](int i) {
                // Each thread writes its own element of a vector sized beforehand, so the writes
                // need no lock.
                ids[i] = manager.addProgressChangedCallback(std::make_unique<CountingCallback>(deletions), nullptr);
            });
            ASSERT_EQ(streams.opened("ProgressChanged"), round);
            onThreads(session, kThreads, [&](int i) { manager.removeProgressChangedCallback(ids[i]); });
            ASSERT_EQ(streams.closed("ProgressChanged"), round);
        }
        expectAlternating(streams.calls());
    });
}

TEST(CoreEventManagerConcurrencyTest, AnAddRacingTheLastRemovalLeavesTheStreamOpen)
{
    FakeEventStreams streams;
    runInRemoteSession([&] {
        void* session = Common::SessionManager::currentSession();
        CoreEventManager manager;
        constexpr int kRounds = 100;
        std::atomic<int> deletions{0};
        unsigned live = manager.addProgressChangedCallback(std::make_unique<CountingCallback>(deletions), nullptr);
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            unsigned added = 0;
            // Both orders are legal. If the removal wins, the stream closes and opens again; if
            // the add wins, it stays open. The totals therefore vary from run to run, and only
            // their difference is fixed.
            onThreads(session, 2, [&](int i) {
                if (i == 0)
                    manager.removeProgressChangedCallback(live);
                else
                    added = manager.addProgressChangedCallback(std::make_unique<CountingCallback>(deletions), nullptr);
            });
            live = added;
            // One registration is live: exactly one stream is open.
            ASSERT_EQ(streams.opened("ProgressChanged") - streams.closed("ProgressChanged"), 1);
        }
        manager.removeProgressChangedCallback(live);
        EXPECT_EQ(streams.opened("ProgressChanged"), streams.closed("ProgressChanged"));
        expectAlternating(streams.calls());
    });
}

TEST(CoreEventManagerConcurrencyTest, ResetEventsFireOutsideTheEntityLock)
{
    for (const bool notify : {false, true}) {
        SCOPED_TRACE(notify);
        runInFreshSession([&] {
            void* session = Common::SessionManager::currentSession();
            HalvoCore* core = HalvoCore::get();
            std::vector<std::string> seen;
            // Whether another thread of the session can read the entities while the callback runs.
            const auto probe = [session, core, &seen](const char* name) {
                bool locked = false;
                // A lock held by the firing thread has to be observed from a different one. The
                // attempt must not block: the callback waits for this thread, so waiting here for
                // a lock held by the firing thread would deadlock.
                std::thread([&] {
                    Common::bindSession(session);
                    locked = EntityTryReadLock(*core).locked();
                }).join();
                seen.push_back(std::string(name) + (locked ? " readable" : " locked"));
            };
            // The callbacks go to the session's own manager, as a separate instance would not see
            // what resetSession fires.
            CoreEventManager* manager = CoreEventManager::get();
            manager->addBeforeSessionResetCallback(
                std::make_unique<EventProbe<BeforeSessionResetCallback>>([&] { probe("before"); }), nullptr);
            manager->addOnSessionResetCallback(
                std::make_unique<EventProbe<OnSessionResetCallback>>([&] { probe("after"); }), nullptr);

            core->resetSession(notify);

            // The event before the reset is expected in both cases, the one after it only with
            // notify set.
            const std::vector<std::string> expected =
                notify ? std::vector<std::string>{"before readable", "after readable"}
                       : std::vector<std::string>{"before readable"};
            EXPECT_EQ(seen, expected);
        });
    }
}

} // namespace
} // namespace Halvo::Core
