/*
 * Checks what a console writes and which answers it takes, with a RecordingConsole collecting the
 * output and a CapturedStream standing in for the keyboard. Progress drawing depends on state the
 * console keeps between calls: the last percent and whether a drawn line still waits to be
 * blanked. The question tests feed lines of input and compare both the result and the text shown.
 * Tests that depend on the session's mask or on the logger run on a fresh thread.
 */
#include "common/Console.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "common/HalvoCommon.h"
#include "common/Log.h"
#include "common/io/File.h"

namespace Halvo::Common {
namespace {

using Testing::CapturedStream;
using Testing::CurrentConsole;
using Testing::kTestStamp;
using Testing::RecordingConsole;
using Testing::runOnFreshThread;

// Covers the 57 visible characters of a progress line (52 for the bar with its brackets, 3 for the
// percent, 2 for " %"), then returns to the line's start.
const std::string kBlankLine = std::string(57, ' ') + "\r";

std::string progressLine(int cells, int percent)
{
    char tail[16];
    std::snprintf(tail, sizeof tail, "]%3d %%\r", percent);
    return "[" + std::string(cells, '#') + std::string(50 - cells, '_') + tail;
}

// Progress tests read the console mask of the calling thread's session: each runs in a session of
// its own.
class ConsoleTest : public ::testing::Test
{
protected:
    // Holds the log time still, so that stamped output can be compared with kTestStamp.
    Testing::FixedLogClock clock{Testing::testTime()};
};

TEST_F(ConsoleTest, ProgressBarCells)
{
    struct Case
    {
        int percent;
        std::string drawn;
    };
    // Each cell stands for two percent, rounded down: 37 gives 18 cells and 99 gives 49. Above 100
    // the bar stays at 50 cells while the number is shown as passed; a negative percent draws the
    // blank line.
    const Case cases[] = {
        {0, ""},  // equal to the initial last percent: nothing to redraw
        {1, progressLine(0, 1)},     {2, progressLine(1, 2)},     {37, progressLine(18, 37)},
        {50, progressLine(25, 50)},  {99, progressLine(49, 99)},  {100, progressLine(50, 100)},
        {150, progressLine(50, 150)}, {-1, kBlankLine},
    };
    runOnFreshThread([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.percent);
            // A new console for each case, since the last percent of the previous one would decide
            // whether anything is redrawn.
            RecordingConsole console;
            console.showProgress(c.percent);
            EXPECT_EQ(console.text(), c.drawn);
        }
    });
    // Checks the helper itself against a line written out by hand, as the cases above rely on it.
    EXPECT_EQ(progressLine(25, 50), "[" + std::string(25, '#') + std::string(25, '_') + "] 50 %\r");
}

TEST_F(ConsoleTest, ProgressLineIsRedrawnOnChangeAndBlankedBeforeTheNextPrint)
{
    runOnFreshThread([] {
        RecordingConsole console;
        // The second 37 adds nothing to the expected text. The blank line appears twice in a row
        // there: once for -1, once before "x"; "y" then follows with none.
        console.showProgress(37);
        console.showProgress(37);
        console.showProgress(-1);  // blanks, but the line still counts as pending
        console.print("x", kLevelInfo);
        console.print("y", kLevelInfo);
        console.showProgress(60);
        console.printInfo("z");
        EXPECT_EQ(console.text(), progressLine(18, 37) + kBlankLine + kBlankLine + "x" + "y" + progressLine(30, 60) +
                                      kBlankLine + "z");
    });
}

TEST_F(ConsoleTest, ProgressNeedsInfoOnTheSessionConsole)
{
    runOnFreshThread([] {
        RecordingConsole console;
        HalvoCommon::get()->consoleMask = 0x03;
        console.showProgress(37);
        EXPECT_EQ(console.text(), "");
        HalvoCommon::get()->consoleMask = 0x04;
        // Had the masked call stored 37, this one would see no change and draw nothing.
        console.showProgress(37);  // the last percent did not change meanwhile
        EXPECT_EQ(console.text(), progressLine(18, 37));
    });
}

TEST_F(ConsoleTest, PrintsTextUnchangedAndRemembersThatItPrinted)
{
    RecordingConsole console;
    EXPECT_TRUE(console.nothingPrintedYet());
    EXPECT_FALSE(console.isInteractive());
    // Even an empty text counts as printed.
    console.print("", kLevelError);
    EXPECT_FALSE(console.nothingPrintedYet());
    console.print("100% %s\n", kLevelError);
    console.endProgress("");
    EXPECT_EQ(console.text(), "100% %s\n");
}

