// The remote core interface: the generated descriptors of "HalvoCore/interface/Core.proto" (request,
// response and event messages, and the service) against the expected schema, and the bytes that
// peers rely on.

#include "HalvoCore/interface/Core.pb.h"
#include "remote/WireTestSupport.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Halvo::GRPC::Core {
namespace {

using google::protobuf::Message;
using Testing::bytesOf;
using Testing::hexOf;
using Testing::MessageRow;

// ---------------------------------------------------------------------------------------------
// Expected schema.

enum Kind { Unary, Stream };

// One expected RPC: its name, the unqualified names of its request and response messages, and
// whether the server streams. The tests add the package prefix themselves, so "Empty" in a row
// means Halvo.GRPC.Core.Empty from the shared types file.
struct RpcRow {
  const char* name;
  const char* request;
  const char* response;
  // Stream means that the server may answer one request with many messages; the table uses it for
  // the event subscriptions. Client streaming is ruled out for all rows by
  // ServiceHasEveryRpcInOrder.
  Kind kind;
};

// In declaration order.
const std::vector<RpcRow> kRpcs = {
    {"cloneEntity", "cloneEntityRequest", "cloneEntityResponse", Unary},
    {"configureFunctionLogger", "configureFunctionLoggerRequest", "Empty", Unary},
    {"createEntity", "createEntityRequest", "createEntityResponse", Unary},
    {"deleteEntities", "deleteEntitiesRequest", "Empty", Unary},
    {"getEntitiesByType", "getEntitiesByTypeRequest", "getEntitiesByTypeResponse", Unary},
    {"resetSession", "Empty", "Empty", Unary},
    {"unsavedUserChanges", "Empty", "unsavedUserChangesResponse", Unary},
    {"addAfterEntityPropertyChangedCallback", "Empty", "AfterEntityPropertyChangedEvent", Stream},
    {"removeAfterEntityPropertyChangedCallback", "Empty", "Empty", Unary},
    {"addAfterModulePropertyChangedCallback", "Empty", "AfterModulePropertyChangedEvent", Stream},
    {"removeAfterModulePropertyChangedCallback", "Empty", "Empty", Unary},
    {"addAfterUndoRedoCallback", "Empty", "Empty", Stream},
    {"removeAfterUndoRedoCallback", "Empty", "Empty", Unary},
    {"addAtExitCallback", "Empty", "Empty", Stream},
    {"removeAtExitCallback", "Empty", "Empty", Unary},
    {"addBeforeEntityPropertyChangedCallback", "Empty", "BeforeEntityPropertyChangedEvent", Stream},
    {"removeBeforeEntityPropertyChangedCallback", "Empty", "Empty", Unary},
    {"addBeforeModulePropertyChangedCallback", "Empty", "BeforeModulePropertyChangedEvent", Stream},
    {"removeBeforeModulePropertyChangedCallback", "Empty", "Empty", Unary},
    {"addBeforeSessionResetCallback", "Empty", "Empty", Stream},
    {"removeBeforeSessionResetCallback", "Empty", "Empty", Unary},
    {"addBeforeUndoRedoCallback", "Empty", "Empty", Stream},
    {"removeBeforeUndoRedoCallback", "Empty", "Empty", Unary},
    {"addCurrentFileChangedCallback", "Empty", "Empty", Stream},
    {"removeCurrentFileChangedCallback", "Empty", "Empty", Unary},
    {"addEnteringUnsafeModeCallback", "Empty", "Empty", Stream},
    {"removeEnteringUnsafeModeCallback", "Empty", "Empty", Unary},
    {"addLeavingUnsafeModeCallback", "Empty", "Empty", Stream},
    {"removeLeavingUnsafeModeCallback", "Empty", "Empty", Unary},
    {"addOnConsoleMessageCallback", "Empty", "OnConsoleMessageEvent", Stream},
    {"removeOnConsoleMessageCallback", "Empty", "Empty", Unary},
    {"addOnSessionResetCallback", "Empty", "Empty", Stream},
    {"removeOnSessionResetCallback", "Empty", "Empty", Unary},
    {"addProgressChangedCallback", "Empty", "ProgressChangedEvent", Stream},
    {"removeProgressChangedCallback", "Empty", "Empty", Unary},
    {"addProgressStepFinishedCallback", "Empty", "Empty", Stream},
    {"removeProgressStepFinishedCallback", "Empty", "Empty", Unary},
    {"addProgressStepStartCallback", "Empty", "ProgressStepStartEvent", Stream},
    {"removeProgressStepStartCallback", "Empty", "Empty", Unary},
    {"addDebugEventCallback", "Empty", "DebugEventEvent", Stream},
    {"removeDebugEventCallback", "Empty", "Empty", Unary},
    {"getEvent", "getEventRequest", "getEventResponse", Unary},
    {"getEvents", "getEventsRequest", "getEventsResponse", Unary},
    {"getFunction", "getFunctionRequest", "getFunctionResponse", Unary},
    {"getFunctions", "getFunctionsRequest", "getFunctionsResponse", Unary},
    {"getGroup", "getGroupRequest", "getGroupResponse", Unary},
    {"getGroups", "getGroupsRequest", "getGroupsResponse", Unary},
    {"getModuleTypes", "getModuleTypesRequest", "getModuleTypesResponse", Unary},
    {"getModules", "Empty", "getModulesResponse", Unary},
    {"getModulesName", "Empty", "getModulesNameResponse", Unary},
    {"getType", "getTypeRequest", "getTypeResponse", Unary},
    {"getTypeAttributes", "getTypeAttributesRequest", "getTypeAttributesResponse", Unary},
    {"isInteractiveMode", "Empty", "isInteractiveModeResponse", Unary},
    {"setInteractiveMode", "setInteractiveModeRequest", "Empty", Unary},
    {"entityExists", "entityExistsRequest", "entityExistsResponse", Unary},
    {"getAllEntities", "Empty", "getAllEntitiesResponse", Unary},
    {"getCurrentHalvoFile", "Empty", "getCurrentHalvoFileResponse", Unary},
    {"getEntityType", "getEntityTypeRequest", "getEntityTypeResponse", Unary},
    {"getEntityTypeString", "getEntityTypeStringRequest", "getEntityTypeStringResponse", Unary},
    {"getTypeStats", "Empty", "getTypeStatsResponse", Unary},
    {"isCurrentHalvoFileModified", "Empty", "isCurrentHalvoFileModifiedResponse", Unary},
    {"load", "loadRequest", "Empty", Unary},
    {"lockEntityRegistration", "Empty", "Empty", Unary},
    {"save", "saveRequest", "Empty", Unary},
    {"unlockEntityRegistration", "Empty", "Empty", Unary},
    {"parallelAddJob", "parallelAddJobRequest", "Empty", Unary},
    {"parallelFinish", "parallelFinishRequest", "Empty", Unary},
    {"parallelStart", "parallelStartRequest", "parallelStartResponse", Unary},
    {"getModuleDescFromXML", "getModuleDescFromXMLRequest", "getModuleDescFromXMLResponse", Unary},
    {"removeModule", "removeModuleRequest", "Empty", Unary},
    {"popProgression", "Empty", "Empty", Unary},
    {"pushProgression", "pushProgressionRequest", "Empty", Unary},
    {"stepProgression", "stepProgressionRequest", "Empty", Unary},
    {"addCustomProperties", "addCustomPropertiesRequest", "Empty", Unary},
    {"addCustomProperty", "addCustomPropertyRequest", "Empty", Unary},
    {"getModuleProperty", "getModulePropertyRequest", "getModulePropertyResponse", Unary},
    {"getModulePropertyInfo", "getModulePropertyInfoRequest", "getModulePropertyInfoResponse", Unary},
    {"getProperties", "getPropertiesRequest", "getPropertiesResponse", Unary},
    {"getProperty", "getPropertyRequest", "getPropertyResponse", Unary},
    {"getPropertyInfo", "getPropertyInfoRequest", "getPropertyInfoResponse", Unary},
    {"hasCustomProperty", "hasCustomPropertyRequest", "hasCustomPropertyResponse", Unary},
    {"hasProperty", "hasPropertyRequest", "hasPropertyResponse", Unary},
    {"listEnumLabels", "listEnumLabelsRequest", "listEnumLabelsResponse", Unary},
    {"listModuleProperties", "listModulePropertiesRequest", "listModulePropertiesResponse", Unary},
    {"listProperties", "listPropertiesRequest", "listPropertiesResponse", Unary},
    {"listPropertiesBatch", "listPropertiesBatchRequest", "listPropertiesBatchResponse", Unary},
    {"removeCustomProperty", "removeCustomPropertyRequest", "Empty", Unary},
    {"restoreModulePropertyDefaultValue", "restoreModulePropertyDefaultValueRequest",
     "restoreModulePropertyDefaultValueResponse", Unary},
    {"setModuleProperty", "setModulePropertyRequest", "setModulePropertyResponse", Unary},
    {"setProperties", "setPropertiesRequest", "Empty", Unary},
    {"setProperty", "setPropertyRequest", "setPropertyResponse", Unary},
    {"supportCustomProperties", "supportCustomPropertiesRequest", "supportCustomPropertiesResponse", Unary},
    {"unsetProperty", "unsetPropertyRequest", "Empty", Unary},
    {"addAfterCustomPropertyAddedCallback", "Empty", "AfterCustomPropertyAddedEvent", Stream},
    {"removeAfterCustomPropertyAddedCallback", "Empty", "Empty", Unary},
    {"availableMemory", "Empty", "availableMemoryResponse", Unary},
    {"checkForUpdates", "Empty", "checkForUpdatesResponse", Unary},
    {"clearOtherTemporaryDirectories", "Empty", "Empty", Unary},
    {"getCustomVersionTag", "Empty", "getCustomVersionTagResponse", Unary},
    {"getMemoryUsagePeak", "Empty", "getMemoryUsagePeakResponse", Unary},
    {"getHalvoWebsiteURL", "Empty", "getHalvoWebsiteURLResponse", Unary},
    {"getProductName", "Empty", "getProductNameResponse", Unary},
    {"getTempDirectory", "Empty", "getTempDirectoryResponse", Unary},
    {"getVersion", "Empty", "getVersionResponse", Unary},
    {"pushAnalytic", "pushAnalyticRequest", "Empty", Unary},
    {"setCurrentThreadAsProcessThread", "Empty", "Empty", Unary},
    {"clearUndoRedo", "Empty", "Empty", Unary},
    {"endUndoRedoStep", "endUndoRedoStepRequest", "Empty", Unary},
    {"getRedoStack", "Empty", "getRedoStackResponse", Unary},
    {"getRedoStepUserData", "getRedoStepUserDataRequest", "getRedoStepUserDataResponse", Unary},
    {"getUndoStack", "Empty", "getUndoStackResponse", Unary},
    {"getUndoStepUserData", "getUndoStepUserDataRequest", "getUndoStepUserDataResponse", Unary},
    {"hasRecordingStep", "Empty", "hasRecordingStepResponse", Unary},
    {"redo", "redoRequest", "Empty", Unary},
    {"startUndoRedoStep", "startUndoRedoStepRequest", "Empty", Unary},
    {"stopProcess", "Empty", "Empty", Unary},
    {"toggleUndoRedo", "Empty", "Empty", Unary},
    {"undo", "undoRequest", "Empty", Unary},
    {"addUndoRedoStackChangedCallback", "Empty", "Empty", Stream},
    {"removeUndoRedoStackChangedCallback", "Empty", "Empty", Unary},
    {"addConsoleVerbose", "addConsoleVerboseRequest", "Empty", Unary},
    {"addLogFileVerbose", "addLogFileVerboseRequest", "Empty", Unary},
    {"addSessionLogFileVerbose", "addSessionLogFileVerboseRequest", "Empty", Unary},
    {"configureInterfaceLogger", "configureInterfaceLoggerRequest", "Empty", Unary},
    {"getInterfaceLoggerConfiguration", "Empty", "getInterfaceLoggerConfigurationResponse", Unary},
    {"getLogFile", "Empty", "getLogFileResponse", Unary},
    {"log", "logRequest", "Empty", Unary},
    {"removeConsoleVerbose", "removeConsoleVerboseRequest", "Empty", Unary},
    {"removeLogFileVerbose", "removeLogFileVerboseRequest", "Empty", Unary},
    {"removeSessionLogFileVerbose", "removeSessionLogFileVerboseRequest", "Empty", Unary},
    {"setCoreDumpFile", "setCoreDumpFileRequest", "Empty", Unary},
    {"setLogFile", "setLogFileRequest", "Empty", Unary},
};

// In declaration order.
const std::vector<MessageRow> kMessages = {
    // Entities and session.
    {"cloneEntityRequest", "1 entity uint32"},
    {"cloneEntityResponse", "1 clonedEntity uint32"},
    {"configureFunctionLoggerRequest",
     "1 functionName string; 2 enableFunction bool; 3 enableParameters bool; 4 enableExecutionTime bool"},
    {"createEntityRequest", "1 type uint32"},
    {"createEntityResponse", "1 entity uint32"},
    {"deleteEntitiesRequest", "1 entities EntityList"},
    {"getEntitiesByTypeRequest", "1 type uint32; 2 includeUnsubscribed bool"},
    {"getEntitiesByTypeResponse", "1 entities EntityList"},
    {"unsavedUserChangesResponse", "1 hasChanged bool"},
    // The first eight events.
    {"AfterEntityPropertyChangedEvent", "1 entity uint32; 2 property string; 3 entityType int32"},
    {"AfterModulePropertyChangedEvent", "1 module string; 2 property string"},
    {"BeforeEntityPropertyChangedEvent", "1 entity uint32; 2 property string"},
    {"BeforeModulePropertyChangedEvent", "1 module string; 2 property string"},
    {"OnConsoleMessageEvent", "1 text string; 2 verboseLevel Verbose"},
    {"ProgressChangedEvent", "1 progress int32"},
    {"ProgressStepStartEvent", "1 stepName string"},
    {"DebugEventEvent", "1 event_type int32"},
    // Descriptions.
    {"getEventRequest", "1 moduleName string; 2 eventName string"},
    {"getEventResponse", "1 event EventDesc"},
    {"getEventsRequest", "1 moduleName string; 2 groupName string"},
    {"getEventsResponse", "1 eventDescList EventDescList"},
    {"getFunctionRequest", "1 moduleName string; 2 functionName string"},
    {"getFunctionResponse", "1 functionDesc FunctionDesc"},
    {"getFunctionsRequest", "1 moduleName string; 2 groupName string"},
    {"getFunctionsResponse", "1 functions FunctionDescList"},
    {"getGroupRequest", "1 moduleName string; 2 groupName string"},
    {"getGroupResponse", "1 group GroupDesc"},
    {"getGroupsRequest", "1 moduleName string"},
    {"getGroupsResponse", "1 groups GroupDescList"},
    {"getModuleTypesRequest", "1 moduleName string"},
    {"getModuleTypesResponse", "1 typeDescList TypeDescList"},
    {"getModulesResponse", "1 modules ModuleDescList"},
    {"getModulesNameResponse", "1 modulesName StringList"},
    {"getTypeRequest", "1 moduleName string; 2 typeNameStr string"},
    {"getTypeResponse", "1 typeDesc TypeDesc"},
    {"getTypeAttributesRequest", "1 moduleName string; 2 typeNameStr string"},
    {"getTypeAttributesResponse", "1 attributes StringPairList"},
    {"isInteractiveModeResponse", "1 interactive bool"},
    {"setInteractiveModeRequest", "1 interactive bool"},
    {"entityExistsRequest", "1 entity uint32"},
    {"entityExistsResponse", "1 exists bool"},
    {"getAllEntitiesResponse", "1 entities EntityList"},
    {"getCurrentHalvoFileResponse", "1 fileName string"},
    {"getEntityTypeRequest", "1 entity uint32"},
    {"getEntityTypeResponse", "1 type uint32"},
    {"getEntityTypeStringRequest", "1 entity uint32"},
    {"getEntityTypeStringResponse", "1 type string"},
    {"getTypeStatsResponse", "1 stats IntListList"},
    {"isCurrentHalvoFileModifiedResponse", "1 modified bool"},
    {"loadRequest", "1 fileName string"},
    {"saveRequest", "1 fileName string"},
    // Jobs, module descriptions, progress.
    {"parallelAddJobRequest", "1 session uint64; 2 jobCallback ParallelCallback; 3 dataPtr uint64"},
    {"parallelFinishRequest", "1 session uint64"},
    {"parallelStartRequest", "1 progression bool; 2 name string; 3 jobCount int32"},
    {"parallelStartResponse", "1 session uint64"},
    {"getModuleDescFromXMLRequest", "1 xmlPath string; 2 addToModules bool"},
    {"getModuleDescFromXMLResponse", "1 description ModuleDesc"},
    {"removeModuleRequest", "1 module string"},
    {"pushProgressionRequest", "1 stepCount int32; 2 progressName string"},
    {"stepProgressionRequest", "1 stepCount int32"},
    // Properties.
    {"addCustomPropertiesRequest",
     "1 entities EntityList; 2 names StringList; 3 values StringList; 4 types PropertyTypeList"},
    {"addCustomPropertyRequest", "1 entity uint32; 2 name string; 3 value string; 4 type PropertyType"},
    {"getModulePropertyRequest", "1 module string; 2 propertyName string"},
    {"getModulePropertyResponse", "1 propertyValue string"},
    {"getModulePropertyInfoRequest", "1 module string; 2 propertyName string"},
    {"getModulePropertyInfoResponse", "1 propertyInfo PropertyInfo"},
    {"getPropertiesRequest", "1 entities EntityList; 2 propertyName string; 3 defaultValue string"},
    {"getPropertiesResponse", "1 values StringList"},
    {"getPropertyRequest", "1 entity uint32; 2 propertyName string"},
    {"getPropertyResponse", "1 value string"},
    {"getPropertyInfoRequest", "1 entity uint32; 2 propertyName string"},
    {"getPropertyInfoResponse", "1 propertyInfo PropertyInfo"},
    {"hasCustomPropertyRequest", "1 entityId uint32; 2 customPropertyName string"},
    {"hasCustomPropertyResponse", "1 propertyFound bool"},
    {"hasPropertyRequest", "1 entity uint32; 2 propertyName string"},
    {"hasPropertyResponse", "1 propertyFound bool"},
    {"listEnumLabelsRequest", "1 enumType int32"},
    {"listEnumLabelsResponse", "1 enumPropertyInfo EnumPropertyInfo"},
    {"listModulePropertiesRequest", "1 module string"},
    {"listModulePropertiesResponse", "1 properties PropertyInfoList"},
    {"listPropertiesRequest", "1 entity uint32"},
    {"listPropertiesResponse", "1 properties PropertyInfoList"},
    {"listPropertiesBatchRequest", "1 entities EntityList"},
    {"listPropertiesBatchResponse", "1 properties PropertyInfoListList"},
    {"removeCustomPropertyRequest", "1 entity uint32; 2 name string"},
    {"restoreModulePropertyDefaultValueRequest", "1 module string; 2 propertyName string"},
    {"restoreModulePropertyDefaultValueResponse", "1 value string"},
    {"setModulePropertyRequest", "1 module string; 2 propertyName string; 3 propertyValue string"},
    {"setModulePropertyResponse", "1 value string"},
    {"setPropertiesRequest", "1 entities EntityList; 2 propertyNames StringList; 3 propertyValues StringList"},
    {"setPropertyRequest", "1 entity uint32; 2 propertyName string; 3 propertyValue string"},
    {"setPropertyResponse", "1 value string"},
    {"supportCustomPropertiesRequest", "1 entity uint32"},
    {"supportCustomPropertiesResponse", "1 support bool"},
    {"unsetPropertyRequest", "1 entity uint32; 2 propertyName string"},
    // The last event.
    {"AfterCustomPropertyAddedEvent", "1 entity uint32; 2 property string; 3 entityType int32"},
    // System.
    {"availableMemoryResponse", "1 availVirt int64; 2 totalVirt int64; 3 availPhys int64; 4 totalPhys int64"},
    {"checkForUpdatesResponse",
     "1 newVersionAvailable bool; 2 newVersion string; 3 newVersionLink string; 4 htmlInfo string"},
    {"getCustomVersionTagResponse", "1 customVersionTag string"},
    {"getMemoryUsagePeakResponse", "1 peakWorkingSet int64"},
    {"getHalvoWebsiteURLResponse", "1 url string"},
    {"getProductNameResponse", "1 productName string"},
    {"getTempDirectoryResponse", "1 tmpDir string"},
    {"getVersionResponse", "1 version string"},
    {"pushAnalyticRequest", "1 name string; 2 data string"},
    // Undo and redo.
    {"endUndoRedoStepRequest", "1 deleteIfEmpty bool"},
    {"getRedoStackResponse", "1 redoStack StringList"},
    {"getRedoStepUserDataRequest", "1 index uint32"},
    {"getRedoStepUserDataResponse", "1 userData string"},
    {"getUndoStackResponse", "1 undoStack StringList"},
    {"getUndoStepUserDataRequest", "1 index uint32"},
    {"getUndoStepUserDataResponse", "1 userData string"},
    {"hasRecordingStepResponse", "1 hasRecordingStep bool"},
    {"redoRequest", "1 count uint32"},
    {"startUndoRedoStepRequest", "1 stepName string; 2 userData string"},
    {"undoRequest", "1 count uint32"},
    // Logging.
    {"addConsoleVerboseRequest", "1 level Verbose"},
    {"addLogFileVerboseRequest", "1 level Verbose"},
    {"addSessionLogFileVerboseRequest", "1 level Verbose"},
    {"configureInterfaceLoggerRequest", "1 enableFunction bool; 2 enableParameters bool; 3 enableExecutionTime bool"},
    {"getInterfaceLoggerConfigurationResponse",
     "1 functionEnabled bool; 2 parametersEnabled bool; 3 executionTimeEnabled bool"},
    {"getLogFileResponse", "1 path string"},
    {"logRequest", "1 message string; 2 level Verbose"},
    {"removeConsoleVerboseRequest", "1 level Verbose"},
    {"removeLogFileVerboseRequest", "1 level Verbose"},
    {"removeSessionLogFileVerboseRequest", "1 level Verbose"},
    {"setCoreDumpFileRequest", "1 path string"},
    {"setLogFileRequest", "1 path string; 2 keepHistory bool"},
};

// Looks the file up in the pool of descriptors linked into the test, so no .proto file is read
// from disk. The lookup key is the path the schema was compiled under, which must stay as
// importers write it.
const google::protobuf::FileDescriptor& coreFile() {
  const google::protobuf::FileDescriptor* file =
      google::protobuf::DescriptorPool::generated_pool()->FindFileByName("HalvoCore/interface/Core.proto");
  EXPECT_NE(file, nullptr);
  return *file;
}

// The key is the package plus the service name. gRPC derives the request path of a call from this
// full name, so a rename would cut off existing clients, even with unchanged messages.
const google::protobuf::ServiceDescriptor& service() {
  const google::protobuf::ServiceDescriptor* found =
      google::protobuf::DescriptorPool::generated_pool()->FindServiceByName("Halvo.GRPC.Core.CoreInterface");
  EXPECT_NE(found, nullptr);
  return *found;
}

// ---------------------------------------------------------------------------------------------
// Descriptors

TEST(CoreProtoTest, FileImportsTheSharedTypesUnderTheirPath) {
  const google::protobuf::FileDescriptor& file = coreFile();
  EXPECT_EQ(file.name(), "HalvoCore/interface/Core.proto");
  // Compares addresses: the file found by path must be the very descriptor that the generated
  // class belongs to, not another one with equal content.
  EXPECT_EQ(&file, setPropertyRequest::descriptor()->file());
  EXPECT_EQ(file.package(), "Halvo.GRPC.Core");
  EXPECT_EQ(file.syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
  // ASSERT, not EXPECT, because dependency(0) below is valid only when there is a dependency.
  ASSERT_EQ(file.dependency_count(), 1);
  EXPECT_EQ(file.dependency(0)->name(), "HalvoCore/interface/CoreTypes.proto");
  // With no public import, a schema that imports Core.proto does not get CoreTypes.proto through
  // it and must import that itself.
  EXPECT_EQ(file.public_dependency_count(), 0);
  EXPECT_EQ(file.weak_dependency_count(), 0);
  EXPECT_EQ(file.enum_type_count(), 0);
  EXPECT_EQ(file.extension_count(), 0);
  EXPECT_EQ(file.service_count(), 1);
  // An options message of zero bytes means that no file option is set, whichever one it might be.
  EXPECT_EQ(file.options().ByteSizeLong(), 0u);
}

// Each row holds a message name and its fields as "number name type", separated by semicolons. The
// numbers matter most to peers: protobuf writes a field's number, not its name, so a renumbered
// field would be read as another one or skipped as unknown.
TEST(CoreProtoTest, MessagesHaveTheirFieldsInOrder) {
  Testing::expectMessages(coreFile(), kMessages);
}

// Builds the order by walking the RPC table: request first, then response, each name taken at its
// first use. cloneEntity gives cloneEntityRequest and cloneEntityResponse; configureFunctionLogger
// adds its request and nothing else, as its response is Empty. A message placed elsewhere in
// kMessages, or named by no RPC, makes the two lists differ.
TEST(CoreProtoTest, MessagesAreDeclaredInTheOrderTheRpcsFirstNameThem) {
  std::vector<std::string> order;
  std::set<std::string> seen;
  for (const RpcRow& rpc : kRpcs) {
    for (const char* name : {rpc.request, rpc.response}) {
      // Empty is skipped because the shared file declares it. The second member of the insert
      // result is true only for a name not met before, so a message named by several RPCs would
      // count once, at its first place.
      if (std::string(name) != "Empty" && seen.insert(name).second) {
        order.push_back(name);
      }
    }
  }
  std::vector<std::string> declared;
  for (const MessageRow& row : kMessages) {
    declared.push_back(row.name);
  }
  // Compares the test's two tables with each other; the neighbouring tests hold each table against
  // the generated descriptors.
  EXPECT_EQ(order, declared);
}

TEST(CoreProtoTest, ServiceHasEveryRpcInOrder) {
  const google::protobuf::ServiceDescriptor& actual = service();
  EXPECT_EQ(actual.file(), &coreFile());
  EXPECT_EQ(actual.name(), "CoreInterface");
  EXPECT_EQ(actual.options().ByteSizeLong(), 0u);
  // Stops the test on a mismatch, since kRpcs[i] below would otherwise read past the table when
  // the service has more methods than rows.
  ASSERT_EQ(actual.method_count(), static_cast<int>(kRpcs.size()));
  int streams = 0;
  for (int i = 0; i < actual.method_count(); ++i) {
    const google::protobuf::MethodDescriptor& method = *actual.method(i);
    const RpcRow& expected = kRpcs[i];
    SCOPED_TRACE(expected.name);
    EXPECT_EQ(method.name(), expected.name);
    // The full name pins the package too: a google.protobuf.Empty here would fail although its
    // short name is the same.
    EXPECT_EQ(method.input_type()->full_name(), std::string("Halvo.GRPC.Core.") + expected.request);
    EXPECT_EQ(method.output_type()->full_name(), std::string("Halvo.GRPC.Core.") + expected.response);
    EXPECT_FALSE(method.client_streaming());
    EXPECT_EQ(method.server_streaming(), expected.kind == Stream);
    EXPECT_EQ(method.options().ByteSizeLong(), 0u);
    streams += method.server_streaming() ? 1 : 0;
  }
  // A literal beside the table size: removing an RPC from both the schema and the table passes the
  // comparison above but fails here.
  EXPECT_EQ(actual.method_count(), 132);
  // The same 19 as the event kinds counted from Events.def by the interface host: one stream for
  // each kind.
  EXPECT_EQ(streams, 19);
}

// Takes each streaming method as a subscription and derives the rest from its name, with no use of
// kRpcs. addAtExitCallback has 17 characters, so cutting 3 and 8 off its ends leaves the kind
// AtExit, which leads to removeAtExitCallback.
TEST(CoreProtoTest, EveryEventKindHasASubscribeAndAnUnsubscribeRpc) {
  const google::protobuf::ServiceDescriptor& actual = service();
  int kinds = 0;
  for (int i = 0; i < actual.method_count(); ++i) {
    const google::protobuf::MethodDescriptor& subscribe = *actual.method(i);
    if (!subscribe.server_streaming()) {
      continue;
    }
    SCOPED_TRACE(subscribe.name());
    ++kinds;
    const std::string& name = subscribe.name();
    ASSERT_EQ(name.compare(0, 3, "add"), 0);
    // Eleven is the length of "add" (3) plus "Callback" (8). A longer name leaves at least one
    // letter for the kind, and size() - 8 below cannot wrap around.
    ASSERT_GT(name.size(), 11u);
    ASSERT_EQ(name.compare(name.size() - 8, 8, "Callback"), 0);
    const std::string kind = name.substr(3, name.size() - 11);
    EXPECT_EQ(subscribe.input_type(), Empty::descriptor());
    // An event without data streams Empty, as AtExit does. One with data must use the kind plus
    // "Event", which for the kind DebugEvent gives DebugEventEvent.
    if (subscribe.output_type() != Empty::descriptor()) {
      EXPECT_EQ(subscribe.output_type()->name(), kind + "Event");
    }
    const google::protobuf::MethodDescriptor* unsubscribe = actual.FindMethodByName("remove" + kind + "Callback");
    ASSERT_NE(unsubscribe, nullptr);
    EXPECT_FALSE(unsubscribe->server_streaming());
    // The unsubscribe request is Empty, so it carries no registration id, unlike the remove calls
    // of the local CoreInterface.
    EXPECT_EQ(unsubscribe->input_type(), Empty::descriptor());
    EXPECT_EQ(unsubscribe->output_type(), Empty::descriptor());
  }
  EXPECT_EQ(kinds, 19);
}

// Messages of the shared file reachable from a set of roots.
void collectSharedMessages(const google::protobuf::Descriptor* message, std::set<std::string>& found) {
  // Messages of Core.proto are not recorded themselves, but their fields are followed to reach
  // shared ones. There is no guard against repeats in this branch, so it relies on Core.proto's
  // messages not containing one another in a cycle; by kMessages their fields are scalars, enums
  // or shared messages.
  if (message->file() != Empty::descriptor()->file()) {
    for (int i = 0; i < message->field_count(); ++i) {
      // message_type() is null for scalars and enums, so Verbose and PropertyType fields add
      // nothing to the set.
      if (message->field(i)->message_type()) {
        collectSharedMessages(message->field(i)->message_type(), found);
      }
    }
    return;
  }
  // Recording before descending ends the recursion: a shared message met again, even inside
  // itself, returns at once.
  if (!found.insert(message->name()).second) {
    return;
  }
  for (int i = 0; i < message->field_count(); ++i) {
    if (message->field(i)->message_type()) {
      collectSharedMessages(message->field(i)->message_type(), found);
    }
  }
}

// Fills two sets: the shared messages reachable from a request or a response, and those reachable
// from requests alone. Adding a shared type to a request, even nested in another, changes the
// second set. Description records such as ModuleDesc are missing from it, so they travel from
// server to client only.
TEST(CoreProtoTest, ServiceCarriesThirtyEightSharedMessagesAndRequestsOnlyFive) {
  const google::protobuf::ServiceDescriptor& actual = service();
  std::set<std::string> carried;
  std::set<std::string> inRequests;
  for (int i = 0; i < actual.method_count(); ++i) {
    collectSharedMessages(actual.method(i)->input_type(), carried);
    collectSharedMessages(actual.method(i)->output_type(), carried);
    collectSharedMessages(actual.method(i)->input_type(), inRequests);
  }
  EXPECT_EQ(carried.size(), 38u);
  // Empty comes from the RPCs without arguments; EntityList, StringList and PropertyTypeList from
  // addCustomPropertiesRequest; ParallelCallback from parallelAddJobRequest. Since nested types
  // are followed, these contain no shared messages beyond the five.
  EXPECT_EQ(inRequests,
            (std::set<std::string>{"Empty", "EntityList", "ParallelCallback", "PropertyTypeList", "StringList"}));
}

// ---------------------------------------------------------------------------------------------
// Encodings

using Testing::EncodingCase;
using Testing::make;

// Each row has a label, a builder for the message and the expected bytes in hex. A field starts
// with a tag, its number times 8 plus the wire type: 0 for a varint, 2 for a length-prefixed
// value, so field 1 gives 08 or 0A and field 2 gives 10 or 12. Proto3 leaves a plain field at its
// zero default out, hence the rows with no bytes at all.
const EncodingCase kEncodings[] = {
    {"entity 0 is zero bytes", [] { return make<cloneEntityRequest>([](cloneEntityRequest&) {}); }, ""},
    {"undo count 0 is zero bytes", [] { return make<undoRequest>([](undoRequest&) {}); }, ""},
    {"default getPropertyRequest is zero bytes", [] { return make<getPropertyRequest>([](getPropertyRequest&) {}); }, ""},
    {"default setLogFileRequest is zero bytes", [] { return make<setLogFileRequest>([](setLogFileRequest&) {}); }, ""},
    {"progress 0 is zero bytes", [] { return make<ProgressChangedEvent>([](ProgressChangedEvent&) {}); }, ""},
    {"default property event is zero bytes",
     [] { return make<AfterEntityPropertyChangedEvent>([](AfterEntityPropertyChangedEvent&) {}); }, ""},
    {"empty value is not written",
     [] {
       // 08 2A is entity 42, then 12 03 opens field 2 with three bytes for "abc". propertyValue is
       // left empty and takes no bytes, so a receiver cannot tell an empty value from one that was
       // not set.
       return make<setPropertyRequest>([](setPropertyRequest& m) {
         m.set_entity(42);
         m.set_propertyname("abc");
       });
     },
     "08 2A 12 03 61 62 63"},
    {"one-byte tags of addCustomPropertyRequest",
     [] {
       return make<addCustomPropertyRequest>([](addCustomPropertyRequest& m) {
         m.set_entity(1);
         m.set_name("n");
         m.set_value("v");
         // PROPERTYTYPE_UNKNOWN is not the zero value: it goes out as 20 28, field 4 with number
         // 40. A sender that leaves type unset therefore does not send UNKNOWN but the enum's
         // value 0.
         m.set_type(PROPERTYTYPE_UNKNOWN);
       });
     },
     "08 01 12 01 6E 1A 01 76 20 28"},
    {"script level is 3 on the wire", [] { return make<logRequest>([](logRequest& m) { m.set_level(VERBOSE_SCRIPT); }); },
     "10 03"},
    {"error level is not written",
     [] {
       // VERBOSE_ERR is the zero value of its enum, so setting it writes nothing and the bytes end
       // after the message text. A request without a level is thus read as an error-level one.
       return make<logRequest>([](logRequest& m) {
         m.set_message("m");
         m.set_level(VERBOSE_ERR);
       });
     },
     "0A 01 6D"},
    {"negative enum type takes ten bytes",
     [] { return make<listEnumLabelsRequest>([](listEnumLabelsRequest& m) { m.set_enumtype(-1); }); },
     "08 FF FF FF FF FF FF FF FF FF 01"},
    {"negative job count takes ten bytes",
     [] {
       return make<parallelStartRequest>([](parallelStartRequest& m) {
         m.set_progression(true);
         m.set_name("n");
         // A negative int32 is extended to 64 bits before it is written. At 7 bits per byte that
         // takes ten bytes: nine of FF and a last 01 for -1. The step count -2 in the next row
         // differs only in its first byte, FE.
         m.set_jobcount(-1);
       });
     },
     "08 01 12 01 6E 18 FF FF FF FF FF FF FF FF FF 01"},
    {"negative step count takes ten bytes",
     [] { return make<pushProgressionRequest>([](pushProgressionRequest& m) { m.set_stepcount(-2); }); },
     "08 FE FF FF FF FF FF FF FF FF 01"},
    {"job-group handle above 2^32",
     [] { return make<parallelStartResponse>([](parallelStartResponse& m) { m.set_session(0x123456789ull); }); },
     "08 89 CF 95 9A 12"},
    {"job request without its callback",
     [] {
       return make<parallelAddJobRequest>([](parallelAddJobRequest& m) {
         // 2^32 + 1 splits into 7-bit groups from the low end: 1, 0, 0, 0, 16, written 81 80 80 80
         // 10, where the high bit marks that more follows. A handle cut to 32 bits would arrive as
         // 1.
         m.set_session(0x100000001ull);
         // All 64 bits set gives nine FF and 01, the same bytes as an int32 of -1; the field's
         // type, uint64 here, decides how a reader takes them. No callback is set, so the tag of
         // field 2, 12, does not occur.
         m.set_dataptr(~0ull);
       });
     },
     "08 81 80 80 80 10 18 FF FF FF FF FF FF FF FF FF 01"},
    {"false switch is not written",
     [] { return make<getEntitiesByTypeRequest>([](getEntitiesByTypeRequest& m) { m.set_type(7); }); }, "08 07"},
    {"true switch is one byte",
     [] {
       return make<getEntitiesByTypeRequest>([](getEntitiesByTypeRequest& m) {
         m.set_type(7);
         m.set_includeunsubscribed(true);
       });
     },
     "08 07 10 01"},
    {"byte counts above 4 GiB",
     [] {
       return make<availableMemoryResponse>([](availableMemoryResponse& m) {
         // 5 * 2^30 needs 33 bits: its low 28 bits are zero, giving four bytes of 80, and 5 * 4 =
         // 20 remains, 14 in hex. For 6 * 2^30 the rest is 24, hex 18. totalVirt and availPhys
         // stay at zero and are omitted.
         m.set_availvirt(5ll << 30);
         m.set_totalphys(6ll << 30);
       });
     },
     "08 80 80 80 80 14 20 80 80 80 80 18"},
    {"an empty property list keeps its place",
     [] {
       return make<listPropertiesBatchResponse>([](listPropertiesBatchResponse& m) {
         PropertyInfoListList* lists = m.mutable_properties();
         lists->add_list()->add_list()->set_name("a");
         // An empty entry is still written, as 0A 00, so the list after it keeps its position.
         // Each filled list takes 7 bytes and the empty one 2, which makes the outer length 7 + 2
         // + 7 = 16, hex 10.
         lists->add_list();
         lists->add_list()->add_list()->set_name("b");
       });
     },
     "0A 10 0A 05 0A 03 0A 01 61 0A 00 0A 05 0A 03 0A 01 62"},
    {"differently named custom property fields",
     [] {
       return make<hasCustomPropertyRequest>([](hasCustomPropertyRequest& m) {
         // The field is called entityId here and entity in addCustomPropertyRequest. The bytes
         // carry number 1 in both cases, so the difference shows in the generated setters and not
         // on the wire.
         m.set_entityid(3);
         m.set_custompropertyname("c");
       });
     },
     "08 03 12 01 63"},
    {"negative entity type takes ten bytes",
     [] {
       return make<AfterCustomPropertyAddedEvent>([](AfterCustomPropertyAddedEvent& m) {
         m.set_entity(1);
         m.set_property("p");
         m.set_entitytype(-1);
       });
     },
     "08 01 12 01 70 18 FF FF FF FF FF FF FF FF FF 01"},
    {"console message at script level",
     [] {
       return make<OnConsoleMessageEvent>([](OnConsoleMessageEvent& m) {
         m.set_text("t");
         // 10 03 is field 2 with level 3. The interface's own Verbose::SCRIPT is 5, so code
         // between the two must map the levels rather than cast them.
         m.set_verboselevel(VERBOSE_SCRIPT);
       });
     },
     "0A 01 74 10 03"},
    {"debug event", [] { return make<DebugEventEvent>([](DebugEventEvent& m) { m.set_event_type(7); }); }, "08 07"},
};

TEST(CoreProtoTest, MessagesSerializeToTheExpectedBytesAndParseBack) {
  Testing::expectEncodings(kEncodings);
}

TEST(CoreProtoTest, AbsentMessageFieldsReadAsDefaults) {
  getEntitiesByTypeResponse entities;
  // An empty input is a valid message with nothing set, which is what a peer sends when everything
  // is at its default.
  ASSERT_TRUE(entities.ParseFromString(""));
  // Message fields record whether they were present; plain proto3 scalars do not. Reading an
  // absent one does not fail: entities() gives a shared default instance with an empty list, so a
  // caller who must tell absent from empty has to ask has_entities().
  EXPECT_FALSE(entities.has_entities());
  EXPECT_EQ(entities.entities().list_size(), 0);

  getTypeResponse type;
  ASSERT_TRUE(type.ParseFromString(""));
  EXPECT_FALSE(type.has_typedesc());
  EXPECT_EQ(type.typedesc().name(), "");
  EXPECT_EQ(type.typedesc().module(), "");
  EXPECT_EQ(type.typedesc().description(), "");
  // A proto3 enum's default is its value numbered 0, so TYPEDESCTYPE_UNKNOWN must keep that
  // number. PropertyType differs: its UNKNOWN is 40.
  EXPECT_EQ(type.typedesc().type(), TYPEDESCTYPE_UNKNOWN);
  EXPECT_EQ(type.typedesc().definition().typeindex(), 0);
}

TEST(CoreProtoTest, ReceivedMessagesKeepUnknownEnumNumbersAndFields) {
  OnConsoleMessageEvent event;
  // 10 07 gives verboseLevel the number 7. Proto3 enums are open, so a number without a name
  // parses and is kept as it is; code that switches over Verbose needs a case for it.
  ASSERT_TRUE(event.ParseFromString(bytesOf("0A 01 74 10 07")));
  EXPECT_EQ(static_cast<int>(event.verboselevel()), 7);

  getPropertyInfoResponse info;
  // The outer 0A 02 opens propertyInfo with two bytes, and 10 63 inside sets its field 2, type, to
  // 99. Writing it again gives the same bytes, so a relay built from an older schema passes the
  // number on.
  ASSERT_TRUE(info.ParseFromString(bytesOf("0A 02 10 63")));
  EXPECT_EQ(static_cast<int>(info.propertyinfo().type()), 99);
  EXPECT_EQ(hexOf(info.SerializeAsString()), "0A 02 10 63");

  // A field this schema does not know is ignored and written back after the known ones.
  setPropertyResponse response;
  // 78 is the tag of field 15 as a varint (15 * 8 + 0 = 120), with the value 5. It stands before
  // field 1 in this input, which a parser must accept, as fields may arrive in any order.
  ASSERT_TRUE(response.ParseFromString(bytesOf("78 05 0A 01 76")));
  EXPECT_EQ(response.value(), "v");
  // The known field moves to the front and the unknown 78 05 follows, so the output holds the same
  // content as the input in another byte order. Raw bytes are therefore no good key for comparing
  // messages after a round trip.
  EXPECT_EQ(hexOf(response.SerializeAsString()), "0A 01 76 78 05");

  // Any non-zero varint is true.
  entityExistsResponse exists;
  ASSERT_TRUE(exists.ParseFromString(bytesOf("08 02")));
  EXPECT_TRUE(exists.exists());
}

// Covers an event, a field that follows a valid one, a response and a nested record. FF cannot
// occur in UTF-8, and in C3 28 the first byte announces a second one in the range 80 to BF, which
// 28 is not. Proto3 strings are checked when parsed, so arbitrary binary data cannot travel in
// these fields.
TEST(CoreProtoTest, InvalidUtf8InAReceivedMessageFailsTheParse) {
  const struct {
    const char* what;
    std::function<std::unique_ptr<Message>()> make;
    const char* hex;
    // The path the protobuf log must name. For the nested record that is the field of the inner
    // message, PropertyInfo.name, and not the response around it.
    const char* fieldPath;
  } cases[] = {
      {"event", [] { return std::unique_ptr<Message>(new ProgressStepStartEvent); }, "0A 01 FF",
       "Halvo.GRPC.Core.ProgressStepStartEvent.stepName"},
      {"console text", [] { return std::unique_ptr<Message>(new OnConsoleMessageEvent); }, "10 03 0A 01 FF",
       "Halvo.GRPC.Core.OnConsoleMessageEvent.text"},
      {"response", [] { return std::unique_ptr<Message>(new getPropertyResponse); }, "0A 02 C3 28",
       "Halvo.GRPC.Core.getPropertyResponse.value"},
      {"nested record", [] { return std::unique_ptr<Message>(new getPropertyInfoResponse); }, "0A 03 0A 01 FF",
       "Halvo.GRPC.Core.PropertyInfo.name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Testing::ProtobufLog log;
    EXPECT_FALSE(c.make()->ParseFromString(bytesOf(c.hex)));
    EXPECT_NE(log.text().find(c.fieldPath), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("parsing"), std::string::npos) << log.text();
  }
}

TEST(CoreProtoTest, InvalidUtf8InARequestIsSentUnchangedWithAnError) {
  // The sending side differs from the receiving side: serialization goes through and the byte FF
  // is sent, with the log as the sign of trouble. The parse at the receiver is what then fails, as
  // the test before shows for such bytes. A sender that wants to find this early has to check the
  // text before setting it.
  Testing::ProtobufLog log;
  setPropertyRequest request;
  request.set_entity(1);
  request.set_propertyname("\xFF");
  EXPECT_EQ(hexOf(request.SerializeAsString()), "08 01 12 01 FF");
  EXPECT_NE(log.text().find("ERROR"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("Halvo.GRPC.Core.setPropertyRequest.propertyName"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("serializing"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace Halvo::GRPC::Core
