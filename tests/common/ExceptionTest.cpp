/*
 * Checks the text and class name an exception carries through formatting, cutting, copying and
 * catching as a base class, and how its message reaches the log. The constructors take a
 * printf-style format first and the values for it last. Two tests use extra threads, one to get a
 * fresh logging session and one to format at the same time.
 */
#include "common/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/HalvoCommon.h"
#include "common/Log.h"

namespace Halvo {
namespace {

TEST(ExceptionTest, FormatsMessageAndNamesClass)
{
    ExceptionCore error("invalid identifier %d", "", "", 0, 42);
    EXPECT_EQ(error.getMessage(), "invalid identifier 42");
    EXPECT_EQ(error.getClassName(), "ExceptionCore");
}

TEST(ExceptionTest, LongMessageKeepsFirst4095Characters)
{
    const std::string text(5000, 'x');
    // The text goes in as an argument, so it is the formatted result that is cut from 5000 to 4095
    // characters, without an error.
    Exception error("%s", "", "", 0, text.c_str());
    EXPECT_EQ(error.getMessage(), std::string(4095, 'x'));
}

TEST(ExceptionTest, EveryClassCarriesItsOwnName)
{
    struct Case
    {
        std::string expected;
        std::string actual;
    };
    // The exceptions are temporaries that end with their initializers; the string members keep the
    // names for the loop below.
    const Case cases[] = {
        {"Exception", Exception("m", "", "", 0).getClassName()},
        {"ExceptionCore", ExceptionCore("m", "", "", 0).getClassName()},
        {"ExceptionNotYetImplemented", ExceptionNotYetImplemented("Not yet implemented", "", "", 0).getClassName()},
        {"ExceptionShouldNotHappen", ExceptionShouldNotHappen("Should not happen", "", "", 0).getClassName()},
        {"ExceptionXml", ExceptionXml("m", "", "", 0).getClassName()},
        {"ExceptionStopScript", ExceptionStopScript("m", "", "", 0).getClassName()},
        {"ExceptionSystem", ExceptionSystem("m", "", "", 0).getClassName()},
        {"ExceptionFile", ExceptionFile("m", "", "", 0).getClassName()},
        {"ExceptionConnectionClosed", ExceptionConnectionClosed("m", "", "", 0).getClassName()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(ExceptionTest, CopyCaughtAsBaseKeepsMessageAndName)
{
    const ExceptionFile original("unable to open %s", "", "", 0, "a.txt");
    const ExceptionFile copy(original);
    try {
        // Throwing copies the object once more, so the handlers see a copy of a copy. They catch
        // by reference, which keeps the name of the thrown class whichever base they ask for.
        throw copy;
    } catch (const ExceptionSystem& caught) {
        EXPECT_EQ(caught.getMessage(), "unable to open a.txt");
        EXPECT_EQ(caught.getClassName(), "ExceptionFile");
    }
    try {
        throw copy;
    } catch (const ExceptionCore& caught) {
        EXPECT_EQ(caught.getClassName(), "ExceptionFile");
    }
    try {
        throw copy;
    } catch (const Exception& caught) {
        EXPECT_EQ(caught.getMessage(), "unable to open a.txt");
    }
}

TEST(ExceptionTest, LogExceptionMessagePrintsPercentSignsUnchanged)
{
    // The percent signs arrive as an argument and stay in the message. Using that message as a
    // format again would try to read values that were never passed.
    const Exception error("%s", "", "", 0, "100%d %s done");
    std::string printed;
    // Level EXC reaches no console by default: a thread of its own gets a session of its own, whose
    // console is told to show it.
    std::thread([&] {
        Common::HalvoCommon::get()->consoleMask |= Common::levelBit(Common::kLevelException);
        testing::internal::CaptureStdout();
        logExceptionMessage(error);
        printed = testing::internal::GetCapturedStdout();
    }).join();
    EXPECT_NE(printed.find("100%d %s done"), std::string::npos) << printed;
}

TEST(ExceptionTest, ThreadsFormatInTheirOwnBuffers)
{
    // Each thread writes only its own string, and both are read after the joins, so no lock is
    // needed. The last round leaves number 999.
    std::string first;
    std::string second;
    std::thread a([&] {
        for (int i = 0; i < 1000; ++i)
            first = ExceptionCore("thread a %d", "", "", 0, i).getMessage();
    });
    std::thread b([&] {
        for (int i = 0; i < 1000; ++i)
            second = ExceptionCore("thread b %d", "", "", 0, i).getMessage();
    });
    a.join();
    b.join();
    EXPECT_EQ(first, "thread a 999");
    EXPECT_EQ(second, "thread b 999");
}

} // namespace
} // namespace Halvo
