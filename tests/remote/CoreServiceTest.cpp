// The generated service stub against a loopback server of the same service: a unary call, a failed
// call, server streams with and without values, and the paths that travel on the wire.

#include "HalvoCore/interface/Core.grpc.pb.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/client_unary_call.h>
#include <grpcpp/impl/codegen/rpc_method.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace Halvo::GRPC::Core {
namespace {

// The client forms that the remote core client relies on.
static_assert(std::is_base_of<CoreInterface::StubInterface, CoreInterface::Stub>::value);
// Comparing the member pointer types pins the return type and parameter list exactly, so a changed
// generated signature stops the build here. An overloaded setProperty would fail too, since
// decltype cannot pick one overload.
static_assert(std::is_same<decltype(&CoreInterface::Stub::setProperty),
                           grpc::Status (CoreInterface::Stub::*)(grpc::ClientContext*, const setPropertyRequest&,
                                                                 setPropertyResponse*)>::value);
// The concrete stub returns a ClientReader, which converts to the ClientReaderInterface pointer
// that the stream tests hold.
static_assert(std::is_same<decltype(&CoreInterface::Stub::addProgressChangedCallback),
                           std::unique_ptr<grpc::ClientReader<ProgressChangedEvent>> (
                               CoreInterface::Stub::*)(grpc::ClientContext*, const Empty&)>::value);
static_assert(std::is_same<decltype(&CoreInterface::Stub::addAtExitCallback),
                           std::unique_ptr<grpc::ClientReader<Empty>> (CoreInterface::Stub::*)(
                               grpc::ClientContext*, const Empty&)>::value);

// A remote core that answers a few calls from their requests alone, so that no state is shared
// between the server's threads and the test.
class LoopbackCore final : public CoreInterface::Service {
 public:
  grpc::Status setProperty(grpc::ServerContext*, const setPropertyRequest* request,
                           setPropertyResponse* response) override {
    // An entity that was never set reads as 0, so a default-constructed request is refused here
    // and the response stays unfilled.
    if (request->entity() == 0) {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "invalid entity identifier");
    }
    // Joins all three request fields into one string, so a field lost or swapped in transit shows
    // up in the reply: entity 42, name "Name" and value "x" give "42.Name=x".
    response->set_value(std::to_string(request->entity()) + "." + request->propertyname() + "=" +
                        request->propertyvalue());
    return grpc::Status::OK;
  }

  grpc::Status addProgressChangedCallback(grpc::ServerContext*, const Empty*,
                                          grpc::ServerWriter<ProgressChangedEvent>* writer) override {
    for (int progress : {0, 50, 100}) {
      ProgressChangedEvent event;
      event.set_progress(progress);
      // Write returns false once the stream can take no more messages, for example after the
      // client cancels, so the remaining values are dropped.
      if (!writer->Write(event)) {
        break;
      }
    }
    return grpc::Status::OK;
  }

  grpc::Status addAtExitCallback(grpc::ServerContext*, const Empty*, grpc::ServerWriter<Empty>* writer) override {
    // Each message is framed with its own length, so two messages without content still arrive as
    // two.
    writer->Write(Empty());
    writer->Write(Empty());
    return grpc::Status::OK;
  }

  grpc::Status getHalvoWebsiteURL(grpc::ServerContext*, const Empty*, getHalvoWebsiteURLResponse* response) override {
    response->set_url("https://example.invalid/");
    return grpc::Status::OK;
  }
};

// Each test gets its own server and channel, with calls going through a real loopback socket.
class CoreServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    grpc::ServerBuilder builder;
    int port = 0;
    // Port 0 lets the system choose a free port. The number is stored in port during
    // BuildAndStart, so it can be read only after that call.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&core_);
    server_ = builder.BuildAndStart();
    // A fatal failure here skips the test body, but TearDown still runs, which is why it checks
    // server_ for null.
    ASSERT_NE(server_, nullptr);
    ASSERT_GT(port, 0);
    channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
    stub_ = CoreInterface::NewStub(channel_);
  }

  void TearDown() override {
    // The client side is released first, then the server. Shutdown without a deadline lets running
    // calls finish, and Wait returns once the shutdown is complete.
    stub_.reset();
    channel_.reset();
    if (server_) {
      server_->Shutdown();
      server_->Wait();
    }
  }

  // The server keeps only a pointer to this service, so core_ is declared before server_ and is
  // therefore destroyed after it.
  LoopbackCore core_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<CoreInterface::Stub> stub_;
};

