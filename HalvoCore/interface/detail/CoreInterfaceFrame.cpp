#include "HalvoCore/interface/detail/CoreInterfaceFrame.h"

#include "HalvoCore/interface/Exception.h"
#include "HalvoCore/interface/String.h"
#include "common/Session.h"
#include "common/thread/Behalf.h"

namespace Halvo::Core::detail {

namespace {
// The last handle this thread found live. Sessions are never destroyed, so it stays live.
thread_local const void* lastCheckedHandle = nullptr;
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
    // The host hears of its stop here, from a call of its own: its stopped step's end need not say it
    // again. A call of a callback, or of work handed on (a job, on whichever thread it runs), tells
    // the host nothing; the host's next call will.
    if (!Common::insideHostCallback() && Common::handedActivity() < 0) {
        try {
            HalvoCore::get()->getUndoRedoManager().noteStopTold();
        } catch (...) {
            // Then the step's end tells it once more: never less than once.
        }
    }
    throw CoreI::InterruptException(CoreI::String(stop.getMessage()));
}

void raiseTranslated(const Exception& error)
{
    // Only a thread without a session has nowhere to log: the session factory's, when it failed.
    if (Common::boundSessionOrNull())
        logExceptionMessage(error);
    throw CoreI::Exception(CoreI::String(error.getMessage()));
}

} // namespace Halvo::Core::detail
