/*
 * Keeps one logger pointer per thread: claiming fills it only when empty and releasing clears it
 * only for its holder, so nested calls leave the outermost logger in place.
 */
#include "core/calllog/InterfaceLoggerSlot.h"

namespace Halvo::Core {

namespace {
thread_local InterfaceLogger* currentLogger = nullptr;
} // namespace

InterfaceLogger* currentInterfaceLogger()
{
    return currentLogger;
}

void setCurrentInterfaceLogger(InterfaceLogger* logger)
{
    currentLogger = logger;
}

bool claimCurrentInterfaceLogger(InterfaceLogger* logger)
{
    if (currentLogger)
        return false;
    currentLogger = logger;
    return true;
}

void releaseCurrentInterfaceLogger(InterfaceLogger* logger)
{
    if (currentLogger == logger)
        currentLogger = nullptr;
}

// The former pointer is saved before the overwrite, so nested scopes unwind in reverse order.
CurrentInterfaceLoggerScope::CurrentInterfaceLoggerScope(InterfaceLogger* logger) : former(currentLogger)
{
    currentLogger = logger;
}

CurrentInterfaceLoggerScope::~CurrentInterfaceLoggerScope()
{
    currentLogger = former;
}

} // namespace Halvo::Core
