#pragma once

#include <cstdarg>
#include <cstdint>

#include "common/Exception.h"
#include "common/LogText.h"

// The leveled logger: every report to the user goes through logMessage, which formats once, stamps
// the lines with the local date and time and hands the text to each sink of the calling thread's
// session (console, log file, session log file) whose mask holds the level's bit.
namespace Halvo::Common {

// The bit of a level in a sink mask; the level is taken modulo 32.
constexpr std::uint32_t levelBit(int level)
{
    return 1u << (static_cast<std::uint32_t>(level) & 31u);
}

// Formats the message and writes it to the wanted sinks. When no sink wants the level nothing is
// formatted and the thread's line state is kept. A format that cannot be formatted is logged as its
// own text. Outside text must be an argument of "%s", never the format.
void logMessage(int level, const char* format, ...) HVO_PRINTF_FORMAT(2, 3);
void logMessageV(int level, const char* format, va_list arguments) HVO_PRINTF_FORMAT(2, 0);

// One entry point per level, from ERR to EXC.
void logError(const char* format, ...) HVO_PRINTF_FORMAT(1, 2);
void logWarning(const char* format, ...) HVO_PRINTF_FORMAT(1, 2);
void logInfo(const char* format, ...) HVO_PRINTF_FORMAT(1, 2);
void logDetail(const char* format, ...) HVO_PRINTF_FORMAT(1, 2);
void logTrace(const char* format, ...) HVO_PRINTF_FORMAT(1, 2);
void logScript(const char* format, ...) HVO_PRINTF_FORMAT(1, 2);
void logException(const char* format, ...) HVO_PRINTF_FORMAT(1, 2);

// The calling thread's format buffer, with room for at least n bytes (at least one byte is always
// given). The content is kept when the capacity suffices; otherwise the capacity grows to the next
// multiple of 4096 and the old content is dropped. It never shrinks and lives as long as the thread.
char* threadFormatBuffer(int n);
// Its current capacity in bytes, 0 until the thread first asks for it.
std::uint32_t threadFormatBufferCapacity();

// The calendar time put in front of log lines.
struct LogDateTime
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Where the stamp's time comes from. Process-wide; null (the default) reads the local time of the
// system. Lets tests pin the stamped bytes.
using LogClock = LogDateTime (*)();
void setLogClock(LogClock clock);

} // namespace Halvo::Common
