#include "HalvoCore/interface/detail/CoreInterfaceFrame.h"

#include "HalvoCore/interface/Exception.h"
#include "HalvoCore/interface/String.h"
#include "common/Session.h"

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
