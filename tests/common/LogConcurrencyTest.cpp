#include "common/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/HalvoCommon.h"
#include "LogCapture.h"
#include "ThreadTestSupport.h"
#include "TemporaryDirectory.h"
#include "ThreadTestSupport.h"

namespace Halvo::Common {
namespace {

using Testing::kTestStamp;
using Testing::RecordingConsole;
using Testing::runOnFreshThread;

constexpr int kThreads = 4;
constexpr int kMessages = 400;

// Thread t writes lines of a length of its own, so that the threads' format buffers differ in size.
std::string payload(int thread)
{
    return std::string(static_cast<std::size_t>(100 + thread * 3000), static_cast<char>('a' + thread));
}

// What the lines of a log file hold: per thread, the numbers of its messages; lines that are not one
// whole message (with at most one stamp) and messages seen twice are counted as bad.
struct LoggedLines
{
    std::map<int, std::set<int>> seen;
    int bad = 0;
};

LoggedLines parseLines(const std::string& text)
{
    LoggedLines result;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, kTestStamp.size(), kTestStamp) == 0)
            line.erase(0, kTestStamp.size());
        int thread = -1;
        int message = -1;
        const bool parsed = std::sscanf(line.c_str(), "thread %d message %d", &thread, &message) == 2 &&
                            thread >= 0 && thread < kThreads;
        const bool whole =
            parsed && line == "thread " + std::to_string(thread) + " message " + std::to_string(message) + " " +
                                  payload(thread);
        if (!whole || !result.seen[thread].insert(message).second)
            ++result.bad;
    }
    return result;
}

// Checks that every line is one whole message with at most one stamp, and that each message of every
// thread arrived exactly once.
void expectEveryMessageOnceAndWhole(const std::string& text)
{
    LoggedLines logged = parseLines(text);
    EXPECT_EQ(logged.bad, 0);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(logged.seen[t].size(), static_cast<std::size_t>(kMessages)) << "thread " << t;
}

// Starts kThreads threads bound to the session that log their messages once the driver is ready,
// runs the driver meanwhile on the calling thread, and joins them.
template <typename Driver>
void logFromThreadsWhile(Session* session, Driver&& driver)
{
    Testing::StartGate gate(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&gate, session, t] {
            bindSession(session);
            const std::string text = payload(t);
            gate.arriveAndWait();
            for (int i = 0; i < kMessages; ++i)
                logInfo("thread %d message %d %s\n", t, i, text.c_str());
        });
    }
    gate.arriveAndWait();
    driver();
    for (std::thread& thread : threads)
        thread.join();
}

class LogConcurrencyTest : public ::testing::Test
{
protected:
    Testing::FixedLogClock clock{Testing::testTime()};
};

TEST_F(LogConcurrencyTest, ReplacingTheLogFileWhileThreadsLogLosesAndMixesNothing)
{
    Testing::TemporaryDirectory root;
    constexpr int kFiles = 40;
    runOnFreshThread([&] {
        HalvoCommon* common = HalvoCommon::get();
        common->consoleMask = 0;
        common->setLogFile(root / "log0", false);
        logFromThreadsWhile(SessionManager::currentSession(), [&] {
            for (int f = 1; f < kFiles; ++f)
                common->setLogFile(root / ("log" + std::to_string(f)), false);
        });
        common->flushLogFiles();
    });
    std::string all;
    for (int f = 0; f < kFiles; ++f)
        all += Testing::readTextFile(root / ("log" + std::to_string(f)));
    expectEveryMessageOnceAndWhole(all);
}

// The console gets a message after the logger has taken the log file and before it writes to it:
// holding a message here keeps it on its way to the log file of that moment.
class HoldingConsole : public RecordingConsole
{
public:
    explicit HoldingConsole(std::string marker) : marker(std::move(marker)) {}

    void print(const std::string& text, int level) override
    {
        if (text.find(marker) != std::string::npos) {
            ++held;
            HVO_REQUIRE(released.wait());
        }
        RecordingConsole::print(text, level);
    }

    const std::string marker;
    std::atomic<int> held{0};
    Testing::Gate released;
};

// Setting the log file again empties it while messages are still on their way to the previous stream
// of the same file. Those must land whole at the end of the file: not at their old position, which
// leaves a run of zero bytes in front of them or writes into the lines of the new stream.
TEST_F(LogConcurrencyTest, SettingTheSameLogFileAgainWhileThreadsLogLeavesNoHoleAndLosesNoLaterLine)
{
    constexpr int kHeld = kMessages / 2;
    Testing::TemporaryDirectory root;
    const std::string path = root / "same.log";
    runOnFreshThread([&] {
        HalvoCommon* common = HalvoCommon::get();
        HoldingConsole console(" message " + std::to_string(kHeld) + " ");
        common->setConsole(&console);
        common->setLogFile(path, false);
        Session* session = SessionManager::currentSession();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([session, t] {
                bindSession(session);
                const std::string text = payload(t);
                for (int i = 0; i < kMessages; ++i)
                    logInfo("thread %d message %d %s\n", t, i, text.c_str());
            });
        }
        // Every thread has written the first half of its messages and holds the next one.
        HVO_REQUIRE(Testing::eventually([&] { return console.held.load() == kThreads; }));
        common->setLogFile(path, false);
        console.released.open();
        for (std::thread& thread : threads)
            thread.join();
        common->flushLogFiles();
        common->setConsole(nullptr);
    });

    const std::string text = Testing::readTextFile(path);
    EXPECT_EQ(text.find('\0'), std::string::npos) << "a hole at byte " << text.find('\0');
    LoggedLines logged = parseLines(text);
    EXPECT_EQ(logged.bad, 0);
    // What was written before the emptying is gone; the held message and everything after it stay.
    std::set<int> expected;
    for (int i = kHeld; i < kMessages; ++i)
        expected.insert(i);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(logged.seen[t], expected) << "thread " << t;
}

TEST_F(LogConcurrencyTest, SwitchingTheConsoleWhileThreadsLogLosesAndMixesNothing)
{
    runOnFreshThread([] {
        RecordingConsole first;
        RecordingConsole second;
        HalvoCommon* common = HalvoCommon::get();
        common->setConsole(&first);
        logFromThreadsWhile(SessionManager::currentSession(), [&] {
            for (int round = 0; round < 200; ++round)
                common->setConsole(round % 2 ? &first : &second);
        });
        common->setConsole(nullptr);
        expectEveryMessageOnceAndWhole(first.text() + second.text());
    });
}

TEST_F(LogConcurrencyTest, SessionsKeepTheirOwnSinks)
{
    Testing::TemporaryDirectory root;
    std::vector<std::thread> threads;
    Testing::StartGate gate(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            HalvoCommon::get()->consoleMask = 0;
            HalvoCommon::get()->setLogFile(root / ("session" + std::to_string(t)), false);
            gate.arriveAndWait();
            for (int i = 0; i < 100; ++i)
                logWarning("session %d line %d\n", t, i);
            HalvoCommon::get()->flushLogFiles();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        std::string expected;
        for (int i = 0; i < 100; ++i)
            expected += kTestStamp + "session " + std::to_string(t) + " line " + std::to_string(i) + "\n";
        EXPECT_EQ(Testing::readTextFile(root / ("session" + std::to_string(t))), expected) << "session " << t;
    }
}

} // namespace
} // namespace Halvo::Common
