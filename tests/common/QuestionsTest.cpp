/*
 * Checks the yes/no, choice and path questions with and without an interactive console. Without
 * one, the question and its default go through the log, stamped, and the default is returned with
 * the input untouched. With one, the question is printed unstamped and the answer is read from a
 * CapturedStream, with the default taken once that has ended. The console must be current in the
 * asking thread's session, so each body sets it first.
 */
#include "common/Questions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "common/Exception.h"
#include "common/HalvoCommon.h"
#include "common/io/File.h"

namespace Halvo::Common {
namespace {

using Testing::CapturedStream;
using Testing::CurrentConsole;
using Testing::kTestStamp;
using Testing::RecordingConsole;
using Testing::runOnFreshThread;

// Three is the smallest number of answers askChoice accepts. Defaults and results are indexes into
// this list, 0 to 2.
const std::vector<std::string> kUpgradeAnswers = {"Yes", "Create New File", "Cancel"};

// Each test asks in a session of its own, whose current console records what is asked and answers
// from a prepared input.
class QuestionsTest : public ::testing::Test
{
protected:
    Testing::FixedLogClock clock{Testing::testTime()};
};

TEST_F(QuestionsTest, YesNoWithoutAnInteractiveConsoleLogsItsDefault)
{
    struct Case
    {
        bool defaultAnswer;
        const char* named;
    };
    const Case cases[] = {{true, "Yes"}, {false, "No"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        runOnFreshThread([&] {
            // Answers are on offer so that the position check means something; in the Yes case,
            // reading the first one would also turn the result around.
            CapturedStream input("n\ny\n");
            RecordingConsole console(false, input.get());
            CurrentConsole current(console);
            // The percent sign in the argument must survive, which shows that the finished
            // question is not formatted a second time.
            EXPECT_EQ(askYesNo("Overwrite %s ?\n", c.defaultAnswer, "100%.hvo"), c.defaultAnswer);
            EXPECT_EQ(console.text(), kTestStamp + "Overwrite 100%.hvo ?\n" + kTestStamp + "default answer is " +
                                          c.named + "\n");
            EXPECT_EQ(input.position(), 0) << "no input is read";
        });
    }
}

TEST_F(QuestionsTest, ChoiceWithoutAnInteractiveConsoleLogsTheQuestionVerbatim)
{
    runOnFreshThread([] {
        RecordingConsole console;
        CurrentConsole current(console);
        // The choice question takes no format arguments, so its %s stays as it is. It does not end
        // in a newline, so the default follows directly after "Click Cancel".
        EXPECT_EQ(askChoice("Overwrite 100% %s ?\nClick Cancel", kUpgradeAnswers, 2), 2);
        EXPECT_EQ(console.text(), kTestStamp + "Overwrite 100% %s ?\n" + kTestStamp +
                                      "Click Canceldefault answer is Cancel\n");
    });
}

TEST_F(QuestionsTest, PathWithoutAnInteractiveConsoleLogsItsDefault)
{
    runOnFreshThread([] {
        RecordingConsole console;
        CurrentConsole current(console);
        EXPECT_EQ(askPath("Please, select a new file path", "/a/b_upgraded.hvo", "Halvo files(*.hvo)"),
                  "/a/b_upgraded.hvo");
        // Unlike the choice, the path question is logged with a newline added, which puts the
        // default on a stamped line of its own. The file filter is not logged.
        EXPECT_EQ(console.text(), kTestStamp + "Please, select a new file path\n" + kTestStamp +
                                      "default path is '/a/b_upgraded.hvo'\n");
    });
}

TEST_F(QuestionsTest, ChoiceRefusesTooFewAnswersAndAStrayDefaultWhateverTheConsole)
{
    struct Case
    {
        std::vector<std::string> answers;
        int defaultAnswer;
        const char* message;
    };
    // The valid indexes for three answers are 0 to 2, so 3 and -1 are the nearest values outside
    // on either side.
    const Case cases[] = {
        {{"Yes", "No"}, 0, "Can't have less than three answers for this question : Go ?"},
        {{}, 0, "Can't have less than three answers for this question : Go ?"},
        {kUpgradeAnswers, 3, "invalid default answer 3 for this question : Go ?"},
        {kUpgradeAnswers, -1, "invalid default answer -1 for this question : Go ?"},
    };
    for (const bool interactive : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.message << " interactive " << interactive);
            runOnFreshThread([&] {
                CapturedStream input("yes\n");
                RecordingConsole console(interactive, input.get());
                CurrentConsole current(console);
                // Caught by hand because the class name and the message are compared too.
                try {
                    askChoice("Go ?", c.answers, c.defaultAnswer);
                    ADD_FAILURE() << "no error";
                } catch (const Exception& error) {
                    EXPECT_EQ(error.getClassName(), "Exception");
                    EXPECT_EQ(error.getMessage(), c.message);
                }
                // Both arguments are checked before anything is printed or read, even when the
                // console is interactive and an answer is waiting.
                EXPECT_EQ(console.text(), "") << "nothing is asked or logged";
                EXPECT_EQ(input.position(), 0);
            });
        }
    }
}

TEST_F(QuestionsTest, AnInteractiveConsoleAsks)
{
    runOnFreshThread([] {
        // One line for each question below, in order. "create new file" matches "Create New File"
        // despite its case and gives index 1.
        CapturedStream input("y\ncreate new file\n/x/y.hvo\n");
        RecordingConsole console(true, input.get());
        CurrentConsole current(console);
        EXPECT_TRUE(askYesNo("Reset %s ?", false, "100% session"));
        EXPECT_EQ(askChoice("Overwrite ?", kUpgradeAnswers, 0), 1);
        EXPECT_EQ(askPath("Path ?", "/default.hvo", "Halvo files(*.hvo)"), "/x/y.hvo");
        // The yes/no and choice questions appear twice, the second time with their possible
        // answers, and the path question once. The typed answers are missing because they come
        // from the input stream.
        EXPECT_EQ(console.text(), "Reset 100% session ?Reset 100% session ?(Y/N) "
                                  "Overwrite ?Overwrite ?(YesCreate New FileCancel)"
                                  "Path ?");
        // The input has ended: every question takes its default.
        EXPECT_FALSE(askYesNo("Again ?", false));
        // Asked with both defaults, so a fixed answer at the end of input would fail one of the
        // two.
        EXPECT_TRUE(askYesNo("Again ?", true));
        EXPECT_EQ(askChoice("Overwrite ?", kUpgradeAnswers, 2), 2);
        EXPECT_EQ(askPath("Path ?", "/default.hvo", ""), "/default.hvo");
    });
}

TEST_F(QuestionsTest, TheInteractiveFlagIsReadAtEachQuestion)
{
    runOnFreshThread([] {
        CapturedStream input("n\n");
        RecordingConsole console(false, input.get());
        CurrentConsole current(console);
        // Returns the default and leaves the "n" unread for the next question.
        EXPECT_TRUE(askYesNo("Sure ?", true));
        // Changes the console already in use; the same question now reads "n", which differs from
        // its default and so proves that the input was consulted.
        HalvoCommon::get()->getConsole()->interactive = true;
        EXPECT_FALSE(askYesNo("Sure ?", true));
    });
}

} // namespace
} // namespace Halvo::Common
