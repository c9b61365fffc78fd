/*
 * Runs property writes against other threads of the same session that use the same state. One
 * helper starts the threads of a test together, each bound to the session, and joins them before
 * it returns, so the checks after it see the final state. The writers go through the property
 * containers by text, while the other threads use the typed values, the containers or the log mask
 * directly. Both tests end on values fixed by the last round, whatever the interleaving was.
 */
#include "core/session/HalvoCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "common/HalvoCommon.h"
#include "common/Log.h"
#include "common/Session.h"
#include "common/ThreadTestSupport.h"
#include "support/FreshSession.h"

namespace Halvo::Core {
namespace {

using Testing::runInFreshSession;
using Testing::StartGate;

// Even, so the last round is 199, an odd one: the on/off switches below end on False.
constexpr int kRounds = 200;

// Runs each body on a thread of its own bound to the session, all started together.
void together(void* session, const std::vector<std::function<void()>>& bodies)
{
    // The gate must expect exactly as many arrivals as there are threads, hence the count taken
    // from the bodies.
    StartGate start(static_cast<int>(bodies.size()));
    std::vector<std::thread> threads;
    for (const std::function<void()>& body : bodies) {
        // The gate and the session are captured by reference, which holds because every thread is
        // joined before this function returns.
        threads.emplace_back([&, body] {
            // Comes before the body, since the bodies use objects that belong to the session, and
            // before the gate, so that the binding does not eat into the time the bodies overlap.
            Common::bindSession(session);
            HVO_REQUIRE(start.arriveAndWait());
            body();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

// The session's other threads read the settings (a reset reads EnableUndoRedo, the pool ThreadCount)
// while an interface call writes them.
TEST(CoreSettingsConcurrencyTest, SettingsAreReadWhileACallWritesThem)
{
    runInFreshSession([] {
        void* session = Common::SessionManager::currentSession();
        HalvoCore& core = *HalvoCore::get();
        const PropertyContainer undo = core.findProperty("EnableUndoRedo");
        const PropertyContainer deterministic = core.findProperty("DeterministicMode");
        const PropertyContainer threadCount = core.findProperty("ThreadCount");
        std::atomic<bool> writing{true};
        std::atomic<std::int64_t> seen{0};
        together(session, {
                              [&] {
                                  for (int round = 0; round < kRounds; ++round) {
                                      const bool on = round % 2 == 0;
                                      // EXPECT rather than ASSERT: a failed ASSERT would return
                                      // from this lambda before the flag is cleared, and the
                                      // readers would loop for ever.
                                      EXPECT_TRUE(undo.setValue(on ? "True" : "False"));
                                      EXPECT_TRUE(deterministic.setValue(on ? "True" : "False"));
                                      // Runs through 1 to 8 and starts again, so each count is
                                      // within the accepted range. Round 199 gives 1 + 199 % 8 =
                                      // 8.
                                      EXPECT_TRUE(threadCount.setValue(std::to_string(1 + round % 8)));
                                  }
                                  writing.store(false);
                              },
                              [&] {
                                  // The test comes at the end of the loop, so each reader reads at
                                  // least once even if the writer has already finished.
                                  do {
                                      seen += core.enableUndoRedo.get() + core.deterministicMode.get();
                                      seen += core.threadCount.get() + core.getWorkerCount();
                                      seen += core.getUndoRedoManager().isEnabled();
                                      seen += core.getDataBase().isAvailableUpdate();
                                  } while (writing.load());
                              },
                              [&] {
                                  do {
                                      seen += static_cast<std::int64_t>(undo.getValue().size());
                                      seen += static_cast<std::int64_t>(threadCount.getValue().size());
                                  } while (writing.load());
                              },
                          });
        // Holds for any timing: the second reader adds the length of a non-empty text at least
        // once.
        EXPECT_GT(seen.load(), 0);
        // The last round set them off and to 8 threads.
        EXPECT_FALSE(core.enableUndoRedo.get());
        EXPECT_FALSE(core.getUndoRedoManager().isEnabled());
        EXPECT_TRUE(core.getDataBase().isAvailableUpdate());
        EXPECT_EQ(core.threadCount.get(), 8);
        // One less than the thread count, 8 - 1.
        EXPECT_EQ(core.getWorkerCount(), 7u);
    });
}

// The debug switch changes its bit of the session-log mask by one read-modify-write, so a verbosity
// bit that another thread sets or clears meanwhile is never lost.
TEST(CoreSettingsConcurrencyTest, TheDebugSwitchKeepsBitsChangedMeanwhile)
{
    runInFreshSession([] {
        void* session = Common::SessionManager::currentSession();
        HalvoCore& core = *HalvoCore::get();
        std::atomic<std::int32_t>& mask = Common::HalvoCommon::get()->sessionLogMask;
        const std::int32_t scriptBit = static_cast<std::int32_t>(Common::levelBit(5));
        const PropertyContainer debugLog = core.findProperty("EnableDebugLog");
        together(session, {
                              [&] {
                                  for (int round = 0; round < kRounds; ++round)
                                      EXPECT_TRUE(debugLog.setValue(round % 2 == 0 ? "True" : "False"));
                              },
                              [&] {
                                  // An update lost in an earlier round may be covered by a later
                                  // one; what the final check catches is the loss of the last set.
                                  for (int round = 0; round < kRounds; ++round) {
                                      if (round % 2 == 0)
                                          mask.fetch_or(scriptBit);
                                      else
                                          mask.fetch_and(~scriptBit);
                                  }
                                  // Round 199 has cleared the bit, so it is set once more to give
                                  // the final mask a known value.
                                  mask.fetch_or(scriptBit);
                              },
                          });
        // The starting mask 0x4F with the script bit added. The debug bit is off, as the last text
        // written to the switch was False.
        EXPECT_EQ(mask.load(), 0x4F | scriptBit);
    });
}

} // namespace
} // namespace Halvo::Core