TEST_F(ConsoleTest, ReadLine)
{
    struct Case
    {
        const char* name;
        bool interactive;
        std::string input;
        std::string prompt;
        std::string result;
        long consumed;
    };
    // An empty line is an answer and gives "", while end of input gives the default. One carriage
    // return before the newline is dropped, no more. The consumed count shows that reading stops
    // right after the newline, leaving "more" for the next read.
    const Case cases[] = {
        {"not interactive", false, "typed\n", "Name? ", "default", 0},
        {"line", true, "typed\nmore\n", "Name? ", "typed", 6},
        {"carriage return", true, "typed\r\n", "", "typed", 7},
        {"only the last one", true, "a\r\r\n", "", "a\r", 4},
        {"empty line", true, "\nmore", "", "", 1},
        {"last line without feed", true, "typed", "", "typed", 5},
        {"end of input", true, "", "Name? ", "default", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedStream input(c.input);
        RecordingConsole console(c.interactive, input.get());
        EXPECT_EQ(console.readLine(c.prompt, "default"), c.result);
        EXPECT_EQ(console.text(), c.prompt);
        EXPECT_EQ(input.position(), c.consumed);
    }
}

TEST_F(ConsoleTest, PathQuestionsReadALine)
{
    CapturedStream input("/data/a.hvo\n/data/b.hvo\n");
    RecordingConsole console(true, input.get());
    EXPECT_EQ(console.readPath("Path? ", "/default", "Halvo files(*.hvo)"), "/data/a.hvo");
    EXPECT_EQ(console.askPath("Where ?", "/default", "Halvo files(*.hvo)"), "/data/b.hvo");
    // Both lines are used up, so the default comes back. The file filter appears nowhere in the
    // output.
    EXPECT_EQ(console.askPath("Again ?", "/default", ""), "/default");
    EXPECT_EQ(console.text(), "Path? Where ?Again ?");
}

TEST_F(ConsoleTest, YesNoAsksUntilItGetsAnAnswer)
{
    // "maybe" and the empty line are both refused, so an empty line does not choose the default.
    // "yes" ends the first question and leaves "no" for the second; each default is the opposite
    // of the expected answer.
    CapturedStream input("maybe\n\nyes\nno\n");
    RecordingConsole console(true, input.get());
    EXPECT_TRUE(console.askYesNo("Sure ?", false));
    const std::vector<std::pair<int, std::string>> expected = {
        {kLevelInfo, "Sure ?"},        {kLevelInfo, "Sure ?(Y/N) "}, {kLevelError, "invalid input"},
        {kLevelInfo, "Sure ?(Y/N) "}, {kLevelError, "invalid input"}, {kLevelInfo, "Sure ?(Y/N) "},
    };
    EXPECT_EQ(console.recorded(), expected);
    EXPECT_FALSE(console.askYesNo("Sure ?", true));
}

TEST_F(ConsoleTest, YesNoTakesItsDefaultWithoutInput)
{
    struct Case
    {
        bool interactive;
        const char* input;
        bool defaultAnswer;
    };
    // After the refused "what" the input ends, which gives the default. The non-interactive cases
    // offer an answer opposite to the default, so reading it would change the result.
    const Case cases[] = {
        {true, "", true}, {true, "", false}, {true, "what\r\n", true}, {false, "n\n", true}, {false, "y\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.interactive << " '" << c.input << "' " << c.defaultAnswer);
        CapturedStream input(c.input);
        RecordingConsole console(c.interactive, input.get());
        EXPECT_EQ(console.askYesNo("Sure ?", c.defaultAnswer), c.defaultAnswer);
        if (!c.interactive) {
            EXPECT_EQ(input.position(), 0);
        }
    }
}

TEST_F(ConsoleTest, ChoiceMatchesAWholeAnswerInAnyCase)
{
    const std::vector<std::string> answers = {"Yes", "Create New File", "Cancel", "Later"};
    // The leading space in " cancel" and the trailing one in "Cancel " make both fail; the third
    // line matches index 1 whatever its case.
    CapturedStream input(" cancel\nCancel \ncREATE nEW fILE\nlater\n");
    RecordingConsole console(true, input.get());
    EXPECT_EQ(console.askChoice("Overwrite ?", answers, 0), 1);
    EXPECT_EQ(console.text(), "Overwrite ?"
                              "Overwrite ?(YesCreate New FileCancel)invalid input"
                              "Overwrite ?(YesCreate New FileCancel)invalid input"
                              "Overwrite ?(YesCreate New FileCancel)");
    EXPECT_EQ(console.askChoice("Overwrite ?", answers, 0), 3) << "answers beyond the third are not shown but count";
    EXPECT_EQ(console.askChoice("Overwrite ?", answers, 2), 2) << "end of input";
}

TEST_F(ConsoleTest, NumberedQuestionReadsOneIndex)
{
    struct Case
    {
        const char* input;
        int answerCount;
        int expected;
    };
    const int kDefault = 1;
    // A refused answer gives the default at once instead of asking again. "07" is decimal 7, valid
    // among 8 answers but out of range among 7. Leading spaces are accepted, trailing ones are
    // not, and a number too large for an int is refused.
    const Case cases[] = {
        {"2\n", 3, 2},    {"07\n", 8, 7},         {"07\n", 7, kDefault}, {"0x1\n", 3, kDefault},
        {"-0x1\n", 3, kDefault}, {"0\n", 3, 0},   {"3\n", 3, kDefault},  {"\n", 3, kDefault},
        {"", 3, kDefault}, {" 2\n", 3, 2},        {"2 \n", 3, kDefault}, {"2\r\n", 3, 2},
        {"two\n", 3, kDefault}, {"99999999999\n", 3, kDefault},
    };
    runOnFreshThread([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << '"' << c.input << "\" of " << c.answerCount);
            CapturedStream input(c.input);
            RecordingConsole console(true, input.get());
            // The answers are listed through the logger, so this console must be the current one
            // to receive them.
            CurrentConsole current(console);
            std::vector<std::string> answers;
            for (int i = 0; i < c.answerCount; ++i)
                answers.push_back("answer" + std::to_string(i));
            EXPECT_EQ(console.askNumbered("Pick", answers, kDefault), c.expected);
        }
    });
}

