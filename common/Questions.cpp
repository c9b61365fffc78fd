/*
 * Puts a question to the user through the session's console. When that console is not interactive,
 * the question and its default are logged at info level instead and the default is returned, so an
 * unattended run goes on and its log shows what was assumed. askYesNo formats its question
 * printf-style, while askChoice and askPath take finished text, in which a '%' stays as it is.
 */
#include "common/Questions.h"

#include <cstdarg>
#include <cstdio>

#include "common/HalvoCommon.h"
#include "common/Log.h"
#include "common/io/Process.h"

namespace Halvo::Common {

bool askYesNo(const char* question, int defaultAnswer, ...)
{
    va_list arguments;
    va_start(arguments, defaultAnswer);
    Console* console = HalvoCommon::get()->getConsole();
    if (console->isInteractive()) {
        // Copied out of the thread's buffer: the console's own printing may log and reuse it.
        std::string text = question;
        const int length = formattedLength(question, arguments);
        // A negative length means the format failed: the raw question is then asked instead.
        if (length >= 0) {
            // One byte more for the terminating zero: "Save?" has length 5 and needs 6.
            char* buffer = threadFormatBuffer(length + 1);
            std::vsnprintf(buffer, static_cast<std::size_t>(length) + 1, question, arguments);
            text.assign(buffer, static_cast<std::size_t>(length));
        }
        va_end(arguments);
        return console->askYesNo(text, defaultAnswer != 0);
    }
    logMessageV(kLevelInfo, question, arguments);
    va_end(arguments);
    logMessage(kLevelInfo, "default answer is %s\n", defaultAnswer ? "Yes" : "No");
    return defaultAnswer != 0;
}

int askChoice(const std::string& question, const std::vector<std::string>& answers, int defaultAnswer)
{
    if (answers.size() < 3)
        throw Exception("Can't have less than three answers for this question : %s", "", "", 0, question.c_str());
    // The default names the answer logged below and is the answer when input ends.
    if (defaultAnswer < 0 || static_cast<std::size_t>(defaultAnswer) >= answers.size())
        throw Exception("invalid default answer %d for this question : %s", "", "", 0, defaultAnswer,
                        question.c_str());
    // Reached only with a valid default, so a bad call also raises in unattended runs.
    Console* console = HalvoCommon::get()->getConsole();
    if (console->isInteractive())
        return console->askChoice(question, answers, defaultAnswer);
    // No line break is added here, so the default follows on the question's last line.
    logMessage(kLevelInfo, "%s", question.c_str());
    logMessage(kLevelInfo, "default answer is %s\n", answers[static_cast<std::size_t>(defaultAnswer)].c_str());
    return defaultAnswer;
}

std::string askPath(const std::string& question, const std::string& defaultPath, const std::string& filter)
{
    Console* console = HalvoCommon::get()->getConsole();
    if (console->isInteractive())
        return console->askPath(question, defaultPath, filter);
    logMessage(kLevelInfo, "%s\n", question.c_str());
    logMessage(kLevelInfo, "default path is '%s'\n", defaultPath.c_str());
    return defaultPath;
}

} // namespace Halvo::Common
