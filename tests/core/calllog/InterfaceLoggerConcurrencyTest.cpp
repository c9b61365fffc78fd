/*
 * Stresses the call logger with six caller threads, three in each of two sessions, while a seventh
 * thread keeps changing the switches. A gate lets all seven start together, and the switching
 * thread runs until the last caller has counted itself out. Callers add what goes wrong to an
 * atomic counter; the printed text is examined after the threads are joined, when no more lines
 * can arrive.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HalvoCore/interface/String.h"
#include "common/HalvoCommon.h"
#include "common/LogCapture.h"
#include "common/Session.h"
#include "common/ThreadTestSupport.h"
#include "core/calllog/InterfaceLogger.h"
#include "core/calllog/InterfaceLoggerSlot.h"
#include "core/parallel/Progress.h"
#include "core/session/HalvoCore.h"
#include "support/TemporaryRoot.h" // the program's own temporary root

namespace Halvo::Core {
namespace {

using Testing::RecordingConsole;
using Testing::StartGate;

// Counts matches that do not overlap: "aa" is found twice in "aaaa". The part must not be empty,
// or the search would stay at one place forever.
std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++found;
    return found;
}

// Calls on several threads of two sessions while another thread flips the process-wide switches and
// the sessions' function switches: every printed call line gets its execution-time line (printing is
// decided once per call), and each thread ends with an empty logger slot and no progress mute.
TEST(InterfaceLoggerConcurrencyTest, SwitchesFlipWhileCallsRun)
{
    constexpr int kThreadsPerSession = 3;
    constexpr int kCalls = 60;
    const FunctionLoggerFlags saved = interfaceLoggerSwitches();

    struct SessionUnderTest
    {
        Common::Session* session = nullptr;
        RecordingConsole console;
    };
    SessionUnderTest sessions[2];
    for (SessionUnderTest& item : sessions) {
        // Each session is obtained on a thread of its own; the pointer is kept so that the caller
        // threads can bind to it later.
        std::thread([&item] {
            item.session = Common::SessionManager::currentSession();
            HalvoCore::get();
            Common::HalvoCommon::get()->setConsole(&item.console);
        }).join();
    }

    std::atomic<int> running{2 * kThreadsPerSession};
    // One place more than there are callers, for the switching thread.
    StartGate start(2 * kThreadsPerSession + 1);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int index = 0; index < 2 * kThreadsPerSession; ++index) {
        threads.emplace_back([&, index] {
            // Even indexes go to the first session and odd ones to the second.
            Common::bindSession(sessions[index % 2].session);
            start.arriveAndWait();
            for (int call = 0; call < kCalls; ++call) {
                std::unique_ptr<InterfaceLogger> logger(new InterfaceLogger("core", "setProperty", false));
                logger->addArgument("entity", static_cast<std::uint32_t>(call), true);
                logger->addArgument("propertyValue", CoreI::String("v"), false);
                // The flags are read once for each call, so a later flip of the function's
                // switches does not reach this logger.
                logger->setFlags(CoreFunctionLoggerConfig::get()->flags(
                    static_cast<std::size_t>(CoreFunctionLoggerConfig::functionId("setProperty"))));
                logger->start();
                // No thread was named as process thread, so each of these outermost calls has to
                // mute progress.
                if (!logger->isOutermost() || !isProgressMuted())
                    failures.fetch_add(1);
                logger->finish();
            }
            if (currentInterfaceLogger() != nullptr || progressMuteCount() != 0)
                failures.fetch_add(1);
            running.fetch_sub(1);
        });
    }
    threads.emplace_back([&] {
        start.arriveAndWait();
        for (int flip = 0; running.load() > 0; ++flip) {
            FunctionLoggerFlags flags;
            // The periods 3, 2 and 5 share no factor, so 30 flips go through all eight
            // combinations.
            flags.enableFunction = flip % 3 != 0;
            flags.enableParameters = flip % 2 == 0;
            flags.enableExecutionTime = flip % 5 != 0;
            setInterfaceLoggerSwitches(flags);
            // Session and parameter switch follow the same parity: the first session is given
            // parameters on, the second parameters off.
            Common::bindSession(sessions[flip % 2].session);
            CoreFunctionLoggerConfig::get()->configure("setProperty", flags);
            std::this_thread::yield();
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    setInterfaceLoggerSwitches(saved);

    EXPECT_EQ(failures.load(), 0);
    for (SessionUnderTest& item : sessions) {
        // The consoles are locals of the test, so each session must let go of its own before they
        // are destroyed.
        std::thread([&item] {
            Common::bindSession(item.session);
            Common::HalvoCommon::get()->setConsole(nullptr);
        }).join();
        const std::string text = item.console.text();
        // The time switches do not disturb this equality, since a printed call shows its time line
        // with them off too.
        EXPECT_EQ(count(text, "executing command core.setProperty\n"), count(text, "Command execution time : "));
        // An upper bound, as calls with parameters switched off print no entity line.
        EXPECT_LE(count(text, "entity:\t "), count(text, "executing command core.setProperty\n"));
    }
}

} // namespace
} // namespace Halvo::Core
