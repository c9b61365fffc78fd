#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "common/thread/Mutex.h"

namespace Halvo::Common {

// The output sink of console messages and of the progress line, and the place where questions are
// asked. Output goes to one C stream and answers come from another (standard output and input by
// default). Printing and the progress line hold the console mutex; reading input does not.
class Console : public ThreadSafe
{
public:
    explicit Console(bool interactive, std::FILE* input = stdin, std::FILE* output = stdout);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    ~Console() override;

    // Blanks a pending progress line, then prints the text unchanged and flushes. The base console
    // ignores the level; derived consoles may route by it.
    virtual void print(const std::string& text, int level);
    // Draws the 50-cell progress line when INFO is on in the session's console mask and the percent
    // changed; a negative percent blanks the line. Percents above 100 draw a full bar.
    virtual void showProgress(int percent);
    // Called when the outermost progress ends; nothing to do here.
    virtual void endProgress(const std::string& text);

    // The questions below read their answers with readLine, so a derived console may give them. When
    // the console is not interactive or its input has ended they answer with their default.
    // Asks until the answer starts with y or n (any case).
    virtual bool askYesNo(const std::string& question, bool defaultAnswer);
    // Asks until the whole answer equals one of the answers, ignoring letter case; returns its index.
    virtual int askChoice(const std::string& question, const std::vector<std::string>& answers,
                          int defaultAnswer);
    // Lists the answers with their indexes and reads one index; anything else gives the default.
    virtual int askNumbered(const std::string& question, const std::vector<std::string>& answers,
                            int defaultAnswer);
    // Prints a non-empty prompt, then reads one line without its line end.
    virtual std::string readLine(const std::string& prompt, const std::string& defaultValue);
    // readLine; the file-type filter is not used by a text console.
    virtual std::string readPath(const std::string& prompt, const std::string& defaultValue, const std::string& filter);
    virtual std::string askPath(const std::string& question, const std::string& defaultValue, const std::string& filter);
    // print at INFO.
    virtual void printInfo(const std::string& text);
    virtual bool isInteractive() const;
    // True until print first runs; the logger then puts the stamp in front of the output.
    virtual bool nothingPrintedYet() const;

    // Whether questions are read from the input; set by the interface's interactive mode.
    std::atomic<bool> interactive;

private:
    // One line of input without its line feed and a final carriage return; false when the console
    // is not interactive or the input ended before anything was read.
    bool readInput(std::string& line);
    // Whether no more answers can come: the console is not interactive or its input has ended.
    bool inputEnded() const;

    // Guarded by the console mutex.
    int lastProgress = 0;
    bool progressLinePending = false;

    std::atomic<bool> printedNothing{true};
    std::FILE* const input;
    std::FILE* const output;
};

} // namespace Halvo::Common
