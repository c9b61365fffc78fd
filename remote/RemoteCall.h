#pragma once

#include <memory>

namespace grpc {
class Status;
} // namespace grpc

namespace Halvo::Core {

class RemoteStub;

// The stub of the remote core that serves the calling thread's session; the caller keeps the
// pointer for the length of its call. Raises Exception when the session is not served remotely.
std::shared_ptr<RemoteStub> sessionStub();

// Raises the internal Exception for a failed call: "Unimplemented remote service : Core" for status
// 12, "Error : <status message>" for every other failure. Does nothing on success.
void checkRemoteStatus(const grpc::Status& status);

} // namespace Halvo::Core
