/*
 * Checks the console of the core: which message levels are passed on to the callbacks, and that
 * printing writes each text to the output stream byte for byte, whatever its level.
 */
#include "core/session/CoreConsole.h"

#include <gtest/gtest.h>

#include <string>

#include "common/LogCapture.h"
#include "support/FreshSession.h"

namespace Halvo::Core {
namespace {

using Testing::CapturedStream;

TEST(CoreConsoleTest, MessagesForTheUserReachTheCallbacks)
{
    struct Case
    {
        int level;
        bool forwarded;
    };
    // Of the levels tried, only 3, 4 and 6 stay back. This does not govern printing: the next test
    // prints at level 4.
    const Case cases[] = {
        {0, true},  {1, true},  {2, true},  {3, false}, {4, false}, {5, true},
        {6, false}, {7, true},  {8, true},  {9, true},  {31, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(CoreConsole::isForwarded(c.level), c.forwarded);
    }
}

TEST(CoreConsoleTest, PrintsEveryLevelUnchanged)
{
    Halvo::Testing::runInFreshSession([] {
        CapturedStream output;
        CoreConsole console(stdin, output.get());
        EXPECT_FALSE(console.isInteractive());
        console.print("error 100%\n", 0);
        console.print("debug\n", 4);
        // The length is given because a bare literal would end at the nul. The three texts have
        // 11, 6 and 9 bytes, together the 26 expected.
        console.print(std::string("with\0nul\n", 9), 2);
        EXPECT_EQ(output.text(), std::string("error 100%\ndebug\nwith\0nul\n", 26));
    });
}

} // namespace
} // namespace Halvo::Core
