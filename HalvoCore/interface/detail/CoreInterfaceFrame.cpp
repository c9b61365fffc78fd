#include "HalvoCore/interface/detail/CoreInterfaceFrame.h"

#include <string>

#include "HalvoCore/interface/Exception.h"
#include "HalvoCore/interface/String.h"
#include "common/Session.h"
#include "common/thread/Behalf.h"

namespace Halvo::Core::detail {

namespace {
// The last handle this thread found live. Sessions are never destroyed, so it stays live.
thread_local const void* lastCheckedHandle = nullptr;

// The calling activity's stop is leaving a call (message: the text of an InterruptException that a
// callback's call let through; null for the call's own check). A call of the host's own tells the
// host, whatever raised inside it: its stopped step's end need not say it again. A call of a
// callback, or of work handed on (a job, on whichever thread it runs), tells the host nothing: the
// host's call around it does when the stop leaves that call too, else the host's next call or the
// step's end.
void noteToldByHostsCall(const std::string* message) noexcept
{
    if (Common::insideHostCallback() || Common::handedActivity() >= 0)
        return;
    try {
        HalvoCore::get()->getUndoRedoManager().noteStopTold(message);
    } catch (...) {
        // Then the step's end tells it once more: never less than once.
    }
}
} // namespace

CallBinding::CallBinding(void* handle) : former(Common::boundSessionOrNull())
{
    if (handle != lastCheckedHandle || handle == nullptr) {
        if (handle == nullptr || !Common::SessionManager::get()->isSession(handle))
            throw CoreI::Exception(CoreI::String("invalid session handle"));
        lastCheckedHandle = handle;
    }
    Common::bindSession(handle);
}

CallBinding::~CallBinding()
{
    if (former != nullptr)
        Common::bindSession(former);
}

void checkCallbackFunction(bool given)
{
    if (!given)
        throw ExceptionCore("the callback function is null", "", "", 0);
}

void raiseInterrupted(const ExceptionStopScript& stop)
{
    noteToldByHostsCall(nullptr);
    throw CoreI::InterruptException(CoreI::String(stop.getMessage()));
}

void noteInterruptLeaving(const CoreI::InterruptException& stop) noexcept
{
    try {
        const std::string message(stop.message.c_str());
        noteToldByHostsCall(&message);
    } catch (...) {
        // Then the step's end tells it once more: never less than once.
    }
}

void raiseTranslated(const Exception& error)
{
    // Only a thread without a session has nowhere to log: the session factory's, when it failed.
    if (Common::boundSessionOrNull())
        logExceptionMessage(error);
    throw CoreI::Exception(CoreI::String(error.getMessage()));
}

} // namespace Halvo::Core::detail
