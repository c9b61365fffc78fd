#pragma once

#include <memory>

#include "HalvoCore/interface/Core.grpc.pb.h"

namespace Halvo::Core {

// The generated client stub of the remote core's service (a final class), held under a name that
// headers can declare without including the generated code.
class RemoteStub
{
public:
    explicit RemoteStub(const std::shared_ptr<grpc::ChannelInterface>& channel) : service(channel) {}

    GRPC::Core::CoreInterface::Stub service;
};

} // namespace Halvo::Core
