#pragma once

namespace Halvo::Core {

// The per-call logger of an exported method; built by the interface, only pointed to here.
class InterfaceLogger;

// The calling thread's current interface logger: the outermost logged interface call running on the
// thread, or the logger of the call that submitted the job the thread is running. Null when none.
// The slot is never dereferenced by the core.
InterfaceLogger* currentInterfaceLogger();

// Makes the logger the calling thread's current one (null empties the slot).
void setCurrentInterfaceLogger(InterfaceLogger* logger);

// The logger becomes current when the thread has none; true when it did, which makes it the
// outermost logged call of the thread.
bool claimCurrentInterfaceLogger(InterfaceLogger* logger);

// Empties the slot when it still holds the logger.
void releaseCurrentInterfaceLogger(InterfaceLogger* logger);

// Installs a logger as the thread's current one for a scope and puts the former one back at its end,
// whichever way the scope is left.
class CurrentInterfaceLoggerScope
{
public:
    explicit CurrentInterfaceLoggerScope(InterfaceLogger* logger);
    CurrentInterfaceLoggerScope(const CurrentInterfaceLoggerScope&) = delete;
    CurrentInterfaceLoggerScope& operator=(const CurrentInterfaceLoggerScope&) = delete;
    ~CurrentInterfaceLoggerScope();

private:
    InterfaceLogger* const former;
};

} // namespace Halvo::Core
