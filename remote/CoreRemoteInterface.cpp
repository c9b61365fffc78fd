/*
 * Turns calls on the core's interface into blocking gRPC calls to the remote core of the calling
 * session. Two lists drive the code: RemoteCalls.def yields one struct per call, saying how
 * arguments fill the request and how the response is read, and CoreInterface.def yields the member
 * functions that pass their arguments to remoteCall with the struct of the same name. remoteCall
 * fills the request, fetches the session's stub, sends, checks the status and only then converts
 * the response. A failed status leaves as an exception.
 */
#include "HalvoCore/interface/detail/CoreRemoteInterface.h"

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include "common/Exception.h"
#include "core/session/HalvoCore.h"
#include "remote/RemoteCall.h"
#include "remote/RemoteConnection.h"
#include "remote/RemoteStub.h"
#include "remote/WireConversions.h"

namespace Halvo::Core {

std::shared_ptr<RemoteStub> sessionStub()
{
    // Looked up anew on each call, so a replaced connection is picked up by the next one. The
    // local pointer keeps the connection alive while getStub runs on it.
    std::shared_ptr<RemoteConnection> connection = HalvoCore::get()->remoteConnection();
    if (!connection)
        throw ExceptionCore("Error : %s", "", "", 0, "the session has no remote connection");
    return connection->getStub();
}

// The numeric code does not reach the text of a general failure: status 5 with the message "no
// entity" raises "Error : no entity".
void checkRemoteStatus(const grpc::Status& status)
{
    if (status.ok())
        return;
    if (status.error_code() == grpc::StatusCode::UNIMPLEMENTED
        && status.error_message() != "No message returned for unary request")
        throw ExceptionCore("Unimplemented remote service : Core", "", "", 0);
    // gRPC reports a reply that does not parse as status 12 with this message: the service is there,
    // its answer is broken, so it is an error like any other.
    throw ExceptionCore("Error : %s", "", "", 0, status.error_message().c_str());
}

namespace {

namespace Proto = GRPC::Core;
using Stub = GRPC::Core::CoreInterface::Stub;

// How one argument fills its request field, and how the result is read from the response.
#define HVO_REMOTE_SET(field) [](auto& request, const auto& value) { request.set_##field(value); }
#define HVO_REMOTE_TEXT(field) [](auto& request, const auto& value) { request.set_##field(Wire::toText(value)); }
// The set_allocated_ setter makes the request owner of the message and deletes it with the
// request, so the converter must return a fresh heap object that nobody else holds.
#define HVO_REMOTE_OWN(field, convert) \
    [](auto& request, const auto& value) { request.set_allocated_##field(Wire::convert(value)); }
// The converter throws on a number outside its enumeration, which ends the call before anything is
// sent.
#define HVO_REMOTE_ENUM(field, convert) \
    [](auto& request, const auto& value) { request.set_##field(Wire::convert(value)); }
// A pointer travels as its address in 64 bits; HVO_REMOTE_HANDLE_RESULT is the way back.
#define HVO_REMOTE_HANDLE(field) \
    [](auto& request, const auto& value) { \
        request.set_##field(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(value))); \
    }
// Fills the result slot of calls returning void; remoteCall does not invoke it for them.
#define HVO_REMOTE_NONE nullptr
// The lambda returns by value, so the result does not refer to the response, which dies when
// remoteCall returns.
#define HVO_REMOTE_GET(field) [](const auto& response) { return response.field(); }
#define HVO_REMOTE_TEXT_RESULT(field) [](const auto& response) { return Wire::fromText(response.field()); }
#define HVO_REMOTE_CONVERT(field, convert) [](const auto& response) { return Wire::convert(response.field()); }
#define HVO_REMOTE_HANDLE_RESULT(field) \
    [](const auto& response) { \
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(response.field())); \
    }
// The record readers pass fields by position: their order must follow the constructor of the
// return type.
#define HVO_REMOTE_RECORD_availableMemory \
    [](const Proto::availableMemoryResponse& response) { \
        return CoreI::availableMemoryReturn(response.availvirt(), response.totalvirt(), response.availphys(), \
                                            response.totalphys()); \
    }
#define HVO_REMOTE_RECORD_checkForUpdates \
    [](const Proto::checkForUpdatesResponse& response) { \
        return CoreI::checkForUpdatesReturn(response.newversionavailable(), Wire::fromText(response.newversion()), \
                                            Wire::fromText(response.newversionlink()), \
                                            Wire::fromText(response.htmlinfo())); \
    }
#define HVO_REMOTE_RECORD_getInterfaceLoggerConfiguration \
    [](const Proto::getInterfaceLoggerConfigurationResponse& response) { \
        return CoreI::getInterfaceLoggerConfigurationReturn(response.functionenabled(), \
                                                            response.parametersenabled(), \
                                                            response.executiontimeenabled()); \
    }

namespace Calls {
// The name must also be the stub's method name, and fields is a parenthesised list with one filler
// per argument, in argument order. A null refusal selects the sending branch of remoteCall.
#define HVO_REMOTE_CALL(name, RequestMessage, ResponseMessage, fields, readResult) \
    struct name \
    { \
        using Request = Proto::RequestMessage; \
        using Response = Proto::ResponseMessage; \
        static constexpr const char* refusal = nullptr; \
        static auto fillers() { return std::make_tuple(HVO_CORE_UNPACK fields); } \
        static auto result() { return readResult; } \
        static grpc::Status call(Stub& stub, grpc::ClientContext* context, const Request& request, \
                                 Response* response) \
        { \
            return stub.name(context, request, response); \
        } \
    };
// Has no Request, Response or fillers, so it compiles only because remoteCall discards the sending
// branch for it.
#define HVO_REMOTE_REFUSED(name, message) \
    struct name \
    { \
        static constexpr const char* refusal = message; \
    };
#include "remote/RemoteCalls.def"
#undef HVO_REMOTE_CALL
#undef HVO_REMOTE_REFUSED
} // namespace Calls

// The comma fold runs left to right and pairs by position: with two arguments, filler 0 gets
// argument 0, then filler 1 gets argument 1.
template <typename Request, typename Fillers, typename Arguments, std::size_t... index>
void fillRequest(Request& request, const Fillers& fillers, const Arguments& arguments,
                 std::index_sequence<index...>)
{
    (std::get<index>(fillers)(request, std::get<index>(arguments)), ...);
}

// One blocking call: the request is filled (a refused value sends nothing) before the stub is
// taken; no deadline, no retry.
template <typename Call, typename Result, typename... Arguments>
Result remoteCall(const Arguments&... arguments)
{
    if constexpr (Call::refusal != nullptr) {
        throw ExceptionCore("%s", "", "", 0, Call::refusal);
    } else {
        // A gRPC client context serves a single call, so each call makes its own.
        grpc::ClientContext context;
        typename Call::Request request;
        const auto fillers = Call::fillers();
        static_assert(std::tuple_size_v<std::decay_t<decltype(fillers)>> == sizeof...(Arguments),
                      "one request field per argument");
        // The tuple holds references, not copies; the arguments outlive this statement.
        fillRequest(request, fillers, std::forward_as_tuple(arguments...), std::index_sequence_for<Arguments...>());
        typename Call::Response response;
        const std::shared_ptr<RemoteStub> stub = sessionStub();
        // Checked before the response is read, otherwise a failed call would return default values
        // as if they were an answer.
        checkRemoteStatus(Call::call(stub->service, &context, request, &response));
        if constexpr (!std::is_void_v<Result>)
            return Call::result()(response);
    }
}

} // namespace

#define HVO_REMOTE_ARGUMENT(Type, name, pass) name
// Needs a struct of the same name in Calls; a method marked yes without one does not compile.
#define HVO_CORE_FORWARDER_yes(name, Result, count, parameters) \
    Result CoreRemoteInterface::name(HVO_CORE_LIST(HVO_CORE_PARAMETER, count, parameters)) \
    { \
        return remoteCall<Calls::name, Result>(HVO_CORE_LIST(HVO_REMOTE_ARGUMENT, count, parameters)); \
    }
#define HVO_CORE_FORWARDER_no(name, Result, count, parameters)
// The remote column, yes or no, is pasted into the macro name and so decides whether a forwarder
// is defined here.
#define HVO_CORE_METHOD(name, Result, frame, remote, count, parameters) \
    HVO_CORE_FORWARDER_##remote(name, Result, count, parameters)
#define HVO_CORE_CALLBACK(Kind)
#include "HalvoCore/interface/CoreInterface.def"

} // namespace Halvo::Core
