#pragma once

#include <cstdarg>
#include <string>

#include "common/LogText.h"

#define HVO_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(printf, formatIndex, firstArgument)))

namespace Halvo {

// Root of every internal error. Thrown by value, caught by reference. The message is formatted
// printf-style into a per-thread scratch buffer and copied out, so it never exceeds 4095 bytes.
class Exception
{
public:
    // Outside text (names, paths, messages) must be passed as an argument of "%s", never as format.
    Exception(const char* format, const std::string& context1, const std::string& context2, int line, ...)
        HVO_PRINTF_FORMAT(2, 6);
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    virtual ~Exception() = default;

    std::string getMessage() const { return message; }
    const std::string& getClassName() const { return className; }
    int getLine() const { return line; }

protected:
    // Only the subclasses use this: they set their class name, then format the message.
    Exception(const std::string& context1, const std::string& context2, int line);
    void formatMessage(const char* format, va_list arguments) HVO_PRINTF_FORMAT(2, 0);

    std::string className;
    std::string context1;
    std::string context2;
    int line = 0;
    std::string message;
};

// Declares a subclass whose formatting constructor takes the same arguments as that of Exception.
#define HVO_DECLARE_EXCEPTION(Name, Base)                                                              \
    class Name : public Base                                                                           \
    {                                                                                                  \
    public:                                                                                            \
        Name(const char* format, const std::string& context1, const std::string& context2, int line, \
             ...) HVO_PRINTF_FORMAT(2, 6);                                                             \
                                                                                                       \
    protected:                                                                                         \
        Name(const std::string& context1, const std::string& context2, int line)                       \
            : Base(context1, context2, line)                                                           \
        {                                                                                              \
            className = #Name;                                                                         \
        }                                                                                              \
    }

HVO_DECLARE_EXCEPTION(ExceptionCore, Exception);
HVO_DECLARE_EXCEPTION(ExceptionNotYetImplemented, Exception);
HVO_DECLARE_EXCEPTION(ExceptionShouldNotHappen, Exception);
HVO_DECLARE_EXCEPTION(ExceptionXml, ExceptionCore);
HVO_DECLARE_EXCEPTION(ExceptionStopScript, ExceptionCore);
HVO_DECLARE_EXCEPTION(ExceptionSystem, ExceptionCore);
HVO_DECLARE_EXCEPTION(ExceptionFile, ExceptionSystem);
HVO_DECLARE_EXCEPTION(ExceptionConnectionClosed, ExceptionSystem);

namespace Core {
// Marker raised and caught inside the session-file reader only.
class ExceptionOldHVOFile
{
};
} // namespace Core

// Logs the message of a caught exception at level EXC, as plain text (a '%' stays a '%').
void logExceptionMessage(const Exception& exception);

// Logs the exception being handled; called inside a catch block. An Exception's message goes at EXC,
// any other std::exception's text at the level given; anything else is passed over. Never raises: a
// failure road must go on even when the log cannot be written.
void logCurrentException(int level = Common::kLevelException) noexcept;

} // namespace Halvo

// Marker raised and caught inside the session-file reader only.
class ExceptionCancelRead
{
};
