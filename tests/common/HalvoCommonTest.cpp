/*
 * Checks the logging session that belongs to a thread, with its consoles, level masks, log file
 * and session log file, and the product name and version. Tests of the session run on a fresh
 * thread, so they begin with default masks and no files, whatever ran before. The clock is fixed,
 * so a stamp is a known text and whole files can be compared.
 */
#include "common/HalvoCommon.h"
#include "common/io/File.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TemporaryDirectory.h"
#include "common/Exception.h"
#include "common/Log.h"
#include "common/Text.h"

namespace Halvo::Common {
namespace {

using Testing::CurrentConsole;
using Testing::kTestStamp;
using Testing::readTextFile;
using Testing::RecordingConsole;
using Testing::runOnFreshThread;
using Testing::writeTextFile;

class HalvoCommonTest : public ::testing::Test
{
protected:
    Testing::FixedLogClock clock{Testing::testTime()};
    Testing::TemporaryDirectory root;
};

TEST_F(HalvoCommonTest, StartsWithTheDefaultMasksAndItsOwnConsole)
{
    runOnFreshThread([] {
        HalvoCommon* common = HalvoCommon::get();
        EXPECT_EQ(common->consoleMask.load(), 0x07);
        EXPECT_EQ(common->logFileMask.load(), 0x07);
        // Contains the three bits of the other masks and two more, so some messages reach the
        // session log alone.
        EXPECT_EQ(common->sessionLogMask.load(), 0x4F);
        Console* own = common->getConsole();
        ASSERT_NE(own, nullptr);
        EXPECT_FALSE(own->isInteractive());
        EXPECT_EQ(common->getLogFile(), nullptr);
        EXPECT_EQ(common->getSessionLogFile(), nullptr);

        RecordingConsole other;
        common->setConsole(&other);
        EXPECT_EQ(common->getConsole(), &other);
        // Null does not leave the session without a console; it brings back its own.
        common->setConsole(nullptr);
        EXPECT_EQ(common->getConsole(), own);
    });
}

TEST_F(HalvoCommonTest, ProductIdentityComesFromTheBuild)
{
    runOnFreshThread([] {
        HalvoCommon* common = HalvoCommon::get();
        // Searching backwards from position 0 can only match at the start, which makes this a test
        // for the prefix.
        EXPECT_EQ(common->getProductName().rfind("Halvo", 0), 0u) << common->getProductName();
        EXPECT_GT(common->getProductName().size(), 5u) << "the edition follows the product word";
        // Dot-separated numbers.
        const std::string version = common->getProductVersion(0);
        std::vector<std::string> numbers;
        splitString(version, ".", numbers, true);
        EXPECT_FALSE(version.empty());
        for (const std::string& number : numbers)
            EXPECT_TRUE(!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) << version;
        // The first five characters are the word "Halvo" itself, so "HalvoSDK" would become "Halvo
        // SDK".
        EXPECT_EQ(common->getProductDisplayName(), "Halvo " + common->getProductName().substr(5));
    });
}

TEST_F(HalvoCommonTest, ProductVersionKeepsTheAskedParts)
{
    struct Case
    {
        const char* version;
        int parts;
        const char* expected;
    };
    // Zero, a negative number or more parts than there are give the version unchanged. Empty parts
    // are passed over when counting, so two parts of "1..2" are "1.2", while asking for 0 keeps
    // both dots.
    const Case cases[] = {
        {"1.2.3", 0, "1.2.3"}, {"1.2.3", -1, "1.2.3"}, {"1.2.3", 1, "1"}, {"1.2.3", 2, "1.2"},
        {"1.2.3", 3, "1.2.3"}, {"1.2.3", 5, "1.2.3"},  {"1..2", 2, "1.2"}, {"1..2", 0, "1..2"},
        {"", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.version << " parts " << c.parts);
        const HalvoCommon common("HalvoSDK", c.version);
        EXPECT_EQ(common.getProductVersion(c.parts), c.expected);
    }
}

TEST_F(HalvoCommonTest, DisplayNameSeparatesEveryProductWord)
{
    EXPECT_EQ(HalvoCommon("HalvoSDK", "1").getProductDisplayName(), "Halvo SDK");
    // A space follows the word at each place it occurs, even at the very end; a name without the
    // word stays as it is.
    EXPECT_EQ(HalvoCommon("HalvoHalvo", "1").getProductDisplayName(), "Halvo Halvo ");
    EXPECT_EQ(HalvoCommon("Other", "1").getProductDisplayName(), "Other");
}

TEST_F(HalvoCommonTest, LogFileGetsItsLevelsAndAStampAtItsStart)
{
    // Neither directory exists yet, so setting the log file has to create them.
    const std::string path = root / "logs/deeper/halvo.log";
    runOnFreshThread([&] {
        RecordingConsole console;
        CurrentConsole current(console);
        HalvoCommon* common = HalvoCommon::get();
        logInfo("before");  // the thread is not at a line start
        common->setLogFile(path, false);
        EXPECT_EQ(common->getLogFile()->getPath(), path);
        logInfo("first\n");   // the empty file still gets the stamp
        logDetail("detail\n");  // not in the file's mask
        // The mask can change while the file is open and applies from the next message on.
        common->logFileMask |= static_cast<std::int32_t>(levelBit(kLevelLog));
        logDetail("wanted");
        // Continues the line that "wanted" began at another level, so no second stamp is written.
        logError(" now\n");
        // The file is still open, and without the flush part of the text could be missing from
        // what is read back.
        common->flushLogFiles();
        EXPECT_EQ(readTextFile(path), kTestStamp + "first\n" + kTestStamp + "wanted now\n");
    });
}

TEST_F(HalvoCommonTest, AFreshSinkGetsOneStampWhenTheLineStartsAnyway)
{
    const std::string path = root / "halvo.log";
    runOnFreshThread([&] {
        RecordingConsole console;
        CurrentConsole current(console);
        HalvoCommon* common = HalvoCommon::get();
        logDetail("unseen\n");  // formatted for the session log only: the thread is at a line start
        common->setLogFile(path, false);
        logInfo("first\n");
        common->flushLogFiles();
        // Both the new file and the new line call for a stamp, yet console and file get just one.
        EXPECT_EQ(console.text(), kTestStamp + "first\n");
    });
    EXPECT_EQ(readTextFile(path), kTestStamp + "first\n");
}

TEST_F(HalvoCommonTest, ReplacingTheLogFileClosesTheOldOneAndEmptiesTheNew)
{
    const std::string first = root / "first.log";
    const std::string second = root / "second.log";
    // Must be gone in the end: opening a log file empties it.
    writeTextFile(second, "left from an earlier run\n");
    runOnFreshThread([&] {
        RecordingConsole console;
        CurrentConsole current(console);
        HalvoCommon* common = HalvoCommon::get();
        common->setLogFile(first, false);
        logInfo("one\n");
        // A weak pointer, so that the test itself does not keep the old file alive and can see the
        // session let go of it.
        std::weak_ptr<File> old = common->getLogFile();
        common->setLogFile(second, false);
        EXPECT_TRUE(old.expired()) << "nothing else holds the previous file";
        logInfo("two\n");
        common->flushLogFiles();
    });
    EXPECT_EQ(readTextFile(first), kTestStamp + "one\n");
    EXPECT_EQ(readTextFile(second), kTestStamp + "two\n");
}

TEST_F(HalvoCommonTest, ReopeningTheSameLogFileStartsItCleanly)
{
    const std::string path = root / "same.log";
    runOnFreshThread([&] {
        RecordingConsole console;
        CurrentConsole current(console);
        HalvoCommon* common = HalvoCommon::get();
        common->setLogFile(path, false);
        logInfo("a first line that is longer than the second\n");  // still buffered in the stream
        // The old stream has to be finished before the new one starts on the same path. If its
        // buffered line were written later, it would turn up in the file beside "two".
        common->setLogFile(path, false);
        logInfo("two\n");
        common->flushLogFiles();
    });
    EXPECT_EQ(readTextFile(path), kTestStamp + "two\n");
}

TEST_F(HalvoCommonTest, AFailedReplacementKeepsThePreviousLogFile)
{
    const std::string good = root / "good.log";
    // A regular file in the place of a directory, so that creating the directories for
    // "plain/sub/x.log" fails. The two calls below thus fail at different steps, one at opening
    // and one at creating directories.
    writeTextFile(root / "plain", "a file where a directory is needed");
    runOnFreshThread([&] {
        RecordingConsole console;
        CurrentConsole current(console);
        HalvoCommon* common = HalvoCommon::get();
        common->setLogFile(good, false);
        logInfo("one\n");
        try {
            common->setLogFile(root.str(), false);  // a directory cannot be opened for writing
            ADD_FAILURE() << "no error";
        } catch (const ExceptionFile& error) {
            EXPECT_EQ(error.getMessage(), "Invalid file path '" + root.str() + "'");
        }
        EXPECT_THROW(common->setLogFile(root / "plain/sub/x.log", false), ExceptionSystem);
        EXPECT_EQ(common->getLogFile()->getPath(), good);
        logInfo("two\n");
        common->flushLogFiles();
    });
    // Both lines are there, so the previous file stayed open through the failures and was not
    // emptied.
    EXPECT_EQ(readTextFile(good), kTestStamp + "one\n" + kTestStamp + "two\n");
}

TEST_F(HalvoCommonTest, SessionLogSinkAndKeptHistory)
{
    const std::string sessionPath = root / "session.log";
    const std::string withHistory = root / "with.log";
    const std::string withoutHistory = root / "without.log";
    runOnFreshThread([&] {
        RecordingConsole console;
        CurrentConsole current(console);
        HalvoCommon* common = HalvoCommon::get();
        // The caller creates and opens this file; the session is only handed it.
        auto sessionLog = std::make_shared<RegularFile>(sessionPath, true);
        sessionLog->open(File::kModeWrite);
        common->setSessionLogFile(sessionLog);
        logInfo("info");
        logDetail(" detail\n");  // LOG is in the session log's mask only
        logTrace("trace\n");     // in no mask
        // Asking for history copies what the session log holds so far into the new file. That
        // includes " detail", which the log file's own mask would have kept out.
        common->setLogFile(withHistory, true);
        logWarning("after\n");
        common->setLogFile(withoutHistory, false);
        common->flushLogFiles();
        // The console never shows " detail", but its line end counts for the thread. The next
        // message therefore gets a stamp, right behind "info" on the same console line.
        EXPECT_EQ(console.text(), kTestStamp + "info" + kTestStamp + "after\n");
    });
    const std::string history = kTestStamp + "info detail\n";
    EXPECT_EQ(readTextFile(sessionPath), history + kTestStamp + "after\n");
    EXPECT_EQ(readTextFile(withHistory), history + kTestStamp + "after\n");
    // Opened after the last message and without history, so it stays empty.
    EXPECT_EQ(readTextFile(withoutHistory), "");
}

TEST_F(HalvoCommonTest, FilesThatAreNotOpenAreSkipped)
{
    runOnFreshThread([&] {
        RecordingConsole console;
        CurrentConsole current(console);
        HalvoCommon* common = HalvoCommon::get();
        // Set without being opened. Logging has to pass over it without an error and still reach
        // the console.
        common->setSessionLogFile(std::make_shared<RegularFile>(root / "never-opened.log"));
        logInfo("still printed\n");
        EXPECT_EQ(console.text(), kTestStamp + "still printed\n");
    });
}

} // namespace
} // namespace Halvo::Common
