#pragma once

// A real gRPC server for the remote client's tests and benchmarks, on 127.0.0.1 at a free port. Its
// service performs every unary call of the method table by the same call on a CoreInterface object
// of a local session (an interface exception becomes status UNKNOWN with its message) and counts the
// calls per rpc. Stream handlers come from a subclass of CoreTestService.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <grpcpp/channel.h>
#include <grpcpp/server.h>

#include "HalvoCore/interface/Core.grpc.pb.h"
#include "HalvoCore/interface/CoreInterface.h"

namespace Halvo::Testing {

class CoreTestService : public GRPC::Core::CoreInterface::Service
{
public:
    // Serves through `served`, which stays bound to its own session.
    explicit CoreTestService(CoreI::CoreInterface served);

    // Calls received so far by the rpc of that name.
    int calls(const std::string& rpc) const;
    // Counts one call of the rpc; for the stream handlers of subclasses.
    void count(const std::string& rpc);

#define HVO_REMOTE_CALL(name, Request, Response, fields, result) \
    grpc::Status name(grpc::ServerContext* context, const GRPC::Core::Request* request, \
                      GRPC::Core::Response* response) override;
#define HVO_REMOTE_REFUSED(name, message)
#include "remote/RemoteCalls.def"
#undef HVO_REMOTE_CALL
#undef HVO_REMOTE_REFUSED

protected:
    CoreI::CoreInterface served;

private:
    mutable std::mutex mutex;
    std::map<std::string, int> counts;
};

class RemoteTestServer
{
public:
    explicit RemoteTestServer(std::unique_ptr<CoreTestService> service);
    ~RemoteTestServer();
    RemoteTestServer(const RemoteTestServer&) = delete;
    RemoteTestServer& operator=(const RemoteTestServer&) = delete;

    int port() const { return boundPort; }
    std::string address() const { return "127.0.0.1:" + std::to_string(boundPort); }
    // A new insecure channel to the server; a positive limit replaces the default 4 MB receive limit.
    std::shared_ptr<grpc::Channel> channel(int maxReceiveBytes = 0) const;
    CoreTestService& service() { return *served; }
    int calls(const std::string& rpc) const { return served->calls(rpc); }
    // Ends every call and stream at once; the destructor does it too.
    void shutdown();

private:
    std::unique_ptr<CoreTestService> served;
    std::unique_ptr<grpc::Server> server;
    int boundPort = 0;
};

} // namespace Halvo::Testing
