#include "common/Log.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/HalvoCommon.h"
#include "common/Text.h"
#include "common/io/File.h"
#include "common/io/Process.h"

namespace Halvo::Common {

namespace {

constexpr std::uint32_t kFormatBufferStep = 4096;

// Per thread, so that threads never share formatting state and need no lock.
thread_local bool atLineStart = false;
thread_local std::uint32_t formatBufferCapacity = 0;
thread_local std::unique_ptr<char[]> formatBuffer;

std::atomic<LogClock> logClock{nullptr};

LogDateTime localDateTime()
{
    LogDateTime now;
    getDateTime(now.year, now.month, now.day, &now.hour, &now.minute, &now.second, nullptr, true);
    return now;
}

std::string twoDigits(int value, char fill)
{
    return padString(std::to_string(value), 2, fill, true);
}

// "[2024/03/05  9:07:02] ": the hour is blank-padded, the other fields but the year zero-padded.
std::string makeStamp()
{
    const LogClock clock = logClock.load(std::memory_order_acquire);
    const LogDateTime now = clock ? clock() : localDateTime();
    return "[" + std::to_string(now.year) + "/" + twoDigits(now.month, '0') + "/" + twoDigits(now.day, '0') +
           " " + twoDigits(now.hour, ' ') + ":" + twoDigits(now.minute, '0') + ":" + twoDigits(now.second, '0') +
           "] ";
}

// The formatted message, or the format itself when it cannot be formatted.
std::string formatMessage(const char* format, va_list arguments)
{
    const int length = formattedLength(format, arguments);
    if (length < 0)
        return format;
    char* buffer = threadFormatBuffer(length + 1);
    const int written = std::vsnprintf(buffer, formatBufferCapacity, format, arguments);
    if (written < 0)
        return format;
    return std::string(buffer, static_cast<std::size_t>(length));
}

// Writes to a log file sink; a file that is not open is skipped and write errors are ignored.
void writeToFile(File& file, const std::string& stamp, const std::string& output, bool stamped)
{
    if (!file.isOpen())
        return;
    try {
        // The first bytes of a file start a line, whatever the thread's state.
        if (!stamped && file.tell() == 0)
            file.printf("%s%s", stamp.c_str(), output.c_str());
        else
            file.printf("%s", output.c_str());
    } catch (const Exception&) {
    }
}

} // namespace

char* threadFormatBuffer(int n)
{
    const std::uint64_t wanted = n < 1 ? 1 : static_cast<std::uint64_t>(n);
    if (wanted > formatBufferCapacity) {
        const std::uint64_t capacity = (wanted + kFormatBufferStep - 1) / kFormatBufferStep * kFormatBufferStep;
        // The old content is not needed: drop it before taking the larger block.
        formatBuffer.reset();
        formatBufferCapacity = 0;
        formatBuffer.reset(new char[capacity]);
        formatBufferCapacity = static_cast<std::uint32_t>(capacity);
    }
    return formatBuffer.get();
}

std::uint32_t threadFormatBufferCapacity()
{
    return formatBufferCapacity;
}

void setLogClock(LogClock clock)
{
    logClock.store(clock, std::memory_order_release);
}

void logMessageV(int level, const char* format, va_list arguments)
{
    HalvoCommon* common = HalvoCommon::get();
    const std::uint32_t bit = levelBit(level);
    const bool toConsole = (static_cast<std::uint32_t>(common->consoleMask.load()) & bit) != 0;
    const bool toSessionLog = (static_cast<std::uint32_t>(common->sessionLogMask.load()) & bit) != 0;
    std::shared_ptr<File> logFile;
    if (static_cast<std::uint32_t>(common->logFileMask.load()) & bit)
        logFile = common->getLogFile();
    if (!toConsole && !toSessionLog && !logFile)
        return;

    const std::string message = formatMessage(format, arguments);
    std::vector<std::string> pieces;
    splitString(message, "\n", pieces, true);
    const std::string stamp = makeStamp();

    // Every line break but a final one is followed by the stamp; a final one leaves the stamp to the
    // thread's next message.
    std::string output;
    const bool stamped = atLineStart;
    if (atLineStart) {
        output = stamp;
        atLineStart = false;
    }
    const std::size_t count = pieces.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& piece = pieces[i];
        if (count >= 2 && i == count - 1) {
            if (piece.empty()) {
                output += '\n';
                atLineStart = true;
            } else {
                output += '\n' + stamp + piece;
            }
        } else {
            if (i > 0)
                output += '\n' + stamp;
            output += piece;
        }
    }

    // A sink that has received nothing yet gets the stamp in front, unless the output starts with it.
    if (toSessionLog) {
        if (std::shared_ptr<File> sessionLog = common->getSessionLogFile())
            writeToFile(*sessionLog, stamp, output, stamped);
    }
    if (toConsole) {
        Console* console = common->getConsole();
        if (!stamped && console->nothingPrintedYet())
            console->print(stamp + output, level);
        else
            console->print(output, level);
    }
    if (logFile)
        writeToFile(*logFile, stamp, output, stamped);
}

void logMessage(int level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    logMessageV(level, format, arguments);
    va_end(arguments);
}

#define HVO_DEFINE_LOG_ENTRY(name, level)         \
    void name(const char* format, ...)            \
    {                                             \
        va_list arguments;                        \
        va_start(arguments, format);              \
        logMessageV(level, format, arguments);    \
        va_end(arguments);                        \
    }

HVO_DEFINE_LOG_ENTRY(logError, kLevelError)
HVO_DEFINE_LOG_ENTRY(logWarning, kLevelWarning)
HVO_DEFINE_LOG_ENTRY(logInfo, kLevelInfo)
HVO_DEFINE_LOG_ENTRY(logDetail, kLevelLog)
HVO_DEFINE_LOG_ENTRY(logTrace, kLevelDebug)
HVO_DEFINE_LOG_ENTRY(logScript, kLevelScript)
HVO_DEFINE_LOG_ENTRY(logException, kLevelException)

#undef HVO_DEFINE_LOG_ENTRY

} // namespace Halvo::Common