TEST_F(CoreServiceTest, UnaryCallCarriesTheRequestAndTheResponse) {
  grpc::ClientContext context;
  setPropertyRequest request;
  request.set_entity(42);
  request.set_propertyname("Name");
  // The two escaped bytes are one UTF-8 character, which checks that text outside ASCII survives
  // both directions.
  request.set_propertyvalue("value \xC3\xA9");
  setPropertyResponse response;
  const grpc::Status status = stub_->setProperty(&context, request, &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(response.value(), "42.Name=value \xC3\xA9");
}

TEST_F(CoreServiceTest, FailedCallReportsItsStatus) {
  // A null message means that only the status code is compared, because the text then comes from
  // the library and not from LoopbackCore.
  const struct {
    const char* what;
    grpc::StatusCode code;
    const char* message;
    std::function<grpc::Status(CoreInterface::Stub&, grpc::ClientContext&)> call;
  } cases[] = {
      {"refused by the server", grpc::StatusCode::INVALID_ARGUMENT, "invalid entity identifier",
       [](CoreInterface::Stub& stub, grpc::ClientContext& context) {
         setPropertyResponse response;
         return stub.setProperty(&context, setPropertyRequest(), &response);
       }},
      {"not served", grpc::StatusCode::UNIMPLEMENTED, nullptr,
       [](CoreInterface::Stub& stub, grpc::ClientContext& context) {
         getVersionResponse response;
         // LoopbackCore does not override getVersion, so the generated base class answers with
         // UNIMPLEMENTED.
         return stub.getVersion(&context, Empty(), &response);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A ClientContext serves a single call, so each case needs a new one.
    grpc::ClientContext context;
    const grpc::Status status = c.call(*stub_, context);
    EXPECT_EQ(status.error_code(), c.code);
    if (c.message) {
      EXPECT_EQ(status.error_message(), c.message);
    }
  }
}

TEST_F(CoreServiceTest, ServerStreamDeliversEveryEventInOrder) {
  grpc::ClientContext context;
  std::unique_ptr<grpc::ClientReaderInterface<ProgressChangedEvent>> reader =
      stub_->addProgressChangedCallback(&context, Empty());
  std::vector<int> received;
  ProgressChangedEvent event;
  // Read blocks until a message arrives or the stream ends. Its false result does not tell a
  // normal end from a failure, so Finish is needed for the final status.
  while (reader->Read(&event)) {
    received.push_back(event.progress());
  }
  EXPECT_TRUE(reader->Finish().ok());
  // Progress 0 is zero bytes on the wire and still one event.
  EXPECT_EQ(received, (std::vector<int>{0, 50, 100}));
}

TEST_F(CoreServiceTest, EachEmptyOnAStreamIsOneEvent) {
  grpc::ClientContext context;
  std::unique_ptr<grpc::ClientReaderInterface<Empty>> reader = stub_->addAtExitCallback(&context, Empty());
  // Empty has no fields to compare, so the number of successful reads is the only thing to check.
  int occurrences = 0;
  Empty event;
  while (reader->Read(&event)) {
    ++occurrences;
  }
  EXPECT_TRUE(reader->Finish().ok());
  EXPECT_EQ(occurrences, 2);
}

TEST_F(CoreServiceTest, RpcIsServedUnderThePackageServiceAndMethodName) {
  // A call made by path alone reaches the generated service: the path is the whole contract.
  grpc::internal::RpcMethod method("/Halvo.GRPC.Core.CoreInterface/getHalvoWebsiteURL",
                                   grpc::internal::RpcMethod::NORMAL_RPC, channel_);
  grpc::ClientContext context;
  getHalvoWebsiteURLResponse response;
  const grpc::Status status =
      grpc::internal::BlockingUnaryCall<Empty, getHalvoWebsiteURLResponse>(channel_.get(), method, &context,
                                                                           Empty(), &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(response.url(), "https://example.invalid/");

  // Differs from the served path only in the case of the last two letters, "Url" against "URL".
  // Method paths are matched exactly, so the server finds no handler.
  grpc::internal::RpcMethod misspelt("/Halvo.GRPC.Core.CoreInterface/getHalvoWebsiteUrl",
                                     grpc::internal::RpcMethod::NORMAL_RPC, channel_);
  grpc::ClientContext otherContext;
  const grpc::Status refused = grpc::internal::BlockingUnaryCall<Empty, getHalvoWebsiteURLResponse>(
      channel_.get(), misspelt, &otherContext, Empty(), &response);
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

}  // namespace
}  // namespace Halvo::GRPC::Core
