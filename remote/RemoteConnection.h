#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace grpc {
class ChannelInterface;
} // namespace grpc

namespace Halvo::Core {

// The generated service stub (remote/RemoteStub.h); named here without the generated headers.
class RemoteStub;

// What a session's core holds while it is served by a remote core: the channel to that core and the
// service stub made on it. Each connection has its own stub, so that the calls of one session never
// travel over another session's channel.
class RemoteConnection
{
public:
    RemoteConnection() = default;
    explicit RemoteConnection(std::shared_ptr<grpc::ChannelInterface> channelToCore)
        : channel(std::move(channelToCore))
    {
    }
    RemoteConnection(const RemoteConnection&) = delete;
    RemoteConnection& operator=(const RemoteConnection&) = delete;
    ~RemoteConnection();

    // The stub on the channel, made by the first caller (racing first callers make one). The caller
    // keeps the returned pointer while it uses the stub, so a connection replaced meanwhile does not
    // take the stub away from a call in flight. Raises Exception when the connection has no channel.
    std::shared_ptr<RemoteStub> getStub();

    std::shared_ptr<grpc::ChannelInterface> channel;

private:
    std::once_flag stubOnce;
    // Written once under stubOnce, read only after it.
    std::shared_ptr<RemoteStub> stub;
};

} // namespace Halvo::Core
