/*
 * Accepts any rpc through gRPC's generic callback service and handles each call in a reactor of
 * its own. The reactor joins the request bytes, records them and looks up the prepared answer
 * under one lock, then replies with bytes or an error status. Tests set answers before calling
 * through a channel to this server and read the records afterwards. The records and answers are
 * shared between the test's threads and gRPC's, guarded by the service's mutex.
 */
#pragma once

// A loopback gRPC server that knows no schema: it records the exact bytes of every request by rpc
// name and answers with bytes (and a status) set by the test, written by hand from field numbers.

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>

namespace Halvo::Testing {

class RecordingWireServer
{
public:
    // The bytes are sent only with the code OK, the message only with any other code.
    struct Answer
    {
        std::string bytes;
        grpc::StatusCode code = grpc::StatusCode::OK;
        std::string message = "";
    };

    RecordingWireServer()
    {
        grpc::ServerBuilder builder;
        // Port 0 lets the system choose a free port, which BuildAndStart stores in the member.
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        builder.RegisterCallbackGenericService(&service);
        server = builder.BuildAndStart();
        if (!server || port == 0)
            throw std::runtime_error("the recording server could not start");
    }
    // A deadline of now cancels calls still running instead of waiting for them.
    ~RecordingWireServer() { server->Shutdown(std::chrono::system_clock::now()); }

    std::shared_ptr<grpc::Channel> channel(int maxReceiveBytes = 0) const
    {
        grpc::ChannelArguments arguments;
        // At 0 gRPC's own receive limit stays in force.
        if (maxReceiveBytes > 0)
            arguments.SetMaxReceiveMessageSize(maxReceiveBytes);
        return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(),
                                         arguments);
    }

    // The answer to every later call of the rpc (by name); an rpc without answer gets empty bytes.
    void answer(const std::string& rpc, Answer given)
    {
        std::lock_guard<std::mutex> lock(service.mutex);
        // Replaces an earlier answer; a call that has already copied its own keeps it.
        service.answers[rpc] = std::move(given);
    }
    // The request bytes received by the rpc, in order.
    std::vector<std::string> requests(const std::string& rpc) const
    {
        std::lock_guard<std::mutex> lock(service.mutex);
        const auto found = service.received.find(rpc);
        // Returns a copy, so the caller can read it without the lock while calls go on.
        return found == service.received.end() ? std::vector<std::string>{} : found->second;
    }
    // Every rpc name received, in order.
    std::vector<std::string> rpcs() const
    {
        std::lock_guard<std::mutex> lock(service.mutex);
        return service.order;
    }

private:
    struct Service : grpc::CallbackGenericService
    {
        grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override
        {
            return new Reactor(*this, context->method());
        }

        // Reads the one request, records it, writes the answer and finishes.
        struct Reactor : grpc::ServerGenericBidiReactor
        {
            Reactor(Service& service, std::string method) : service(service)
            {
                const std::string prefix = "/Halvo.GRPC.Core.CoreInterface/";
                // Searching backwards from position 0 matches only at the start.
                // "/Halvo.GRPC.Core.CoreInterface/X" becomes "X"; another service's method keeps
                // its full path.
                rpc = method.rfind(prefix, 0) == 0 ? method.substr(prefix.size()) : method;
                // Comes last because OnReadDone uses the rpc name.
                StartRead(&request);
            }
            void OnReadDone(bool ok) override
            {
                // The client closed its side without sending a message.
                if (!ok) {
                    Finish(grpc::Status(grpc::StatusCode::INTERNAL, "no request"));
                    return;
                }
                std::vector<grpc::Slice> slices;
                std::string bytes;
                // A message may arrive in several slices, joined here in order.
                if (request.Dump(&slices).ok())
                    for (const grpc::Slice& slice : slices)
                        bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
                Answer given;
                {
                    // Recording happens before the reply, so a client that has its answer also
                    // finds its request recorded.
                    std::lock_guard<std::mutex> lock(service.mutex);
                    service.received[rpc].push_back(bytes);
                    service.order.push_back(rpc);
                    const auto found = service.answers.find(rpc);
                    if (found != service.answers.end())
                        given = found->second;
                }
                if (given.code != grpc::StatusCode::OK) {
                    Finish(grpc::Status(given.code, given.message));
                    return;
                }
                grpc::Slice slice(given.bytes);
                // Kept in a member because the write completes after this function returns.
                reply = grpc::ByteBuffer(&slice, 1);
                StartWriteAndFinish(&reply, grpc::WriteOptions(), grpc::Status::OK);
            }
            // The last callback of a call, so the reactor can free itself here.
            void OnDone() override { delete this; }

            Service& service;
            std::string rpc;
            grpc::ByteBuffer request;
            grpc::ByteBuffer reply;
        };

        mutable std::mutex mutex;
        std::map<std::string, Answer> answers;
        std::map<std::string, std::vector<std::string>> received;
        std::vector<std::string> order;
    };

    Service service;
    // Declared after the service so that it is destroyed first.
    std::unique_ptr<grpc::Server> server;
    int port = 0;
};

} // namespace Halvo::Testing