TEST_F(ConsoleTest, NumberedQuestionListsTheAnswersThroughTheLogger)
{
    runOnFreshThread([] {
        CapturedStream input("1\n");
        RecordingConsole console(true, input.get());
        CurrentConsole current(console);
        EXPECT_EQ(console.askNumbered("Pick:", {"first", "second %s"}, 0), 1);
        // The question and the first answer share a line without a stamp; the next line starts
        // with one. The "%s" in an answer comes out as it is.
        EXPECT_EQ(console.text(), "Pick: 0 - first\n" + kTestStamp + " 1 - second %s\n");
    });
}

// A console whose answers come from its own line reader, as a console of a host would give them.
class ScriptedConsole : public RecordingConsole
{
public:
    // In the initializer, lines inside std::move is the parameter, which hides the member of that
    // name.
    ScriptedConsole(std::deque<std::string> lines, std::FILE* input) : RecordingConsole(true, input), lines(std::move(lines))
    {
    }

    std::string readLine(const std::string& prompt, const std::string& defaultValue) override
    {
        prompts.push_back(prompt);
        if (lines.empty())
            return defaultValue;
        std::string line = lines.front();
        lines.pop_front();
        return line;
    }

    std::deque<std::string> lines;
    std::vector<std::string> prompts;
};

TEST_F(ConsoleTest, QuestionsReadTheirAnswersThroughReadLine)
{
    runOnFreshThread([] {
        // An empty stream: a question that read it directly would get its default, and each
        // default here differs from the expected answer.
        CapturedStream noInput("");
        ScriptedConsole console({"maybe", "y", "later", "CANCEL", "2"}, noInput.get());
        CurrentConsole current(console);
        const std::vector<std::string> answers = {"Yes", "Create New File", "Cancel"};
        EXPECT_TRUE(console.askYesNo("Sure ?", false));
        EXPECT_EQ(console.askChoice("Overwrite ?", answers, 0), 2);
        EXPECT_EQ(console.askNumbered("Pick", answers, 0), 2);
        EXPECT_TRUE(console.lines.empty());
        // Every read asks with an empty prompt: the question was printed already.
        EXPECT_EQ(console.prompts, std::vector<std::string>(5, ""));
    });
}

} // namespace
} // namespace Halvo::Common
