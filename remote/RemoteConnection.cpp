#include "remote/RemoteConnection.h"

#include "remote/RemoteStub.h"
#include "common/Exception.h"

namespace Halvo::Core {

RemoteConnection::~RemoteConnection() = default;

std::shared_ptr<RemoteStub> RemoteConnection::getStub()
{
    // A connection without channel cannot reach any core: refuse rather than hand out a stub that
    // would crash on its first call.
    std::call_once(stubOnce, [this] {
        if (channel)
            stub = std::make_shared<RemoteStub>(channel);
    });
    if (!stub)
        throw ExceptionCore("Error : %s", "", "", 0, "no channel to the remote core");
    return stub;
}

} // namespace Halvo::Core
