/*
 * Writes messages and a progress bar to one C stream and reads answers from another. The bar ends
 * in a carriage return, not a line feed, so a flag shared under the mutex tells the next print
 * that the bar still occupies the line. Questions get their text through readLine, which puts its
 * default in place of input that has run out. The repeating questions then check inputEnded to
 * tell that case from a line left blank by the user.
 */
#include "common/Console.h"

#include "common/HalvoCommon.h"
#include "common/Log.h"
#include "common/Text.h"

namespace Halvo::Common {

namespace {

// The visible width of the progress line: "[", 50 cells, "]", and "%3d %%".
constexpr int kProgressLineWidth = 57;
constexpr int kProgressCells = 50;

} // namespace

Console::Console(bool interactive, std::FILE* input, std::FILE* output)
    : interactive(interactive), input(input), output(output)
{
}

Console::~Console() = default;

void Console::print(const std::string& text, int)
{
    ThreadLock lock(*this);
    if (progressLinePending) {
        // Without the blanks, text shorter than the bar would leave the bar's tail visible; the
        // carriage return puts the text at the line start.
        std::fprintf(output, "%*c\r", kProgressLineWidth, ' ');
        progressLinePending = false;
    }
    // Written by length, not as a format, so percent signs in the text come out as they are.
    std::fwrite(text.data(), 1, text.size(), output);
    std::fflush(output);
    printedNothing.store(false, std::memory_order_release);
}

void Console::showProgress(int percent)
{
    // Read before the console mutex is taken, so that it never waits for the session's creation.
    const std::int32_t mask = HalvoCommon::get()->consoleMask.load();
    // Returns before lastProgress changes, so a percent skipped here can still be drawn once INFO
    // is switched on.
    if ((static_cast<std::uint32_t>(mask) & levelBit(kLevelInfo)) == 0)
        return;
    ThreadLock lock(*this);
    if (percent == lastProgress)
        return;
    lastProgress = percent;
    if (percent < 0) {
        std::fprintf(output, "%*c\r", kProgressLineWidth, ' ');
        return;
    }
    // Rounds down: 37 percent gives 18.5, so 18 cells are filled and 32 stay underscores.
    int cells = static_cast<int>(percent / 100.0 * kProgressCells);
    // The cap also keeps the count of underscores below from going negative, which would become a
    // huge string length.
    if (cells > kProgressCells)
        cells = kProgressCells;
    const std::string bar = std::string(cells, '#') + std::string(kProgressCells - cells, '_');
    std::fprintf(output, "[%s]%3d %%\r", bar.c_str(), percent);
    std::fflush(output);
    progressLinePending = true;
}

void Console::endProgress(const std::string&) {}

bool Console::askYesNo(const std::string& question, bool defaultAnswer)
{
    print(question, kLevelInfo);
    for (;;) {
        print(question + "(Y/N) ", kLevelInfo);
        const std::string line = readLine(std::string(), std::string());
        // An empty line alone is just an invalid answer and is asked again; only the end of input
        // gives the default, and without this test the loop would never end.
        if (line.empty() && inputEnded())
            return defaultAnswer;
        const char first = line.empty() ? '\0' : upperAscii(line[0]);
        if (first == 'Y')
            return true;
        if (first == 'N')
            return false;
        print("invalid input", kLevelError);
    }
}

int Console::askChoice(const std::string& question, const std::vector<std::string>& answers, int defaultAnswer)
{
    print(question, kLevelInfo);
    std::string prompt = question + "(";
    for (std::size_t i = 0; i < answers.size() && i < 3; ++i)
        prompt += answers[i];
    prompt += ")";
    for (;;) {
        print(prompt, kLevelInfo);
        const std::string line = readLine(std::string(), std::string());
        if (line.empty() && inputEnded())
            return defaultAnswer;
        const std::string typed = upperAscii(line);
        for (std::size_t i = 0; i < answers.size(); ++i) {
            // With answers that differ only in letter case, the first one wins.
            if (upperAscii(answers[i]) == typed)
                return static_cast<int>(i);
        }
        print("invalid input", kLevelError);
    }
}

int Console::askNumbered(const std::string& question, const std::vector<std::string>& answers, int defaultAnswer)
{
    print(question, kLevelInfo);
    for (std::size_t i = 0; i < answers.size(); ++i)
        logInfo(" %d - %s\n", static_cast<int>(i), answers[i].c_str());
    const std::string line = readLine(std::string(), std::string());
    if (line.empty())
        return defaultAnswer;
    int index = 0;
    // Asked once, with no retry: of three answers, "2" gives 2, while "3", "-1" or text that is no
    // number gives the default.
    if (!stringToInt(line, index) || index < 0 || static_cast<std::size_t>(index) >= answers.size())
        return defaultAnswer;
    return index;
}

std::string Console::readLine(const std::string& prompt, const std::string& defaultValue)
{
    if (!prompt.empty())
        print(prompt, kLevelInfo);
    std::string line;
    if (!readInput(line))
        return defaultValue;
    return line;
}

std::string Console::readPath(const std::string& prompt, const std::string& defaultValue, const std::string&)
{
    return readLine(prompt, defaultValue);
}

std::string Console::askPath(const std::string& question, const std::string& defaultValue, const std::string&)
{
    return readPath(question, defaultValue, std::string());
}

void Console::printInfo(const std::string& text)
{
    print(text, kLevelInfo);
}

bool Console::isInteractive() const
{
    return interactive.load();
}

bool Console::nothingPrintedYet() const
{
    return printedNothing.load(std::memory_order_acquire);
}

bool Console::inputEnded() const
{
    return !interactive.load() || std::feof(input) != 0 || std::ferror(input) != 0;
}

bool Console::readInput(std::string& line)
{
    line.clear();
    if (!interactive.load())
        return false;
    bool readSomething = false;
    for (;;) {
        // Kept as int so that EOF stays distinct from every byte value.
        const int character = std::getc(input);
        if (character == EOF)
            break;
        // Set for the line feed too, so a blank line counts as read and readLine returns it empty
        // instead of its default.
        readSomething = true;
        if (character == '\n')
            break;
        line += static_cast<char>(character);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return readSomething;
}

} // namespace Halvo::Common
