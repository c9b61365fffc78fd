// The tables generated from the method table, checked against the wire schema's service (the other
// place where every method is listed), and the names that configureFunctionLogger takes.

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "HalvoCore/interface/Core.pb.h"
#include "HalvoCore/interface/CoreInterface.h"
#include "HalvoCore/interface/detail/FunctionTable.h"
#include "interface/InterfaceTestSupport.h"
#include "support/InterfaceText.h"

namespace Halvo::Core {
namespace {

// Throws when the service is missing, so callers can use the reference without a check. The
// descriptor lives in protobuf's generated pool and stays valid for the whole process.
const google::protobuf::ServiceDescriptor& service()
{
    // Reached through a message of the same file, so that its generated code is linked in.
    const google::protobuf::ServiceDescriptor* found =
        GRPC::Core::cloneEntityRequest::descriptor()->file()->FindServiceByName("CoreInterface");
    if (!found)
        throw std::runtime_error("service not registered");
    return *found;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    // compare clamps the length to the end of text, so a text shorter than the prefix simply
    // compares unequal and needs no check of its own.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// "remove...Callback", taking nothing.
bool isUnsubscribe(const google::protobuf::MethodDescriptor& method)
{
    const std::string& name = method.name();
    const std::string suffix = "Callback";
    // The length is tested before the subtraction, which would wrap around for a name shorter than
    // the suffix. For example, removeModule passes the prefix test and is long enough (12
    // characters against 8), but it ends in "veModule" and is refused.
    return startsWith(name, "remove") && name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           method.input_type()->name() == "Empty";
}

std::vector<std::string> functionNames()
{
    return std::vector<std::string>(std::begin(kCoreFunctionNames), std::end(kCoreFunctionNames));
}

TEST(FunctionTableTest, FunctionsAreTheServicesUnaryCallsWithoutTheUnsubscribes)
{
    // Collects the service's methods in declaration order, leaving out the streams and the
    // unsubscribes. The comparison below is between vectors, so a method that is missing, added or
    // merely moved in one of the two places makes the test fail.
    std::vector<std::string> unary;
    for (int index = 0; index < service().method_count(); ++index) {
        const google::protobuf::MethodDescriptor& method = *service().method(index);
        if (!method.server_streaming() && !isUnsubscribe(method))
            unary.push_back(method.name());
    }
    EXPECT_EQ(unary.size(), 94u);
    EXPECT_EQ(functionNames(), unary);
    // With 94 functions the positions run from 0 to 93; these two lines pin both ends.
    EXPECT_EQ(std::string(kCoreFunctionNames[0]), "cloneEntity");
    EXPECT_EQ(std::string(kCoreFunctionNames[93]), "setLogFile");
}

TEST(FunctionTableTest, RegistrationsAreTheEventKindsInOrderAndTheServicesStreams)
{
    std::vector<std::string> kinds;
// Including Events.def expands this macro for its entries. Just the kind is used, turned into a
// string, so kinds holds the events in the order of that list.
#define HVO_EVENT(Kind, count, arguments) kinds.push_back(#Kind);
#include "HalvoCore/interface/Events.def"
    std::vector<std::string> registrations;
    for (const CoreMethod& method : kCoreMethods) {
        // A registration is not a function: it has no function id, which is written as -1, and it
        // is not marked as remote.
        if (method.frame == CallFrame::kRegistration) {
            registrations.push_back(method.name);
            EXPECT_EQ(method.functionId, -1);
            EXPECT_FALSE(method.remote);
        }
    }
    // The streams are kept in a vector because their order must match the registrations. The
    // unsubscribes are only looked up by name, so a set is enough.
    std::vector<std::string> streams;
    std::set<std::string> unsubscribes;
    for (int index = 0; index < service().method_count(); ++index) {
        const google::protobuf::MethodDescriptor& method = *service().method(index);
        if (method.server_streaming())
            streams.push_back(method.name());
        else if (isUnsubscribe(method))
            unsubscribes.insert(method.name());
    }
    ASSERT_EQ(kinds.size(), 19u);
    EXPECT_EQ(registrations, streams);
    // Each kind must have a pair of names built around it: the registration at the same index as
    // the kind, and one unsubscribe anywhere in the service.
    for (std::size_t index = 0; index < kinds.size(); ++index) {
        EXPECT_EQ(registrations[index], "add" + kinds[index] + "Callback");
        EXPECT_EQ(unsubscribes.count("remove" + kinds[index] + "Callback"), 1u) << kinds[index];
    }
    // The 94 functions and 19 registrations add up to 113, so the unsubscribes have no entry in
    // the method table.
    EXPECT_EQ(kCoreMethodCount, 113);
}

// Each function's parameters are the fields of its request, numbered from 1 in parameter order.
TEST(FunctionTableTest, ArgumentNamesAreTheRequestFields)
{
    for (const CoreMethod& method : kCoreMethods) {
        if (method.frame == CallFrame::kRegistration)
            continue;
        SCOPED_TRACE(method.name);
        const google::protobuf::MethodDescriptor* rpc = service().FindMethodByName(method.name);
        // An assertion and not an expectation, since the pointer is dereferenced on the next line.
        ASSERT_NE(rpc, nullptr);
        const google::protobuf::Descriptor& request = *rpc->input_type();
        if (method.argumentCount == 0) {
            EXPECT_EQ(request.name(), "Empty");
            continue;
        }
        // The loop below visits just as many fields as there are parameters, so a surplus field in
        // the request would go unnoticed without this check.
        ASSERT_EQ(request.field_count(), method.argumentCount);
        for (int index = 0; index < method.argumentCount; ++index) {
            // Looked up by number and not by position in the message, because the number is what
            // protobuf puts on the wire. Parameter 0 is field 1, parameter 1 is field 2, and so
            // on.
            const google::protobuf::FieldDescriptor* field = request.FindFieldByNumber(index + 1);
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->name(), method.argumentNames[index]);
        }
    }
}

TEST(FunctionTableTest, TheTwentyNineLoggedFunctionsAndTheirEntityArguments)
{
    // The two sets hold 20 and 9 names. A method in the first must have the frame kLogged, one in
    // the second kLoggedWithoutStep, and one in neither must be unlogged or a registration.
    // Changing the frame of a method in the table therefore means moving its name here too.
    const std::set<std::string> withStep = {
        "addCustomProperties", "addCustomProperty", "availableMemory", "clearOtherTemporaryDirectories",
        "cloneEntity", "createEntity", "deleteEntities", "getEntitiesByType", "getLogFile", "isInteractiveMode",
        "removeCustomProperty", "removeModule", "restoreModulePropertyDefaultValue", "setCoreDumpFile",
        "setInteractiveMode", "setLogFile", "setModuleProperty", "setProperties", "setProperty", "unsetProperty"};
    const std::set<std::string> withoutStep = {"clearUndoRedo", "hasProperty", "load",          "redo",
                                               "resetSession",  "save",        "stopProcess",   "toggleUndoRedo",
                                               "undo"};
    int entityArguments = 0;
    for (const CoreMethod& method : kCoreMethods) {
        SCOPED_TRACE(method.name);
        const std::string name = method.name;
        if (withStep.count(name))
            EXPECT_EQ(method.frame, CallFrame::kLogged);
        else if (withoutStep.count(name))
            EXPECT_EQ(method.frame, CallFrame::kLoggedWithoutStep);
        else
            EXPECT_TRUE(method.frame == CallFrame::kUnlogged || method.frame == CallFrame::kRegistration);
        for (int index = 0; index < method.argumentCount; ++index) {
            const std::string argument = method.argumentNames[index];
            // The flag must be set exactly when the parameter is called entity or entities, so a
            // new parameter with another name counts as an ordinary argument.
            EXPECT_EQ(method.entityArguments[index], argument == "entity" || argument == "entities") << argument;
            entityArguments += method.entityArguments[index] ? 1 : 0;
        }
    }
    EXPECT_EQ(withStep.size() + withoutStep.size(), 29u);
    // hasCustomProperty's entityId is no entity argument.
    EXPECT_EQ(entityArguments, 18);
}

// configureFunctionLogger takes exactly the names of the function table, itself included.
TEST(FunctionTableTest, ConfigureFunctionLoggerTakesExactlyTheFunctionNames)
{
    // The logger switches are process-wide. The session saves them when it is made and puts them
    // back in its destructor, so the settings made below do not reach later tests.
    Testing::InterfaceSession session;
    for (const std::string& name : functionNames()) {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(session.object.configureFunctionLogger(CoreI::String(name), true, true, true));
    }

    // Names that are close to valid: wrong case, a trailing blank, the empty name. The match must
    // be exact. The callback names added below belong to methods of the service, yet they are
    // refused because they are not in the function table.
    std::vector<std::string> refused = {"", "session", "CloneEntity", "cloneentity", "cloneEntity ", "setlogfile"};
#define HVO_EVENT(Kind, count, arguments)      \
    refused.push_back("add" #Kind "Callback"); \
    refused.push_back("remove" #Kind "Callback");
#include "HalvoCore/interface/Events.def"
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        // The number of prints so far, so that each refusal is compared with its own output only.
        const std::size_t before = session.prints().size();
        const std::string message = Testing::interfaceMessageOf(
            [&] { session.object.configureFunctionLogger(CoreI::String(name), false, false, false); });
        EXPECT_EQ(message, "invalid function name ('" + name + "')");
        // A refusal is both raised and printed. The recorded entry is the level, a blank and the
        // same text as the raised message.
        EXPECT_EQ(session.printsFrom(before), std::vector<std::string>{"6 invalid function name ('" + name + "')"});
        EXPECT_EQ(findCoreFunction(name), -1);
    }
}

TEST(FunctionTableTest, FunctionIdsArePositions)
{
    // Looking up a name must give back the index it was read from, so a function's id can be used
    // directly as an index into kCoreFunctionNames.
    for (int id = 0; id < kCoreFunctionCount; ++id)
        EXPECT_EQ(findCoreFunction(kCoreFunctionNames[id]), id) << kCoreFunctionNames[id];
    // The enum is a separate set of numbers, so its first and last values are compared with the
    // same positions.
    EXPECT_EQ(static_cast<int>(CoreFunction::cloneEntity), 0);
    EXPECT_EQ(static_cast<int>(CoreFunction::setLogFile), 93);
}

} // namespace
} // namespace Halvo::Core
