/*
 * Runs a gRPC server inside the test process that answers remote calls by making the same calls on
 * a core interface it was given. A handler reads the request's fields into interface arguments,
 * performs the call through serve and writes the result into the reply with the toWire overloads;
 * an exception becomes an error status. The handlers are generated from RemoteCalls.def by the
 * HVO_REMOTE_ macros. Before it does anything else a handler adds to a count guarded by a mutex,
 * which tests read through calls. The service object has to outlive the server registered on it,
 * so shutdown comes before destruction.
 */
#include "remote/RemoteTestServer.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "HalvoCore/interface/Exception.h"
#include "remote/WireConversions.h"

namespace Halvo::Testing {

namespace Proto = GRPC::Core;
using CoreI::List;
using CoreI::String;

namespace {

// Interface values into reply messages: the inverse of the client's conversions, for the served side.
std::string textOf(const String& text)
{
    // The size of an interface text counts one trailing character that is not copied: size 6 for
    // "scene" gives five characters. A null pointer gives an empty string, and the test for 0
    // keeps size - 1 from going below zero.
    return text.data == nullptr ? std::string() : std::string(text.data, text.size == 0 ? 0 : text.size - 1);
}

// The list overloads append to the message without clearing it, so they expect a freshly created
// one. An empty list adds nothing.
void toWire(const List<unsigned>& values, Proto::EntityList* wire)
{
    for (std::uint64_t i = 0; i < values.count; ++i)
        wire->add_list(values.data[i]);
}
void toWire(const List<int>& values, Proto::IntList* wire)
{
    for (std::uint64_t i = 0; i < values.count; ++i)
        wire->add_list(values.data[i]);
}
void toWire(const List<String>& values, Proto::StringList* wire)
{
    for (std::uint64_t i = 0; i < values.count; ++i)
        wire->add_list(textOf(values.data[i]));
}
void toWire(const List<CoreI::StringPair>& values, Proto::StringPairList* wire)
{
    for (std::uint64_t i = 0; i < values.count; ++i) {
        Proto::StringPair* pair = wire->add_list();
        pair->set_key(textOf(values.data[i].key));
        pair->set_value(textOf(values.data[i].value));
    }
}
// Each inner list becomes a message of its own, so positions survive: {{1, 2}, {}} travels as two
// entries, the second one empty.
void toWire(const List<List<int>>& values, Proto::IntListList* wire)
{
    for (std::uint64_t i = 0; i < values.count; ++i)
        toWire(values.data[i], wire->add_list());
}
// Declared ahead because the parameter conversion below calls it before its definition; these are
// plain functions, so the overload must be visible at the point of call.
void toWire(const CoreI::TypeDesc& value, Proto::TypeDesc* wire);
void toWire(const CoreI::ParameterDesc& value, Proto::ParameterDesc* wire)
{
    wire->set_name(textOf(value.name));
    toWire(value.type, wire->mutable_type());
    wire->set_description(textOf(value.description));
    wire->set_optional(value.optional);
    wire->set_defaultvalue(textOf(value.defaultValue));
    wire->set_disablevalue(textOf(value.disableValue));
    toWire(value.attributes, wire->mutable_attributes());
    toWire(value.predefinedValues, wire->mutable_predefinedvalues());
}
void toWire(const List<CoreI::ParameterDesc>& values, Proto::ParameterDescList* wire)
{
    for (std::uint64_t i = 0; i < values.count; ++i)
        toWire(values.data[i], wire->add_list());
}
void toWire(const CoreI::TypeDesc& value, Proto::TypeDesc* wire)
{
    wire->set_name(textOf(value.name));
    wire->set_module(textOf(value.module));
    // The number is carried over unchanged, so the interface and protocol enumerations have to
    // agree on their values. The same holds for the stability and property type casts further
    // down.
    wire->set_type(static_cast<Proto::TypeDescType>(value.type));
    wire->set_description(textOf(value.description));
    const CoreI::TypeDescDef& definition = value.definition;
    Proto::TypeDescDef* def = wire->mutable_definition();
    def->set_typeindex(definition.typeIndex);
    // Only the alternative that the type uses travels.
    switch (static_cast<CoreI::TypeDescType>(value.type)) {
    // Nothing is filled in here, but calling the mutable accessor already marks the sub-message as
    // present, which tells the reader which alternative applies.
    case CoreI::TypeDescType::BASE: def->mutable_basetype(); break;
    case CoreI::TypeDescType::ALIAS: def->mutable_aliastype()->set_alias(textOf(definition.aliasType.alias)); break;
    case CoreI::TypeDescType::ENUM:
        // Repeated calls of mutable_enumtype return the same sub-message, so these three lines
        // fill one object.
        toWire(definition.enumType.values, def->mutable_enumtype()->mutable_values());
        toWire(definition.enumType.labels, def->mutable_enumtype()->mutable_labels());
        def->mutable_enumtype()->set_valuetype(textOf(definition.enumType.valueType));
        break;
    case CoreI::TypeDescType::LIST: def->mutable_listtype()->set_listtype(textOf(definition.listType.listType)); break;
    case CoreI::TypeDescType::ARRAY:
        def->mutable_arraytype()->set_arraytype(textOf(definition.arrayType.arrayType));
        def->mutable_arraytype()->set_size(definition.arrayType.size);
        break;
    case CoreI::TypeDescType::STRUCT:
        // Fields are written out here one by one, in their original order, since this is the one
        // place that converts them.
        for (std::uint64_t i = 0; i < definition.structType.fields.count; ++i) {
            const CoreI::Field& field = definition.structType.fields.data[i];
            Proto::Field* out = def->mutable_structtype()->mutable_fields()->add_list();
            out->set_name(textOf(field.name));
            out->set_type(textOf(field.type));
            out->set_module(textOf(field.module));
            out->set_defaultvalue(textOf(field.defaultValue));
            out->set_description(textOf(field.description));
            out->set_disablevalue(textOf(field.disableValue));
            toWire(field.predefinedValues, out->mutable_predefinedvalues());
        }
        break;
    case CoreI::TypeDescType::SELECT:
        for (std::uint64_t i = 0; i < definition.selectType.types.count; ++i) {
            const CoreI::SelType& type = definition.selectType.types.data[i];
            Proto::SelType* out = def->mutable_selecttype()->mutable_types()->add_list();
            out->set_name(textOf(type.name));
            out->set_type(textOf(type.type));
            out->set_defaultvalue(textOf(type.defaultValue));
            out->set_description(textOf(type.description));
        }
        break;
    // A type outside the listed ones sends its type index with no alternative set.
    default: break;
    }
}
void toWire(const List<CoreI::TypeDesc>& values, Proto::TypeDescList* wire)
{
    for (std::uint64_t i = 0; i < values.count; ++i)
        toWire(values.data[i], wire->add_list());
}
void toWire(const CoreI::EventDesc& value, Proto::EventDesc* wire)
{
    wire->set_module(textOf(value.module));
    wire->set_name(textOf(value.name));
    wire->set_description(textOf(value.description));
    toWire(value.parameters, wire->mutable_parameters());
}
void toWire(const List<CoreI::EventDesc>& values, Proto::EventDescList* wire)
{
    for (std::uint64_t i = 0; i < values.count; ++i)
        toWire(values.data[i], wire->add_list());
}
void toWire(const CoreI::FunctionDesc& value, Proto::FunctionDesc* wire)
{
    wire->set_name(textOf(value.name));
    wire->set_module(textOf(value.module));
    toWire(value.parameters, wire->mutable_parameters());
    toWire(value.returns, wire->mutable_returns());
    wire->set_description(textOf(value.description));
    wire->set_stability(static_cast<Proto::Stability>(value.stability));
}
void toWire(const List<CoreI::FunctionDesc>& values, Proto::FunctionDescList* wire)
{
    for (std::uint64_t i = 0; i < values.count; ++i)
        toWire(values.data[i], wire->add_list());
}
void toWire(const CoreI::GroupDesc& value, Proto::GroupDesc* wire)
{
    wire->set_name(textOf(value.name));
    wire->set_description(textOf(value.description));
    toWire(value.functions, wire->mutable_functions());
}
void toWire(const List<CoreI::GroupDesc>& values, Proto::GroupDescList* wire)
{
    for (std::uint64_t i = 0; i < values.count; ++i)
        toWire(values.data[i], wire->add_list());
}
void toWire(const CoreI::ModuleDesc& value, Proto::ModuleDesc* wire)
{
    wire->set_name(textOf(value.name));
    wire->set_description(textOf(value.description));
    wire->set_author(textOf(value.author));
    toWire(value.groups, wire->mutable_groups());
    toWire(value.types, wire->mutable_types());
    // Constants have no overload of their own and are appended here; only their type goes through
    // toWire.
    for (std::uint64_t i = 0; i < value.constants.count; ++i) {
        const CoreI::ConstantDesc& constant = value.constants.data[i];
        Proto::ConstantDesc* out = wire->mutable_constants()->add_list();
        out->set_name(textOf(constant.name));
        out->set_value(textOf(constant.value));
        toWire(constant.type, out->mutable_type());
        out->set_description(textOf(constant.description));
    }
    toWire(value.dependencies, wire->mutable_dependencies());
    wire->set_stability(static_cast<Proto::Stability>(value.stability));
}
void toWire(const List<CoreI::ModuleDesc>& values, Proto::ModuleDescList* wire)
{
    for (std::uint64_t i = 0; i < values.count; ++i)
        toWire(values.data[i], wire->add_list());
}
void toWire(const CoreI::PropertyInfo& value, Proto::PropertyInfo* wire)
{
    wire->set_name(textOf(value.name));
    // The cast passes through std::int32_t, the width in which protobuf carries enum values.
    wire->set_type(static_cast<Proto::PropertyType>(static_cast<std::int32_t>(value.type)));
    wire->set_subtype(value.subType);
    wire->set_value(textOf(value.value));
    wire->set_user(value.user);
    wire->set_defaultvalue(textOf(value.defaultValue));
    wire->set_editable(value.editable);
    wire->set_isset(value.isSet);
    wire->set_delegated(value.delegated);
    wire->set_delegatedownerentity(value.delegatedOwnerEntity);
    wire->set_group(textOf(value.group));
    wire->set_description(textOf(value.description));
}
void toWire(const List<CoreI::PropertyInfo>& values, Proto::PropertyInfoList* wire)
{
    for (std::uint64_t i = 0; i < values.count; ++i)
        toWire(values.data[i], wire->add_list());
}
// The outer list keeps one message per inner list, so the reply still shows which properties
// belong to which entry, even where an entry has none.
void toWire(const List<List<CoreI::PropertyInfo>>& values, Proto::PropertyInfoListList* wire)
{
    for (std::uint64_t i = 0; i < values.count; ++i)
        toWire(values.data[i], wire->add_list());
}
void toWire(const CoreI::EnumPropertyInfo& value, Proto::EnumPropertyInfo* wire)
{
    wire->set_name(textOf(value.name));
    toWire(value.values, wire->mutable_values());
    toWire(value.labels, wire->mutable_labels());
}

// Request fields back into interface arguments: the inverse of each request conversion.
List<unsigned> argumentOf_toEntityList(const Proto::EntityList& wire) { return Core::Wire::fromEntityList(wire); }
// The part of the name after argumentOf_ is pasted in by HVO_REMOTE_OWN and HVO_REMOTE_ENUM from
// the conversion named in RemoteCalls.def. Renaming one of these functions, or adding a conversion
// to the table, needs the matching change here.
List<String> argumentOf_toStringList(const Proto::StringList& wire) { return Core::Wire::fromStringList(wire); }
List<CoreI::PropertyType> argumentOf_toPropertyTypeList(const Proto::PropertyTypeList& wire)
{
    // The list is sized up front from the message, then filled by index. Protobuf counts in int
    // while the interface list takes a 64-bit count, hence the cast.
    List<CoreI::PropertyType> types(static_cast<std::uint64_t>(wire.list_size()));
    for (int i = 0; i < wire.list_size(); ++i)
        types.data[i] = Core::Wire::fromPropertyType(wire.list(i));
    return types;
}
CoreI::PropertyType argumentOf_toPropertyType(std::int32_t type) { return Core::Wire::fromPropertyType(type); }
CoreI::Verbose argumentOf_toVerbose(std::int32_t level) { return Core::Wire::fromVerbose(level); }

// Reads the arguments, performs the call, writes the result; an interface exception becomes
// UNKNOWN with its message.
template <typename Request, typename Response, typename Readers, typename Invoke, typename Writer>
grpc::Status serve(const Request& request, Response* response, const Readers& readers, Invoke invoke,
                   Writer writer)
{
    // Reading the arguments is inside the try as well, so a conversion that throws also reaches
    // the client as a status instead of escaping the handler.
    try {
        // Runs every reader on the request and keeps the values in a tuple, which holds them until
        // the call has returned. Two readers give a two-element tuple; no readers give an empty
        // one and a call without arguments.
        auto arguments = std::apply([&request](const auto&... read) { return std::make_tuple(read(request)...); },
                                    readers);
        // A nullptr writer marks a method without a result. The choice is made at compile time
        // because a void result could not be passed to a writer, nor nullptr be called as one.
        if constexpr (std::is_same_v<Writer, std::nullptr_t>) {
            std::apply(invoke, arguments);
        } else {
            // The result is a temporary that lives until the writer returns, so the writer has to
            // copy what it needs into the response.
            writer(*response, std::apply(invoke, arguments));
        }
        return grpc::Status::OK;
    } catch (const CoreI::Exception& error) {
        // The message is passed on without any prefix; the "Error : " that the table test expects
        // in front of it is not added here.
        return grpc::Status(grpc::StatusCode::UNKNOWN, error.message.c_str());
    } catch (const std::exception& error) {
        return grpc::Status(grpc::StatusCode::UNKNOWN, error.what());
    }
}

} // namespace

// The parameter has the member's name: inside the parentheses it is the parameter that is moved
// from, outside them the member that is initialised.
CoreTestService::CoreTestService(CoreI::CoreInterface served) : served(std::move(served)) {}

// Takes the lock because handlers run on gRPC's threads while a test asks from its own. An RPC
// that never arrived has no entry and gives 0; find looks it up without creating one.
int CoreTestService::calls(const std::string& rpc) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = counts.find(rpc);
    return found == counts.end() ? 0 : found->second;
}

