// Logging, settings and system methods as a host calls them: verbosity bits, log, the log file,
// interactive questions, memory figures, the update check, temporary directories and fixed texts.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/HalvoCommon.h"
#include "common/TemporaryDirectory.h"
#include "common/io/File.h"
#include "common/io/Process.h"
#include "interface/InterfaceTestSupport.h"
#include "support/InterfaceText.h"
#include "support/LoopbackHttpServer.h"

namespace Halvo::Testing {
namespace {

using CoreI::CoreInterface;
using CoreI::Verbose;

// The members are initialised in the order they are declared, so session must stay above core,
// which refers to an object inside it. The object behind common is reached through a static getter
// and not made per test, so a test that changes its masks has to put them back.
class SystemMethodsTest : public ::testing::Test
{
protected:
    InterfaceSession session;
    CoreInterface& core = session.object;
    Common::HalvoCommon& common = *Common::HalvoCommon::get();
};

TEST_F(SystemMethodsTest, VerbosityMethodsSetAndClearOneBitOfTheirMask)
{
    // Pointers to members let one loop body drive the three pairs of methods, each row naming the
    // mask that its pair must change.
    struct Method
    {
        const char* name;
        void (CoreInterface::*add)(Verbose const&);
        void (CoreInterface::*remove)(Verbose const&);
        std::atomic<std::int32_t> Common::HalvoCommon::*mask;
    } const methods[] = {
        {"console", &CoreInterface::addConsoleVerbose, &CoreInterface::removeConsoleVerbose,
         &Common::HalvoCommon::consoleMask},
        {"log file", &CoreInterface::addLogFileVerbose, &CoreInterface::removeLogFileVerbose,
         &Common::HalvoCommon::logFileMask},
        {"session log", &CoreInterface::addSessionLogFileVerbose, &CoreInterface::removeSessionLogFileVerbose,
         &Common::HalvoCommon::sessionLogMask},
    };
    // The bit is 1 shifted by the level modulo 32, so levels outside 0 to 31 wrap round: 33 lands
    // on bit 1 (0x2), and -1 lands on bit 31, the same as level 31.
    struct Level
    {
        std::int32_t level;
        std::uint32_t bit;
    } const levels[] = {{Verbose::ERR, 0x1}, {Verbose::INFO, 0x4}, {Verbose::SCRIPT, 0x20},
                        {-1, 0x80000000u}, {33, 0x2}, {31, 0x80000000u}};
    for (const Method& method : methods) {
        for (const Level& level : levels) {
            SCOPED_TRACE(std::string(method.name) + " " + std::to_string(level.level));
            std::atomic<std::int32_t>& mask = common.*method.mask;
            // Compared as unsigned, because bit 31 would make the signed value negative.
            const std::uint32_t before = static_cast<std::uint32_t>(mask.load());
            (core.*method.add)(Verbose(level.level));
            EXPECT_EQ(static_cast<std::uint32_t>(mask.load()), before | level.bit);
            (core.*method.remove)(Verbose(level.level));
            (core.*method.remove)(Verbose(level.level));
            // Removing twice must leave the bit clear, which a toggle would not. The result is
            // compared with the old mask without the bit, since the bit may have been set before
            // the row began.
            EXPECT_EQ(static_cast<std::uint32_t>(mask.load()), before & ~level.bit);
            // Undoes a removal that cleared a bit set beforehand: with a mask of 0x7, the INFO row
            // ends at 0x3 and this brings back 0x7 for the next row.
            mask.store(static_cast<std::int32_t>(before));
        }
    }
}

TEST_F(SystemMethodsTest, LogWritesThePlainTextAtItsLevels)
{
    // Each expected print starts with the level it was printed at. SCRIPT text comes out at level
    // 2 in any case, and first at level 5 as well when that bit is on; the unnamed levels 3 and -4
    // come out at 2. The percent signs in the text show that it is not taken as a format.
    struct Case
    {
        std::int32_t level;
        bool scriptOn;
        std::vector<std::string> prints;
    } const cases[] = {
        {Verbose::ERR, false, {"0 100% %s %d\n"}},
        {Verbose::WARNING, false, {"1 100% %s %d\n"}},
        {Verbose::INFO, false, {"2 100% %s %d\n"}},
        {Verbose::SCRIPT, false, {"2 100% %s %d\n"}},
        {Verbose::SCRIPT, true, {"5 100% %s %d\n", "2 100% %s %d\n"}},
        {3, true, {"2 100% %s %d\n"}},
        {-4, false, {"2 100% %s %d\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        if (c.scriptOn)
            core.addConsoleVerbose(Verbose::SCRIPT);
        // Remembers how many prints exist already, so that only those of this row are compared.
        const std::size_t from = session.prints().size();
        core.log("100% %s %d\n", Verbose(c.level));
        EXPECT_EQ(session.printsFrom(from), c.prints);
        // Runs for rows that never added the bit too, so each following row starts with script
        // output off.
        core.removeConsoleVerbose(Verbose::SCRIPT);
    }
}

TEST_F(SystemMethodsTest, LogFileIsEmptyUntilSetThenItsPath)
{
    TemporaryDirectory directory;
    EXPECT_EQ(std::string(core.getLogFile().c_str()), "");
    // The test does not create logs/deep itself, so the regular file found below shows that
    // setLogFile makes the directories on the way.
    const std::string path = directory / "logs/deep/session.log";
    core.setLogFile(path.c_str(), false);
    EXPECT_EQ(std::string(core.getLogFile().c_str()), path);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    // Nothing is compared here; the call only has to return without raising.
    core.setCoreDumpFile((directory / "core.dmp").c_str());
}

TEST_F(SystemMethodsTest, FixedTexts)
{
    // The texts are copied into std::string while the table is built, so no row keeps a pointer
    // into a returned object that is gone by the time the loop runs.
    struct Case
    {
        const char* name;
        std::string value;
        std::string expected;
    } const cases[] = {
        {"getVersion", core.getVersion().c_str(), "2024.3.0.2"},
        {"getCustomVersionTag", core.getCustomVersionTag().c_str(), "Undefined"},
        {"getProductName", core.getProductName().c_str(), common.getProductName()},
        {"getHalvoWebsiteURL", core.getHalvoWebsiteURL().c_str(), Core::HalvoCore::getHalvoWebsiteURL()},
        {"getTempDirectory", core.getTempDirectory().c_str(), session.core.getTempDirectoryPath()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value, c.expected);
    }
    // The row above compares two getters with each other and would also pass if both gave an empty
    // text.
    EXPECT_FALSE(std::string(core.getProductName().c_str()).empty());
}

TEST_F(SystemMethodsTest, MemoryFigures)
{
    const CoreI::availableMemoryReturn memory = core.availableMemory();
    EXPECT_GT(memory.totalPhys, 0);
    EXPECT_GT(memory.totalVirt, 0);
    EXPECT_LE(memory.availPhys, memory.totalPhys);
    EXPECT_LE(memory.availVirt, memory.totalVirt);

    // The peak of a process does not fall, so a reading before and one after must enclose the
    // method's own. Both are divided by 1000000 with the remainder dropped, which means 57900000
    // bytes count as 57.
    const auto before = static_cast<std::int64_t>(Common::getPeakProcessMemory() / 1000000u);
    const std::int64_t peak = core.getMemoryUsagePeak();
    const auto after = static_cast<std::int64_t>(Common::getPeakProcessMemory() / 1000000u);
    EXPECT_LE(before, peak);
    EXPECT_LE(peak, after);
}

TEST_F(SystemMethodsTest, InteractiveModeActsOnTheCurrentConsoleOnly)
{
    EXPECT_FALSE(core.isInteractiveMode());
    core.setInteractiveMode(true);
    EXPECT_TRUE(core.isInteractiveMode());
    EXPECT_TRUE(common.getConsole()->isInteractive());
    // The setting of the session's core stays off although the method reports true: the mode is
    // switched on the current console alone.
    EXPECT_FALSE(session.core.interactiveMode.get());
    core.setInteractiveMode(false);
    EXPECT_FALSE(core.isInteractiveMode());
}

// Answers the session's questions from the given text.
class AnsweringConsole
{
public:
    // The answers go through a temporary file because the console reads from a FILE. Without the
    // rewind, reading would start behind the text just written and find no answer. The console is
    // made current last, once it is complete.
    explicit AnsweringConsole(const std::string& answers) : input(std::tmpfile())
    {
        std::fputs(answers.c_str(), input);
        std::rewind(input);
        console.emplace(true, input);
        current.emplace(*console);
    }
    // Takes things down in reverse: the console stops being current before it is destroyed, and
    // the file is closed after its reader is gone. Left to the automatic member destruction, both
    // would outlive the fclose, as that runs after this body.
    ~AnsweringConsole()
    {
        current.reset();
        console.reset();
        std::fclose(input);
    }

    std::FILE* input;
    std::optional<RecordingConsole> console;
    std::optional<CurrentConsole> current;
};

TEST_F(SystemMethodsTest, QuestionsOfResetAndClearingAreAskedInInteractiveMode)
{
    // The parent of the session's own temporary directory is where the clearing looks, so the
    // stray directory is put there as a sibling.
    const std::string root = std::filesystem::path(core.getTempDirectory().c_str()).parent_path().string();
    const std::string stray = root + "/" + std::string(64, 'q');
    // The last row gives no input at all, and meeting the end of the input counts as yes for both
    // questions.
    struct Case
    {
        const char* answer;
        bool reset;
        bool cleared;
    } const cases[] = {{"n\n", false, false}, {"y\n", true, true}, {"", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Made again for each row, since a row answered with yes deletes it; after a no it is
        // still there and this call changes nothing.
        std::filesystem::create_directories(stray);
        session.core.setCurrentFile("kept");
        {
            // Two questions follow, so the answer is given twice: "n\n" becomes "n\nn\n", one line
            // for each.
            AnsweringConsole answers(std::string(c.answer) + c.answer);
            core.resetSession();
            core.clearOtherTemporaryDirectories();
            EXPECT_NE(answers.console->text().find("Are you sure you want to reset the session ?"),
                      std::string::npos);
            EXPECT_NE(answers.console->text().find("Are you sure that no other process of halvo is running ?"),
                      std::string::npos);
        }
        // The file name set above works as a marker: a reset empties it, a refused one leaves
        // "kept".
        EXPECT_EQ(std::string(core.getCurrentHalvoFile().c_str()), c.reset ? "" : "kept");
        EXPECT_EQ(std::filesystem::exists(stray), !c.cleared);
        // Never this session's own directory.
        EXPECT_TRUE(std::filesystem::is_directory(core.getTempDirectory().c_str()));
    }
}

class UpdateMethodsTest : public SystemMethodsTest
{
protected:
    // The old address is saved by the initialiser before the body replaces it with the local
    // server's. It is a static setting that outlives the fixture.
    UpdateMethodsTest() : savedSite(Core::HalvoCore::getUpdateSiteURL())
    {
        Core::HalvoCore::setUpdateSiteURL(server.url(""));
    }
    // This body runs before the members are destroyed, so the address is restored while the server
    // still exists.
    ~UpdateMethodsTest() override { Core::HalvoCore::setUpdateSiteURL(savedSite); }

    LoopbackHttpServer server;
    const std::string savedSite;
};

TEST_F(UpdateMethodsTest, CheckForUpdatesBothWaysAndItsErrors)
{
    // A higher number is reported as available, an equal one as up to date, and one with two parts
    // instead of four is refused with an error.
    struct Case
    {
        const char* number;
        std::string message;
        bool available;
        std::vector<std::string> prints;
    } const cases[] = {
        {"2099.1.0.0", kNothingRaised, true,
         {"2 New version available : 2099.1.0.0\n", "2 Download url : https://get.example/new\n"}},
        {"2024.3.0.2", kNothingRaised, false, {"2 Current version is up to date\n"}},
        {"2024.3", "Invalid version numver on server", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        Reply reply;
        reply.body = std::string("<?xml version=\"1.0\"?><version><number>") + c.number +
                     "</number><url>https://get.example/new</url><info>news</info></version>";
        server.setReply(reply);
        const std::size_t from = session.prints().size();
        // When the call raises, nothing is assigned and the result keeps its default values, which
        // is why the refused row expects false and empty texts.
        CoreI::checkForUpdatesReturn result;
        EXPECT_EQ(interfaceMessageOf([&] { result = core.checkForUpdates(); }), c.message);
        EXPECT_EQ(result.newVersionAvailable, c.available);
        EXPECT_EQ(std::string(result.newVersion.c_str()), c.available ? c.number : "");
        EXPECT_EQ(std::string(result.newVersionLink.c_str()), c.available ? "https://get.example/new" : "");
        EXPECT_EQ(std::string(result.htmlInfo.c_str()), c.available ? "news" : "");
        std::vector<std::string> printed;
        // Keeps the level 2 lines that tell the outcome and drops blank ones and those about
        // execution and its time, which would differ between runs.
        for (const std::string& line : session.printsFrom(from))
            if (line.rfind("2 ", 0) == 0 && line.find("executing") == std::string::npos &&
                line.find("execution time") == std::string::npos && line != "2 \n")
                printed.push_back(line);
        // For a refused number only the message and the empty result are checked, not what was
        // printed.
        if (c.message == kNothingRaised) {
            EXPECT_EQ(printed, c.prints);
        }
    }
}

TEST_F(SystemMethodsTest, PushAnalyticChangesNothingWhetherOnOrOff)
{
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        session.core.enableAnalytics.set(on);
        EXPECT_EQ(interfaceMessageOf([&] { core.pushAnalytic("name", "data"); }), kNothingRaised);
    }
    session.core.enableAnalytics.set(false);
}

// No method of any group is left without its body.
TEST(SystemMethodsTableTest, NoMethodOfTheseGroupsRaisesNotYetImplemented)
{
    InterfaceSession session;
    // Those with effects the walk must not have on the test process.
    const std::set<std::string> skipped{"setLogFile", "setCoreDumpFile", "clearOtherTemporaryDirectories",
                                        "checkForUpdates", "setCurrentThreadAsProcessThread", "save", "load",
                                        "parallelStart"};
    std::vector<std::string> missing;
    for (const FunctionCall& call : functionCalls()) {
        if (skipped.count(call.method->name) != 0)
            continue;
        // Calls may well raise other messages for the arguments they are given; only this one text
        // marks a method as missing.
        const std::string message = interfaceMessageOf([&] { call.call(session.object); });
        if (message == "Not yet implemented")
            missing.push_back(call.method->name);
    }
    // A group started is finished, or it is never freed.
    const std::string started =
        interfaceMessageOf([&] { session.object.parallelFinish(session.object.parallelStart(true, "", -1)); });
    // The walk skips parallelStart, so its result is added here by hand.
    if (started == "Not yet implemented")
        missing.push_back("parallelStart");
    // The entity, property and description groups are built elsewhere; this lists what is left.
    for (const char* name :
         {"resetSession", "unsavedUserChanges", "getCurrentHalvoFile", "isCurrentHalvoFileModified",
          "parallelAddJob", "parallelFinish", "parallelStart", "popProgression", "pushProgression",
          "stepProgression", "clearUndoRedo", "endUndoRedoStep", "getRedoStack", "getRedoStepUserData",
          "getUndoStack", "getUndoStepUserData", "hasRecordingStep", "redo", "startUndoRedoStep", "stopProcess",
          "toggleUndoRedo", "undo", "isInteractiveMode", "setInteractiveMode", "availableMemory",
          "getCustomVersionTag", "getMemoryUsagePeak", "getHalvoWebsiteURL", "getProductName", "getTempDirectory",
          "getVersion", "pushAnalytic", "addConsoleVerbose", "addLogFileVerbose", "addSessionLogFileVerbose",
          "getLogFile", "log", "removeConsoleVerbose", "removeLogFileVerbose", "removeSessionLogFileVerbose"})
        EXPECT_EQ(std::count(missing.begin(), missing.end(), std::string(name)), 0) << name;
}

} // namespace
} // namespace Halvo::Testing
