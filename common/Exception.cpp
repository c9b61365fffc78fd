/*
 * Fills exceptions from printf-style formats and logs them once caught. Each formatting
 * constructor first delegates to the protected one, which stores the contexts and line, then has
 * formatMessage build the text in a per-thread buffer. logCurrentException rethrows the exception
 * in flight to learn its type and hands an Exception on to logExceptionMessage.
 */
#include "common/Exception.h"

#include <cstdio>
#include <exception>

#include "common/LogText.h"

namespace Halvo {

namespace {
constexpr std::size_t kScratchSize = 4096;
// One buffer per thread, so threads that format at once cannot mix their texts; the next format on
// the same thread overwrites it.
thread_local char scratch[kScratchSize];
} // namespace

Exception::Exception(const char* format, const std::string& context1, const std::string& context2, int line, ...)
    : Exception(context1, context2, line)
{
    className = "Exception";
    va_list arguments;
    va_start(arguments, line);
    formatMessage(format, arguments);
    va_end(arguments);
}

Exception::Exception(const std::string& context1, const std::string& context2, int line)
    : context1(context1), context2(context2), line(line)
{
}

void Exception::formatMessage(const char* format, va_list arguments)
{
    // vsnprintf truncates to 4095 bytes and always terminates; a failed format leaves an empty text.
    if (std::vsnprintf(scratch, kScratchSize, format, arguments) < 0)
        scratch[0] = '\0';
    message.assign(scratch);
}

// The delegated constructor runs the base chain first and each class overwrites className, so an
// ExceptionFile is named ExceptionCore, then ExceptionSystem, and ends as ExceptionFile before its
// message is formatted.
#define HVO_DEFINE_EXCEPTION(Name)                                                                     \
    Name::Name(const char* format, const std::string& context1, const std::string& context2, int line, \
               ...)                                                                                    \
        : Name(context1, context2, line)                                                               \
    {                                                                                                  \
        va_list arguments;                                                                             \
        va_start(arguments, line);                                                                     \
        formatMessage(format, arguments);                                                              \
        va_end(arguments);                                                                             \
    }

HVO_DEFINE_EXCEPTION(ExceptionCore)
HVO_DEFINE_EXCEPTION(ExceptionNotYetImplemented)
HVO_DEFINE_EXCEPTION(ExceptionShouldNotHappen)
HVO_DEFINE_EXCEPTION(ExceptionXml)
HVO_DEFINE_EXCEPTION(ExceptionStopScript)
HVO_DEFINE_EXCEPTION(ExceptionSystem)
HVO_DEFINE_EXCEPTION(ExceptionFile)
HVO_DEFINE_EXCEPTION(ExceptionConnectionClosed)

void logExceptionMessage(const Exception& exception)
{
    Common::logText(Common::kLevelException, exception.getMessage());
}

void logCurrentException(int level) noexcept
{
    // The outer try takes what the inner handlers raise while logging; escaping this noexcept
    // function would end the process.
    try {
        try {
            // With no exception being handled, this rethrow calls std::terminate, which no catch
            // here can stop.
            throw;
        } catch (const Exception& exception) {
            logExceptionMessage(exception);
        } catch (const std::exception& exception) {
            Common::logText(level, std::string(exception.what()) + "\n");
        }
    } catch (...) {
    }
}

} // namespace Halvo
