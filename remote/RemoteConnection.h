#pragma once

#include <memory>

namespace grpc {
class ChannelInterface;
} // namespace grpc

namespace Halvo::Core {

// What a session's core holds while it is served by a remote core: the channel to that core. The
// core only stores and tests it; the remote client builds its stub on the channel.
struct RemoteConnection
{
    std::shared_ptr<grpc::ChannelInterface> channel;
};

} // namespace Halvo::Core
