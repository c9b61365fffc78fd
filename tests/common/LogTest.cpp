/*
 * Checks how a logged message becomes console text: where time stamps go, which levels pass a
 * sink's mask, and how the per-thread format buffer grows. The fixture pins the log clock, so
 * expected texts can be built from one constant stamp. A typical body starts a fresh thread, makes
 * a RecordingConsole current there, logs, and compares the console's text or recorded levels.
 * Masks and line state are changed without being put back, which works because they belong to the
 * session or thread of that one body.
 */
#include "common/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>

#include "common/Exception.h"
#include "common/HalvoCommon.h"
#include "LogCapture.h"

namespace Halvo::Common {
namespace {

using Testing::CurrentConsole;
using Testing::kTestStamp;
using Testing::RecordingConsole;
using Testing::runOnFreshThread;

// Every test body runs on a fresh thread, so in a session of its own and with clean line state.
class LogTest : public ::testing::Test
{
protected:
    // The pinned time sits in a static, not per thread, so the threads a body starts stamp with it
    // too.
    Testing::FixedLogClock clock{Testing::testTime()};
};

// The calls build on each other: "three\nfour" leaves its line open, so " five" joins it
// unstamped, and the newline after "five" is what gives "six" its stamp.
TEST_F(LogTest, StampsEveryLineAsTheThreadReachesIt)
{
    runOnFreshThread([] {
        RecordingConsole console;
        CurrentConsole current(console);
        logInfo("one\n");          // a console that printed nothing gets the stamp
        logInfo("two\n");          // the thread is at a line start
        logInfo("three\nfour");    // both lines stamped; the line stays open
        logInfo(" %s\n", "five");  // continues it
        logInfo("six");
        const std::string& s = kTestStamp;
        EXPECT_EQ(console.text(), s + "one\n" + s + "two\n" + s + "three\n" + s + "four five\n" + s + "six");
    });
}

TEST_F(LogTest, StampFieldsArePaddedAsSpecifiedAndTheYearIsNot)
{
    struct Case
    {
        int year, month, day, hour, minute, second;
        const char* stamp;
    };
    // Month, day, minute and second are zero-filled to two digits, while the hour is filled with a
    // space: 9:07:02 gives " 9:07:02". The year 987 stays at three digits.
    const Case cases[] = {
        {2024, 3, 5, 9, 7, 2, "[2024/03/05  9:07:02] "},
        {2024, 12, 31, 8, 5, 9, "[2024/12/31  8:05:09] "},
        {2024, 11, 22, 13, 45, 59, "[2024/11/22 13:45:59] "},
        {2025, 1, 1, 0, 0, 0, "[2025/01/01  0:00:00] "},
        {987, 10, 10, 23, 59, 10, "[987/10/10 23:59:10] "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stamp);
        LogDateTime time;
        time.year = c.year;
        time.month = c.month;
        time.day = c.day;
        time.hour = c.hour;
        time.minute = c.minute;
        time.second = c.second;
        // Overrides the fixture's time for this round. Its destructor passes nullptr to
        // setLogClock instead of restoring the earlier clock, so each round has to pin a time
        // before it logs.
        Testing::FixedLogClock pinned(time);
        runOnFreshThread([&] {
            RecordingConsole console;
            CurrentConsole current(console);
            logWarning("x");
            EXPECT_EQ(console.text(), std::string(c.stamp) + "x");
        });
    }
}

TEST_F(LogTest, MessageShapesAtAndAwayFromALineStart)
{
    // Here printed is what the message alone adds to the console, and nextStartsLine tells whether
    // the "z" logged after it gets a stamp.
    struct Case
    {
        const char* message;
        bool atLineStart;
        std::string printed;
        bool nextStartsLine;
    };
    const std::string& s = kTestStamp;
    // A stamp is written when a line is reached, even if it stays empty. Away from a line start,
    // "a\n\nb" gives "a\n", then a stamped empty line, then a stamped "b". An empty message at a
    // line start prints the bare stamp, and "z" then follows it without a second one.
    const Case cases[] = {
        {"", true, s, false},
        {"", false, "", false},
        {"\n", true, s + "\n", true},
        {"\n", false, "\n", true},
        {"a\n\nb", false, "a\n" + s + "\n" + s + "b", false},
        {"a\nb\n", true, s + "a\n" + s + "b\n", true},
        {"a", true, s + "a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.message << "\" at line start " << c.atLineStart);
        runOnFreshThread([&] {
            RecordingConsole console;
            CurrentConsole current(console);
            // The first message on an unused console is stamped in any case, so this one uses that
            // up and leaves the thread at a line start or in an open line.
            logInfo(c.atLineStart ? "prime\n" : "prime");
            const std::size_t primed = console.text().size();
            logInfo("%s", c.message);
            logInfo("z");
            const std::string after = console.text().substr(primed);
            EXPECT_EQ(after, c.printed + (c.nextStartsLine ? s : "") + "z");
        });
    }
}

// A stamp needs a console that has printed nothing or a thread that knows it is at a line start.
// The inner thread has neither for "second", but its newline earns "third" a stamp.
TEST_F(LogTest, ANewThreadOnAConsoleThatPrintedStartsWithoutAStamp)
{
    runOnFreshThread([] {
        RecordingConsole console;
        CurrentConsole current(console);
        logInfo("first\n");
        Session* session = SessionManager::currentSession();
        runOnFreshThread([session] {
            // Without this the inner thread would get a session of its own and miss this console.
            bindSession(session);
            logInfo("second\n");
            logInfo("third\n");
        });
        EXPECT_EQ(console.text(), kTestStamp + "first\n" + "second\n" + kTestStamp + "third\n");
    });
}

// The line state follows what was formatted, not what the console shows: the unseen "b\n" ends the
// line, so "c" is stamped right behind "a". Once the session log mask is 0, "d\n" is dropped
// before that point and "e" continues the line of "c".
TEST_F(LogTest, AMessageOnlyTheSessionLogWantsIsFormattedAndMovesTheLineState)
{
    runOnFreshThread([] {
        RecordingConsole console;
        CurrentConsole current(console);
        logInfo("a");
        logDetail("b\n");  // written nowhere, as no session log file is open
        logInfo("c");
        HalvoCommon::get()->sessionLogMask = 0;
        logDetail("d\n");  // no sink wants it: not even the line state changes
        logInfo("e");
        EXPECT_EQ(console.text(), kTestStamp + "a" + kTestStamp + "c" + "e");
    });
}

TEST_F(LogTest, EachSinkTakesTheLevelsOfItsMask)
{
    runOnFreshThread([] {
        RecordingConsole console;
        CurrentConsole current(console);
        HalvoCommon* common = HalvoCommon::get();
        // Under the default console mask this round prints levels 0, 1 and 2; the next round, with
        // two bits set, prints 7 and 8.
        for (int level = 0; level <= kLevelQualif; ++level)
            logMessage(level, "%d\n", level);
        common->consoleMask = static_cast<std::int32_t>(levelBit(kLevelQualif) | levelBit(kLevelDebugCustom));
        for (int level = 0; level <= kLevelQualif; ++level)
            logMessage(level, "%d\n", level);
        // The level counts modulo 32 and reaches the console as given.
        common->consoleMask = static_cast<std::int32_t>(levelBit(kLevelInfo));
        // 34 modulo 32 is 2, the info bit, so it passes and is recorded as 34; 35 becomes 3, which
        // the mask leaves out.
        logMessage(34, "34\n");
        logMessage(35, "35\n");

        const std::vector<std::pair<int, std::string>> expected = {
            {0, kTestStamp + "0\n"}, {1, kTestStamp + "1\n"}, {2, kTestStamp + "2\n"},
            {7, kTestStamp + "7\n"}, {8, kTestStamp + "8\n"}, {34, kTestStamp + "34\n"},
        };
        EXPECT_EQ(console.recorded(), expected);
    });
}

TEST_F(LogTest, EntryPointsLogAtTheirLevels)
{
    struct Case
    {
        void (*entry)(const char*, ...);
        int level;
    };
    const Case cases[] = {
        {logError, kLevelError},   {logWarning, kLevelWarning}, {logInfo, kLevelInfo},
        {logDetail, kLevelLog},    {logTrace, kLevelDebug},     {logScript, kLevelScript},
        {logException, kLevelException},
    };
    runOnFreshThread([&] {
        RecordingConsole console;
        CurrentConsole current(console);
        // All bits set, so no entry point is filtered out, whatever its level.
        HalvoCommon::get()->consoleMask = -1;
        for (const Case& c : cases)
            c.entry("%d", c.level);
        const auto recorded = console.recorded();
        // Must stop the body on a mismatch, because the loop below uses the same index for both
        // lists.
        ASSERT_EQ(recorded.size(), std::size(cases));
        for (std::size_t i = 0; i < recorded.size(); ++i) {
            EXPECT_EQ(recorded[i].first, cases[i].level);
            // No message ends in a newline, so only the first carries a stamp.
            EXPECT_EQ(recorded[i].second, (i == 0 ? kTestStamp : "") + std::to_string(cases[i].level));
        }
    });
}

TEST_F(LogTest, OutsideTextIsLoggedAsPlainText)
{
    runOnFreshThread([] {
        RecordingConsole console;
        CurrentConsole current(console);
        HalvoCommon::get()->consoleMask |= static_cast<std::int32_t>(levelBit(kLevelException));
        // Read as a format, this text would make %s and %n fetch arguments that were not passed;
        // it has to come out unchanged.
        logText(kLevelError, "100%d %s %n done\n");
        logExceptionMessage(ExceptionCore("%s", "", "", 0, "50% of %s"));
        EXPECT_EQ(console.text(), kTestStamp + "100%d %s %n done\n" + kTestStamp + "50% of %s");
        EXPECT_EQ(console.recorded().back().first, kLevelException);
    });
}

TEST_F(LogTest, AFormatThatCannotBeFormattedIsLoggedAsItsOwnText)
{
    // A wide character outside the C locale's character set cannot be converted.
    const wchar_t unconvertible[] = {0xE9, 0};
    // With no buffer and size 0 this only measures, and a negative result means the conversion
    // failed. Where it succeeds, the fallback cannot be provoked and the test is skipped.
    if (std::snprintf(nullptr, 0, "%ls", unconvertible) >= 0)
        GTEST_SKIP() << "the C library converts the character";
    runOnFreshThread([&] {
        RecordingConsole console;
        CurrentConsole current(console);
        logInfo("name %ls\n", unconvertible);
        logInfo("next");
        // The fallback text goes through the usual line handling: its newline counts, so "next" is
        // stamped.
        EXPECT_EQ(console.text(), kTestStamp + "name %ls\n" + kTestStamp + "next");
    });
}

TEST_F(LogTest, FormatBufferGrowsInSteps)
{
    // The capacity belongs to the thread, so only a fresh one is sure to start at 0.
    runOnFreshThread([] {
        EXPECT_EQ(threadFormatBufferCapacity(), 0u);
        char* first = threadFormatBuffer(1);
        EXPECT_EQ(threadFormatBufferCapacity(), 4096u);
        first[0] = 'k';
        EXPECT_EQ(threadFormatBuffer(4096), first) << "a capacity that suffices keeps the buffer";
        EXPECT_EQ(first[0], 'k');
        // One byte over 4096 moves to the next multiple, 8192. The buffer may be replaced here, so
        // the pointer in first is not used again.
        char* second = threadFormatBuffer(4097);
        EXPECT_EQ(threadFormatBufferCapacity(), 8192u);
        second[8191] = 'm';
        EXPECT_EQ(threadFormatBuffer(100), second);
        EXPECT_EQ(threadFormatBufferCapacity(), 8192u) << "it never shrinks";
        EXPECT_EQ(second[8191], 'm');
        EXPECT_NE(threadFormatBuffer(0), nullptr);
    });
}

TEST_F(LogTest, LongMessagesAreFormattedWhole)
{
    runOnFreshThread([] {
        RecordingConsole console;
        CurrentConsole current(console);
        const std::string text(10000, 'q');
        logInfo("<%s>", text.c_str());
        EXPECT_EQ(console.text(), kTestStamp + "<" + text + ">");
        // 10000 characters, two brackets and the terminator need 10003 bytes, which rounds up to
        // three steps of 4096. The check runs on the logging thread, as another one would see its
        // own capacity.
        EXPECT_EQ(threadFormatBufferCapacity(), 12288u);
    });
}

TEST_F(LogTest, ThreadsKeepTheirOwnLineState)
{
    runOnFreshThread([] {
        RecordingConsole console;
        CurrentConsole current(console);
        logInfo("a\n");  // this thread is now at a line start
        Session* session = SessionManager::currentSession();
        runOnFreshThread([session] {
            bindSession(session);
            logInfo("b");  // a new thread is not
        });
        // The inner thread left the console in the middle of a line, but this thread last ended
        // one, so "c" is stamped straight after "b".
        logInfo("c");
        EXPECT_EQ(console.text(), kTestStamp + "a\n" + "b" + kTestStamp + "c");
    });
}

} // namespace
} // namespace Halvo::Common
