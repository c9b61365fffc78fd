/*
 * Follows an interface logger through its life: made, given arguments and flags, started, finished
 * and released. Most tests run in a fresh session with a recording console and fixed log stamps,
 * and compare the printed lines with one shared expectation. Others look at what a call does
 * besides printing: the thread's current logger, the progress mute, the memory pool and the
 * automatic undo step. Release matters as much as finish, because an exception skips finish and
 * leaves the remaining work to the destructor.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <regex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "common/Allocator.h"
#include "common/Exception.h"
#include "common/HalvoCommon.h"
#include "common/LogCapture.h"
#include "common/LogText.h"
#include "common/io/File.h"
#include "core/UndoTestSupport.h"
#include "core/calllog/InterfaceLogger.h"
#include "core/calllog/InterfaceLoggerSlot.h"
#include "core/parallel/Progress.h"
#include "core/session/HalvoCore.h"
#include "remote/RemoteConnection.h"
#include "support/CoreAccess.h"
#include "support/FreshSession.h"
#include "support/TemporaryRoot.h" // the program's own temporary root

namespace Halvo::Core {
namespace {

using CoreI::List;
using CoreI::PropertyType;
using CoreI::String;
using Testing::CurrentConsole;
using Testing::FixedLogClock;
using Testing::kTestStamp;
using Testing::Node;
using Testing::RecordingConsole;
using Testing::runInFreshSession;
using Testing::testTime;
using Testing::UndoSession;

FunctionLoggerFlags makeFlags(bool function, bool parameters, bool time)
{
    FunctionLoggerFlags flags;
    flags.enableFunction = function;
    flags.enableParameters = parameters;
    flags.enableExecutionTime = time;
    return flags;
}

// The flags for calls whose printing is not meant to be held back by the function's own switches.
const FunctionLoggerFlags kAllOn = makeFlags(true, true, true);

std::string withoutStamps(std::string text)
{
    // After an erase the search goes on at the same place, because the following text has moved
    // there; two stamps in a row are both removed.
    for (std::size_t at = text.find(kTestStamp); at != std::string::npos; at = text.find(kTestStamp, at))
        text.erase(at, kTestStamp.size());
    return text;
}

// The elapsed time varies: every "N.NNN s" reads "T s".
std::string withoutTimes(const std::string& text)
{
    // Static, so the expression is compiled once. It wants exactly three decimals before the unit:
    // "0.012 s" becomes "T s", while "12" in an argument stays.
    static const std::regex time("[0-9]+\\.[0-9]{3} s");
    return std::regex_replace(text, time, "T s");
}

// The calling thread's session with its core, a recording console made current after the core's,
// pinned log stamps and the process-wide switches given back at the end.
class LoggerSession
{
public:
    // Members are set up in the order of their declaration, not of this list. The core must come
    // first, since the console has to be made current after the core's own.
    LoggerSession()
        : core(*HalvoCore::get()), current(console), clock(testTime()), savedSwitches(interfaceLoggerSwitches())
    {
    }
    LoggerSession(const LoggerSession&) = delete;
    LoggerSession& operator=(const LoggerSession&) = delete;
    // The switches belong to the process and would otherwise carry over into the next test.
    ~LoggerSession() { setInterfaceLoggerSwitches(savedSwitches); }

    // What the console printed, one entry per print with its level ("2 text"), stamps left out.
    std::vector<std::string> prints() const
    {
        std::vector<std::string> result;
        // Stamps go before times, so that the pattern for the elapsed time sees just the message
        // text.
        for (const auto& [level, text] : console.recorded())
            result.push_back(std::to_string(level) + " " + withoutTimes(withoutStamps(text)));
        return result;
    }

    HalvoCore& core;
    // Declared before the object that makes it current, so it is destroyed after that object and
    // is not left in use.
    RecordingConsole console;
    CurrentConsole current;
    FixedLogClock clock;
    const FunctionLoggerFlags savedSwitches;
};

// The logger of setProperty(12, "Name", "say "hi"") as the frame makes it: made, arguments
// recorded, the function's flags copied and started. Finish and release are the caller's.
std::unique_ptr<InterfaceLogger> startSetProperty(const FunctionLoggerFlags& flags = kAllOn)
{
    // With false as the last argument, start() may open an undo step for the call; the tests that
    // pass true get none.
    std::unique_ptr<InterfaceLogger> logger(new InterfaceLogger("core", "setProperty", false));
    logger->addArgument("entity", std::uint32_t{12}, true);
    logger->addArgument("propertyName", String("Name"), false);
    logger->addArgument("propertyValue", String("say \"hi\""), false);
    // The function's flags arrive after the arguments were recorded and before start(), which uses
    // them to decide on printing. They can therefore hide arguments but not prevent their
    // recording.
    logger->setFlags(flags);
    logger->start();
    return logger;
}

// Each entry is one print, led by its level. The blank line is a print of its own, and quotes
// inside a value are shown without escapes. Tests without arguments pick the first, second and
// last entries.
const std::vector<std::string> kPrintedSetProperty = {
    "2 \n",
    "2 executing command core.setProperty\n",
    "2 entity:\t 12\n",
    "2 propertyName:\t \"Name\"\n",
    "2 propertyValue:\t \"say \"hi\"\"\n",
    "2 Command execution time : T s\n",
};

TEST(InterfaceLoggerTest, OutermostCallPrintsItsLineArgumentsAndTime)
{
    runInFreshSession([] {
        LoggerSession session;
        std::unique_ptr<InterfaceLogger> logger = startSetProperty();
        EXPECT_TRUE(logger->isPrinted());
        EXPECT_TRUE(logger->isOutermost());
        logger->finish();
        logger.reset();
        EXPECT_EQ(session.prints(), kPrintedSetProperty);
        // After the release the thread's slot is empty, so the next call on it can be outermost
        // again.
        EXPECT_EQ(currentInterfaceLogger(), nullptr);
    });
}

// Recording alone fixes an argument's text, so the logger is not started here. The cases share one
// logger and are told apart by their index.
TEST(InterfaceLoggerTest, ArgumentTexts)
{
    runInFreshSession([] {
        LoggerSession session;
        List<std::uint32_t> ids(3);
        ids.data[0] = 1;
        ids.data[1] = 22;
        // The largest 32-bit value, which would read -1 if it were printed as signed.
        ids.data[2] = 4294967295u;
        List<String> texts(2);
        texts.data[0] = "a";
        texts.data[1] = "b\"c\\";
        List<PropertyType> types(3);
        types.data[0] = PropertyType::STRING;
        // Accepted although it has no name to show: the text falls back on the number, as
        // "core.PropertyType.20".
        types.data[1] = PropertyType(20);
        types.data[2] = PropertyType::UNKNOWN;
        // The length 5 is given so that the zero byte and the text after it get into the string.
        // The recorded text still ends before that byte, as "ab".
        String withNul(std::string("ab\0cd", 5));

        InterfaceLogger logger("Core", "anything", true);
        const struct Case
        {
            const char* name;
            // Held as a closure, since addArgument takes a different type in nearly every case and
            // one table has to hold them all.
            std::function<void()> add;
            const char* text;
        } cases[] = {
            {"unsigned", [&] { logger.addArgument("unsigned", std::uint32_t{4000000000u}, true); }, "4000000000"},
            {"true", [&] { logger.addArgument("true", true, false); }, "True"},
            {"false", [&] { logger.addArgument("false", false, false); }, "False"},
            {"text", [&] { logger.addArgument("text", String("x \"y\" \\n %s"), false); }, "\"x \"y\" \\n %s\""},
            {"empty text", [&] { logger.addArgument("empty text", String(), false); }, "\"\""},
            {"text with NUL", [&] { logger.addArgument("text with NUL", withNul, false); }, "\"ab\""},
            {"ids", [&] { logger.addArgument("ids", ids, true); }, "[1, 22, 4294967295]"},
            {"no ids", [&] { logger.addArgument("no ids", List<std::uint32_t>(), true); }, "[]"},
            {"texts", [&] { logger.addArgument("texts", texts, false); }, "[\"a\", \"b\"c\\\"]"},
            {"no texts", [&] { logger.addArgument("no texts", List<String>(0), false); }, "[]"},
            {"type", [&] { logger.addArgument("type", PropertyType(PropertyType::SOCKET_PROTOCOL), false); },
             "core.PropertyType.SOCKET_PROTOCOL"},
            {"types", [&] { logger.addArgument("types", types, false); },
             "[core.PropertyType.STRING, core.PropertyType.20, core.PropertyType.UNKNOWN]"},
            {"no types", [&] { logger.addArgument("no types", List<PropertyType>(), false); }, "[]"},
        };
        for (const Case& item : cases) {
            SCOPED_TRACE(item.name);
            // Taken before the call, so it is the position the new argument gets. The assertion
            // below stops the test before a missing entry is read.
            const std::size_t index = logger.argumentCount();
            item.add();
            ASSERT_EQ(logger.argumentCount(), index + 1);
            EXPECT_STREQ(logger.argumentName(index), item.name);
            EXPECT_EQ(logger.argumentValue(index), item.text);
        }
        // The last parameter of addArgument comes back as the entity mark: the first case passed
        // true, the second false.
        EXPECT_TRUE(logger.argumentIsEntity(0));
        EXPECT_FALSE(logger.argumentIsEntity(1));
    });
}

TEST(InterfaceLoggerTest, PropertyTypeOutsideItsValuesRaisesWhileRecording)
{
    runInFreshSession([] {
        LoggerSession session;
        List<PropertyType> types(2);
        types.data[0] = PropertyType::STRING;
        // The bad value stands second, behind a good one, so the list is already partly read when
        // the error comes.
        types.data[1] = PropertyType(-3);
        const struct Case
        {
            const char* name;
            std::function<void(InterfaceLogger&)> add;
            const char* message;
        } cases[] = {
            {"41", [](InterfaceLogger& logger) { logger.addArgument("type", PropertyType(41), false); },
             "invalid value 41 for enum type Core.PropertyType"},
            {"-1", [](InterfaceLogger& logger) { logger.addArgument("type", PropertyType(-1), false); },
             "invalid value -1 for enum type Core.PropertyType"},
            {"in a list", [&](InterfaceLogger& logger) { logger.addArgument("types", types, false); },
             "invalid value -3 for enum type Core.PropertyType"},
        };
        for (const Case& item : cases) {
            SCOPED_TRACE(item.name);
            // A new logger for each case, so that an argument count of 0 speaks for that case
            // alone.
            std::unique_ptr<InterfaceLogger> logger(new InterfaceLogger("core", "addCustomProperty", false));
            try {
                item.add(*logger);
                ADD_FAILURE() << "no exception";
            } catch (const Exception& error) {
                EXPECT_EQ(error.getMessage(), item.message);
            }
            // The check raises before anything is stored; even the list with a valid first element
            // leaves no argument behind.
            EXPECT_EQ(logger->argumentCount(), 0u);
        }

        // Nothing is recorded, so nothing is checked, while neither parameters nor usage data want it.
        setInterfaceLoggerSwitches(makeFlags(true, false, true));
        InterfaceLogger logger("core", "addCustomProperty", false);
        logger.addArgument("type", PropertyType(41), false);
        EXPECT_EQ(logger.argumentCount(), 0u);
    });
}

// What a call shows for each combination of the switches and the sinks that take INFO.
TEST(InterfaceLoggerTest, SwitchesAndSinksDecideWhatIsPrinted)
{
    // The three outcomes for the reader of the log. Switching the execution time off is not among
    // them, as those cases still expect every line, the time included.
    enum Shown
    {
        kNothing,
        kWithoutArguments,
        kEverything
    };
    // Keeps apart a session log that is absent, one that is open and one that is set but was not
    // opened; the last takes no lines.
    enum SessionLog
    {
        kNoSessionLog,
        kSessionLogOpen,
        kSessionLogClosed
    };
    const struct Case
    {
        const char* name;
        FunctionLoggerFlags process;
        FunctionLoggerFlags function;
        // A level passes a mask when the bit of its number is set. INFO is level 2, so 0x07 takes
        // it and 0x03 does not; likewise 0x4F takes it and 0x4B does not.
        std::int32_t consoleMask;
        std::int32_t sessionLogMask;
        SessionLog sessionLog;
        Shown shown;
        // Arguments recorded, whether printed or not. The number is 0 just where the process-wide
        // parameter switch is off.
        std::size_t recorded;
    } cases[] = {
        {"all on", kAllOn, kAllOn, 0x07, 0x4F, kNoSessionLog, kEverything, 3},
        {"process parameters off", makeFlags(true, false, true), kAllOn, 0x07, 0x4F, kNoSessionLog,
         kWithoutArguments, 0},
        {"function parameters off", kAllOn, makeFlags(true, false, true), 0x07, 0x4F, kNoSessionLog,
         kWithoutArguments, 3},
        {"process time off", makeFlags(true, true, false), kAllOn, 0x07, 0x4F, kNoSessionLog, kEverything, 3},
        {"function time off", kAllOn, makeFlags(true, true, false), 0x07, 0x4F, kNoSessionLog, kEverything, 3},
        {"process function off", makeFlags(false, true, true), kAllOn, 0x07, 0x4F, kNoSessionLog, kNothing, 3},
        {"function function off", kAllOn, makeFlags(false, true, true), 0x07, 0x4F, kNoSessionLog, kNothing, 3},
        {"INFO only in the log file's mask", kAllOn, kAllOn, 0x03, 0x4B, kNoSessionLog, kNothing, 3},
        {"INFO in an open session log", kAllOn, kAllOn, 0x03, 0x4F, kSessionLogOpen, kEverything, 3},
        {"open session log without INFO", kAllOn, kAllOn, 0x03, 0x4B, kSessionLogOpen, kNothing, 3},
        {"session log not open", kAllOn, kAllOn, 0x03, 0x4F, kSessionLogClosed, kNothing, 3},
    };
    runInFreshSession([&] {
        LoggerSession session;
        Common::HalvoCommon* common = Common::HalvoCommon::get();
        // This mask includes INFO in every case, yet some cases expect no print: the mask alone
        // does not make a call printed.
        common->logFileMask = 0x07;
        int caseNumber = 0;
        for (const Case& item : cases) {
            SCOPED_TRACE(item.name);
            // The case number gives every case its own file, so no text of an earlier case can be
            // found in it.
            const std::string sessionPath = Testing::temporaryRoot() / ("logger-" + std::to_string(++caseNumber));
            auto sessionLog = std::make_shared<Common::RegularFile>(sessionPath, true);
            if (item.sessionLog == kSessionLogOpen)
                sessionLog->open(Common::File::kModeWrite);
            common->setSessionLogFile(item.sessionLog == kNoSessionLog ? nullptr : sessionLog);
            // Adds level 6 without touching INFO: 0x03 becomes 0x43, in which 0x04 is still clear.
            common->consoleMask = item.consoleMask | 0x40;
            common->sessionLogMask = item.sessionLogMask;
            setInterfaceLoggerSwitches(item.process);
            // All cases share one console, so the number of earlier prints is noted and that many
            // are dropped before comparing.
            const std::size_t printsBefore = session.console.recorded().size();

            std::unique_ptr<InterfaceLogger> logger = startSetProperty(item.function);
            EXPECT_EQ(logger->isPrinted(), item.shown != kNothing);
            EXPECT_EQ(logger->argumentCount(), item.recorded);
            logger->finish();
            // The logger is released before the output is examined and before the session log is
            // closed under it.
            logger.reset();

            std::vector<std::string> expected;
            if (item.shown == kEverything)
                expected = kPrintedSetProperty;
            else if (item.shown == kWithoutArguments)
                expected = {kPrintedSetProperty.front(), kPrintedSetProperty[1], kPrintedSetProperty.back()};
            std::vector<std::string> prints = session.prints();
            prints.erase(prints.begin(), prints.begin() + static_cast<std::ptrdiff_t>(printsBefore));
            // A call may be printed for the session log's sake alone. The console then has to stay
            // empty even though isPrinted() is true.
            if (item.consoleMask & 0x04) {
                EXPECT_EQ(prints, expected);
            } else {
                EXPECT_TRUE(prints.empty());
            }
            if (item.sessionLog == kSessionLogOpen) {
                // The session lets go of the file before it is closed, and the file is read back
                // through a second object.
                common->setSessionLogFile(nullptr);
                sessionLog->close();
                Common::RegularFile written(sessionPath);
                written.open(Common::File::kModeRead);
                std::string text;
                written.readAll(text);
                EXPECT_EQ(text.find("executing command core.setProperty\n") != std::string::npos,
                          item.shown != kNothing)
                    << text;
            }
        }
        common->setSessionLogFile(nullptr);
    });
}

// Usage data needs the arguments even when nobody prints them. All three are recorded, while the
// console shows the call without them.
TEST(InterfaceLoggerTest, UsageDataAloneStillRecordsTheArguments)
{
    runInFreshSession([] {
        LoggerSession session;
        session.core.enableAnalytics.set(true);
        setInterfaceLoggerSwitches(makeFlags(true, false, true));
        std::unique_ptr<InterfaceLogger> logger = startSetProperty();
        ASSERT_EQ(logger->argumentCount(), 3u);
        EXPECT_EQ(logger->argumentValue(2), "\"say \"hi\"\"");
        logger->finish();
        logger.reset();
        session.core.enableAnalytics.set(false);
        EXPECT_EQ(session.prints(),
                  (std::vector<std::string>{kPrintedSetProperty.front(), kPrintedSetProperty[1],
                                            kPrintedSetProperty.back()}));
    });
}

TEST(InterfaceLoggerTest, RemoteCoreLinesCarryThePrefix)
{
    runInFreshSession([] {
        LoggerSession session;
        // A connection object being present is enough for the prefix; nothing in the test connects
        // it.
        Halvo::Testing::CoreAccess::setRemoteConnection(session.core, std::make_shared<RemoteConnection>());
        std::unique_ptr<InterfaceLogger> logger(new InterfaceLogger("core", "save", true));
        logger->addArgument("fileName", String("a.hvo"), false);
        // No flags were set on this logger, and it prints everything: a new logger starts with all
        // three on.
        logger->start();
        logger->finish();
        logger.reset();
        // Taken away after the release, so the connection is there while each line is printed. The
        // blank line carries no prefix even so.
        Halvo::Testing::CoreAccess::setRemoteConnection(session.core, nullptr);
        EXPECT_EQ(session.prints(), (std::vector<std::string>{
                                        "2 \n",
                                        "2 [Remote] executing command core.save\n",
                                        "2 [Remote] fileName:\t \"a.hvo\"\n",
                                        "2 [Remote] Command execution time : T s\n",
                                    }));
    });
}

TEST(InterfaceLoggerTest, ModuleNameIsPrintedInLowerCase)
{
    runInFreshSession([] {
        LoggerSession session;
        {
            InterfaceLogger logger("CoRe", "undo", true);
            logger.start();
        }
        EXPECT_EQ(session.prints()[1], "2 executing command core.undo\n");
    });
}

// On the error road the frame releases the logger before it logs the error at EXC.
TEST(InterfaceLoggerTest, ReleaseOnTheErrorRoadComesBeforeTheErrorLine)
{
    runInFreshSession([] {
        LoggerSession session;
        // 0x47 is 0x40 and 0x07 together, so both the call's lines at level 2 and the error at
        // level 6 reach the console.
        Common::HalvoCommon::get()->consoleMask = 0x47;
        try {
            // Owned inside the try block: unwinding destroys it before the handler's body runs,
            // which puts the time line ahead of the error line.
            std::unique_ptr<InterfaceLogger> logger = startSetProperty();
            throw ExceptionCore("the property '%s' is not editable", "", "", 0, "Name");
        } catch (const Exception& error) {
            logExceptionMessage(error);
        }
        std::vector<std::string> expected = kPrintedSetProperty;
        expected.push_back("6 the property 'Name' is not editable");
        EXPECT_EQ(session.prints(), expected);
        EXPECT_EQ(currentInterfaceLogger(), nullptr);
        EXPECT_FALSE(isProgressMuted());
    });
}

TEST(InterfaceLoggerTest, FinishedLoggerReleasesWithoutPrintingAgain)
{
    runInFreshSession([] {
        LoggerSession session;
        std::unique_ptr<InterfaceLogger> logger = startSetProperty();
        logger->finish();
        // The second finish must find the work done; neither it nor the destructor may print
        // another time line.
        logger->finish();
        EXPECT_EQ(session.prints(), kPrintedSetProperty);
        logger.reset();
        EXPECT_EQ(session.prints(), kPrintedSetProperty);
    });
}

// A call made while another logged call runs on the thread (from a callback, say) prints nothing and
// makes no mute of its own; the outer call stays the thread's outermost.
TEST(InterfaceLoggerTest, NestedCallNeitherPrintsNorMutes)
{
    runInFreshSession([] {
        LoggerSession session;
        // Stays alive around the inner call, which is what makes that one nested. The mute count
        // of 1 belongs to this logger.
        std::unique_ptr<InterfaceLogger> outer = startSetProperty();
        EXPECT_EQ(progressMuteCount(), 1);
        {
            std::unique_ptr<InterfaceLogger> inner(new InterfaceLogger("core", "createEntity", false));
            inner->addArgument("type", std::uint32_t{12000}, false);
            inner->setFlags(kAllOn);
            inner->start();
            EXPECT_FALSE(inner->isOutermost());
            EXPECT_FALSE(inner->isPrinted());
            EXPECT_FALSE(inner->isMutingProgress());
            // A second mute would read 2 here.
            EXPECT_EQ(progressMuteCount(), 1);
            EXPECT_EQ(inner->argumentCount(), 1u) << "arguments are recorded all the same";
            inner->finish();
        }
        EXPECT_TRUE(outer->isOutermost());
        // The inner logger's finish and release must leave the thread's slot to the outer one, or
        // the next nested call would count as outermost.
        EXPECT_EQ(currentInterfaceLogger(), outer.get());
        outer->finish();
        outer.reset();
        EXPECT_EQ(currentInterfaceLogger(), nullptr);
        EXPECT_EQ(progressMuteCount(), 0);
        EXPECT_EQ(session.prints(), kPrintedSetProperty);
    });
}

// Progress is muted for an outermost call off the session's process thread, whatever the printing
// switches say, and not on the process thread.
TEST(InterfaceLoggerTest, OutermostCallMutesProgressOffTheProcessThread)
{
    const struct Case
    {
        const char* name;
        bool processThread;
        FunctionLoggerFlags flags;
        bool muted;
    } cases[] = {
        {"no process thread named", false, kAllOn, true},
        {"printing off", false, makeFlags(false, false, false), true},
        {"on the process thread", true, kAllOn, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // A fresh session for each case, so that a process thread named in one of them does not
        // affect another.
        runInFreshSession([&] {
            LoggerSession session;
            // Named before the logger starts, because the mute is decided by then.
            if (item.processThread)
                session.core.setCurrentThreadAsProcessThread();
            {
                std::unique_ptr<InterfaceLogger> logger = startSetProperty(item.flags);
                EXPECT_EQ(logger->isMutingProgress(), item.muted);
                EXPECT_EQ(isProgressMuted(), item.muted);
                logger->finish();
                EXPECT_EQ(isProgressMuted(), item.muted) << "the mute lasts until the release";
            }
            // The block above has ended, so the logger is gone and its mute with it.
            EXPECT_FALSE(isProgressMuted());
        });
    }
}

// Another thread named as the process thread does not spare this one.
TEST(InterfaceLoggerTest, ProcessThreadOfTheSessionIsPerThread)
{
    runInFreshSession([] {
        LoggerSession session;
        Common::Session* own = Common::SessionManager::currentSession();
        // The helper thread binds itself to this thread's session and names itself. The join makes
        // sure that is done before the call starts here.
        std::thread([own] {
            Common::bindSession(own);
            HalvoCore::get()->setCurrentThreadAsProcessThread();
        }).join();
        std::unique_ptr<InterfaceLogger> logger = startSetProperty();
        EXPECT_TRUE(logger->isMutingProgress());
    });
}

TEST(InterfaceLoggerTest, LoggersComeFromThePoolAndGoBack)
{
    runInFreshSession([] {
        LoggerSession session;
        // Made with plain new and delete, since the test is about where the class gets its memory.
        auto* first = new InterfaceLogger("core", "undo", true);
        // The address is kept for comparison alone and is not used to reach the deleted object. No
        // other logger may be made before the second one, or it would take the cell.
        void* const cell = first;
        delete first;
        auto* second = new InterfaceLogger("core", "redo", true);
        EXPECT_EQ(static_cast<void*>(second), cell) << "the cell freed last is taken first";
        delete second;
        // A lower bound, since the pool may hold more blocks from earlier use. It keeps its memory
        // after both loggers are gone.
        EXPECT_GE((Common::Allocator<InterfaceLogger, 1>::get()->blockCount()), 1u);
    });
}

// The automatic undo step of a logged call, with the session's real history.
TEST(InterfaceLoggerTest, LoggedCallRunsInAStepNamedAfterItsFunction)
{
    runInFreshSession([] {
        // Declared before the logger session, so it is destroyed after it: console and clock are
        // withdrawn before the core is reset.
        UndoSession undo;
        LoggerSession session;
        // Made outside a logged call, and it adds no entry to the undo stack checked below. The
        // tests reach it as entity 1.
        Node::create();

        std::unique_ptr<InterfaceLogger> logger = startSetProperty();
        ASSERT_NE(logger->getUndoStep(), nullptr);
        EXPECT_EQ(logger->getUndoStep(), undo.history.getOpenStep());
        EXPECT_EQ(undo.history.getOpenStepName(), "setProperty");
        // The step needs a real change to stay in the history; the logged call itself alters no
        // property.
        undo.set(1, "Count", "5");
        logger->finish();
        // Finish already ends the step; the logger has not been released at this point.
        EXPECT_FALSE(undo.history.hasOpenStep());
        EXPECT_EQ(undo.history.getUndoStack(), std::vector<std::string>{"setProperty"});

        // A call that changes nothing leaves no step behind.
        logger = startSetProperty();
        logger->finish();
        logger.reset();
        EXPECT_EQ(undo.history.getUndoStack(), std::vector<std::string>{"setProperty"});

        // Kind N opens none.
        logger.reset(new InterfaceLogger("core", "save", true));
        // This logger was made with true as its last argument, so the start leaves the history
        // alone.
        logger->start();
        EXPECT_FALSE(undo.history.hasOpenStep());
        EXPECT_EQ(logger->getUndoStep(), nullptr);
    });
}

// A nested logged call still asks for its own step: the history opens none while the outer one
// records, and the inner release ends nothing.
TEST(InterfaceLoggerTest, NestedCallAsksForAStepAndGetsNone)
{
    runInFreshSession([] {
        UndoSession undo;
        LoggerSession session;
        Node::create();
        std::unique_ptr<InterfaceLogger> outer = startSetProperty();
        {
            InterfaceLogger inner("core", "createEntity", false);
            inner.start();
            EXPECT_EQ(inner.getUndoStep(), nullptr);
            // Made while the inner call runs, but recorded in the outer call's step, the one that
            // is open.
            undo.set(1, "Count", "6");
            inner.finish();
        }
        // The outer step must still be open after the inner finish and release. Had either closed
        // it, later changes of the outer call would fall outside its step.
        EXPECT_EQ(undo.history.getOpenStepName(), "setProperty");
        outer->finish();
        // Two logged calls leave one entry, so a single undo takes back the work of both.
        EXPECT_EQ(undo.history.getUndoStack(), std::vector<std::string>{"setProperty"});
        EXPECT_EQ(undo.get(1, "Count"), "6");
    });
}

// On the error road the release ends the step all the same: what the call changed stays undoable.
TEST(InterfaceLoggerTest, FailedCallStillEndsItsStep)
{
    runInFreshSession([] {
        UndoSession undo;
        LoggerSession session;
        Node::create();
        try {
            std::unique_ptr<InterfaceLogger> logger = startSetProperty();
            // The throw skips finish(), so it is the destructor that ends the step. It keeps the
            // change: an ordinary error does not roll back.
            undo.set(1, "Count", "7");
            throw ExceptionCore("failed after the change", "", "", 0);
        } catch (const ExceptionCore&) {
        }
        EXPECT_FALSE(undo.history.hasOpenStep());
        EXPECT_EQ(undo.history.getUndoStack(), std::vector<std::string>{"setProperty"});
        EXPECT_EQ(undo.get(1, "Count"), "7");
    });
}

// A stop requested while the call records: the stop check after the work raises, and the release of
// the logger ends the step, which the history rolls back.
TEST(InterfaceLoggerTest, StoppedCallIsRolledBackByTheRelease)
{
    runInFreshSession([] {
        UndoSession undo;
        LoggerSession session;
        Node::create();
        // Read before the call, as the value the rollback has to bring back.
        const std::string before = undo.get(1, "Count");
        std::string message;
        try {
            std::unique_ptr<InterfaceLogger> logger = startSetProperty();
            undo.set(1, "Count", "8");
            // The request by itself interrupts nothing; the check on the next line raises, so the
            // finish after it is not reached.
            undo.history.requestStop();
            undo.history.checkStopRequest();
            logger->finish();
        } catch (const ExceptionStopScript& stop) {
            message = stop.getMessage();
        }
        EXPECT_EQ(message, "setProperty execution has been stopped.");
        EXPECT_FALSE(undo.history.hasOpenStep());
        // Unlike a call that fails with an ordinary error, a stopped one leaves no entry, and its
        // change to Count is gone.
        EXPECT_TRUE(undo.history.getUndoStack().empty());
        EXPECT_EQ(undo.get(1, "Count"), before);
        // The release still prints the time line, so even a stopped call has its log entry
        // completed.
        EXPECT_EQ(session.prints().back(), "2 Command execution time : T s\n");
    });
}

} // namespace
} // namespace Halvo::Core