// The first call creates the entry at 0 and raises it to 1. The lock is released on return, before
// the served interface is called, so a slow call does not hold up calls().
void CoreTestService::count(const std::string& rpc)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++counts[rpc];
}

// These macros give the words used in RemoteCalls.def their server-side meaning. Each argument
// word becomes a lambda that reads one request field, generic because every RPC has its own
// request type.
#define HVO_REMOTE_SET(field) [](const auto& request) { return request.field(); }
#define HVO_REMOTE_TEXT(field) [](const auto& request) { return String(request.field()); }
#define HVO_REMOTE_OWN(field, convert) [](const auto& request) { return argumentOf_##convert(request.field()); }
#define HVO_REMOTE_ENUM(field, convert) [](const auto& request) { return argumentOf_##convert(request.field()); }
// A handle travels as the number of its address in the serving process. Turning it back into a
// pointer lets a later request, such as parallelFinish, name the object that an earlier reply
// returned.
#define HVO_REMOTE_HANDLE(field) \
    [](const auto& request) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(request.field())); }
#define HVO_REMOTE_NONE nullptr
// Result words become lambdas that take the response and the value. The field name is pasted into
// the generated setter, so it must be spelled as protobuf spells it: newversion gives
// set_newversion.
#define HVO_REMOTE_GET(field) [](auto& response, const auto& value) { response.set_##field(value); }
#define HVO_REMOTE_TEXT_RESULT(field) [](auto& response, const auto& value) { response.set_##field(textOf(value)); }
// The overload is picked from the types of the value and of the reply field, so the convert name
// has no effect on this side.
#define HVO_REMOTE_CONVERT(field, convert) \
    [](auto& response, const auto& value) { toWire(value, response.mutable_##field()); }
#define HVO_REMOTE_HANDLE_RESULT(field) \
    [](auto& response, const auto& value) { \
        response.set_##field(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(value))); \
    }
// Results made of several values get a writer per RPC, with both types spelled out; a member added
// to such a result needs a line here to reach the client.
#define HVO_REMOTE_RECORD_availableMemory \
    [](Proto::availableMemoryResponse& response, const CoreI::availableMemoryReturn& value) { \
        response.set_availvirt(value.availVirt); \
        response.set_totalvirt(value.totalVirt); \
        response.set_availphys(value.availPhys); \
        response.set_totalphys(value.totalPhys); \
    }
#define HVO_REMOTE_RECORD_checkForUpdates \
    [](Proto::checkForUpdatesResponse& response, const CoreI::checkForUpdatesReturn& value) { \
        response.set_newversionavailable(value.newVersionAvailable); \
        response.set_newversion(textOf(value.newVersion)); \
        response.set_newversionlink(textOf(value.newVersionLink)); \
        response.set_htmlinfo(textOf(value.htmlInfo)); \
    }
#define HVO_REMOTE_RECORD_getInterfaceLoggerConfiguration \
    [](Proto::getInterfaceLoggerConfigurationResponse& response, \
       const CoreI::getInterfaceLoggerConfigurationReturn& value) { \
        response.set_functionenabled(value.functionEnabled); \
        response.set_parametersenabled(value.parametersEnabled); \
        response.set_executiontimeenabled(value.executionTimeEnabled); \
    }
// Defines one handler per table entry. The count comes first, so a call that then fails is still
// counted, under the exact RPC name that tests pass to calls(). The lambda forwards the unpacked
// arguments to the method of the same name on the served interface.
#define HVO_REMOTE_CALL(name, Request, Response, fields, result) \
    grpc::Status CoreTestService::name(grpc::ServerContext*, const Proto::Request* request, Proto::Response* response) \
    { \
        count(#name); \
        return serve(*request, response, std::make_tuple(HVO_CORE_UNPACK fields), \
                     [this](const auto&... arguments) { return served.name(arguments...); }, result); \
    }
// A refused entry expands to nothing here: it gets no handler and adds nothing to the counts.
#define HVO_REMOTE_REFUSED(name, message)
#include "remote/RemoteCalls.def"
#undef HVO_REMOTE_CALL
#undef HVO_REMOTE_REFUSED

RemoteTestServer::RemoteTestServer(std::unique_ptr<CoreTestService> service) : served(std::move(service))
{
    grpc::ServerBuilder builder;
    // Port 0 lets the system choose a free port, so servers in parallel test runs do not collide.
    // The chosen number is stored in boundPort when the server starts.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &boundPort);
    // gRPC keeps only a pointer to the service, which stays owned by served.
    builder.RegisterService(served.get());
    server = builder.BuildAndStart();
    // A failed start can show as a null server or as a port still at 0, so both are checked.
    if (!server || boundPort == 0)
        throw std::runtime_error("the test server could not start");
}

// Also runs after a test has called shutdown itself, so no handler is left using the service when
// the members are destroyed.
RemoteTestServer::~RemoteTestServer()
{
    shutdown();
}

void RemoteTestServer::shutdown()
{
    if (server) {
        // Calls in flight are cancelled at once rather than waited for.
        server->Shutdown(std::chrono::system_clock::now());
        // Cancelling a call does not interrupt a handler that is already running; after this wait
        // the server has finished with the service.
        server->Wait();
    }
}

// A positive limit caps the size of the replies the client accepts, which lets a test provoke an
// oversized one; zero or less keeps gRPC's default.
std::shared_ptr<grpc::Channel> RemoteTestServer::channel(int maxReceiveBytes) const
{
    grpc::ChannelArguments arguments;
    if (maxReceiveBytes > 0)
        arguments.SetMaxReceiveMessageSize(maxReceiveBytes);
    // The credentials must match the insecure ones the server listens with. The channel connects
    // on first use, so creating it does not show that the server is reachable.
    return grpc::CreateCustomChannel(address(), grpc::InsecureChannelCredentials(), arguments);
}

} // namespace Halvo::Testing
