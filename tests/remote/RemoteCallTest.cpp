/*
 * Checks that calls made on a session with an installed remote connection run in another session
 * of the same process, reached over gRPC. The fixture puts one session behind a test server and
 * points the other session's core at that server's channel; the tests compare the answers of both
 * sides and read the server's call counts to see what was sent. `HalvoCore::get()` depends on the
 * session bound at that moment, so the fixture binds one before it loads, installs or resets. The
 * last test builds a bare server by hand instead.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "HalvoCore/interface/CoreInterface.h"
#include "common/Session.h"
#include "core/session/HalvoCore.h"
#include "remote/RemoteConnection.h"
#include "remote/RemoteTestServer.h"
#include "support/InterfaceText.h"
#include "support/SceneEntities.h"
#include "support/SceneModule.h"

namespace Halvo::Testing {
namespace {

// Two sessions of this process: `served`, in process with the Scene module, behind a real server,
// and `client`, whose core is served by that server.
class RemoteCallTest : public ::testing::Test
{
protected:
    RemoteCallTest()
    {
        // The module has to load into the served session, so that one is bound first; the client
        // is bound only for the installation below.
        Common::bindSession(served.session());
        scene.load();
        server = std::make_unique<RemoteTestServer>(std::make_unique<CoreTestService>(served));
        Common::bindSession(client.session());
        Core::RemoteConnectionSeam::install(*Core::HalvoCore::get(),
                                            std::make_shared<Core::RemoteConnection>(server->channel()));
    }
    ~RemoteCallTest() override
    {
        // The server stops before either session is taken apart, so no remote call can arrive
        // while the served session resets and its module unloads.
        server->shutdown();
        Common::bindSession(client.session());
        Core::RemoteConnectionSeam::install(*Core::HalvoCore::get(), nullptr);
        Common::bindSession(served.session());
        Core::HalvoCore::get()->resetSession(false);
        scene.unload();
    }

    void callsReachTheServedSession();

    CoreI::CoreInterface served = CoreI::createCoreInterface();
    SceneModule scene;
    CoreI::CoreInterface client = CoreI::createCoreInterface();
    std::unique_ptr<RemoteTestServer> server;
};

TEST_F(RemoteCallTest, CallsReachTheServedSessionAndAnswerAsInProcess)
{
    EXPECT_EQ(interfaceMessageOf([this] { callsReachTheServedSession(); }), kNothingRaised);
}

void RemoteCallTest::callsReachTheServedSession()
{
    const unsigned entity = client.createEntity(Node::kType);
    EXPECT_NE(entity, 0u);
    EXPECT_TRUE(served.entityExists(entity));
    EXPECT_TRUE(client.entityExists(entity));
    // Only the client's calls pass through the server: `entityExists` was asked on both sides but
    // counts once.
    EXPECT_EQ(server->calls("createEntity"), 1);
    EXPECT_EQ(server->calls("entityExists"), 1);

    client.setProperty(entity, "Name", "first");
    EXPECT_STREQ(client.getProperty(entity, "Name").c_str(), served.getProperty(entity, "Name").c_str());
    EXPECT_STREQ(client.getProperty(entity, "Name").c_str(), "first");

    const CoreI::List<unsigned> remote = client.getAllEntities();
    const CoreI::List<unsigned> local = served.getAllEntities();
    // A fatal check, because the loop below indexes both lists up to the local count.
    ASSERT_EQ(remote.count, local.count);
    for (std::uint64_t i = 0; i < local.count; ++i)
        EXPECT_EQ(remote.data[i], local.data[i]);

    const CoreI::List<CoreI::PropertyInfo> remoteInfos = client.listProperties(entity);
    const CoreI::List<CoreI::PropertyInfo> localInfos = served.listProperties(entity);
    ASSERT_EQ(remoteInfos.count, localInfos.count);
    for (std::uint64_t i = 0; i < localInfos.count; ++i) {
        SCOPED_TRACE(localInfos.data[i].name.c_str());
        EXPECT_STREQ(remoteInfos.data[i].name.c_str(), localInfos.data[i].name.c_str());
        EXPECT_STREQ(remoteInfos.data[i].value.c_str(), localInfos.data[i].value.c_str());
        EXPECT_EQ(static_cast<int>(remoteInfos.data[i].type), static_cast<int>(localInfos.data[i].type));
        EXPECT_EQ(remoteInfos.data[i].editable, localInfos.data[i].editable);
    }
    EXPECT_STREQ(client.getVersion().c_str(), served.getVersion().c_str());
}

TEST_F(RemoteCallTest, AServedFailureReachesTheCallerAsErrorWithItsMessage)
{
    // The in-process message is the yardstick: if it is "X", the remote caller must see "Error :
    // X".
    const std::string local = interfaceMessageOf([this] { served.getProperty(999999, "Name"); });
    ASSERT_NE(local, kNothingRaised);
    ASSERT_FALSE(local.empty());
    EXPECT_EQ(interfaceMessageOf([this] { client.getProperty(999999, "Name"); }), "Error : " + local);
}

TEST_F(RemoteCallTest, RefusedValuesAndJobFunctionsSendNothing)
{
    EXPECT_EQ(interfaceMessageOf([this] { client.addConsoleVerbose(4); }), "invalid Verbose value");
    EXPECT_EQ(server->calls("addConsoleVerbose"), 0);
    // The wording of this refusal is left open; it only has to raise something with a message that
    // is not empty.
    const std::string refusal = interfaceMessageOf([this] { client.addCustomProperty(1, "p", "v", 41); });
    EXPECT_NE(refusal, kNothingRaised);
    EXPECT_NE(refusal, "");
    EXPECT_EQ(server->calls("addCustomProperty"), 0);
    // A function pointer has no meaning in another process, so the call must be refused before
    // anything is sent.
    EXPECT_EQ(interfaceMessageOf([this] { client.parallelAddJob(nullptr, [](void* const&) {}, nullptr); }),
              "parallelAddJob cannot send a job function to a remote core");
    EXPECT_EQ(server->calls("parallelAddJob"), 0);
}

TEST_F(RemoteCallTest, AStoppedServerGivesAnErrorAtOnce)
{
    // The fixture's destructor shuts the server down again after this, so `shutdown` has to bear a
    // second call.
    server->shutdown();
    const std::string message = interfaceMessageOf([this] { client.getVersion(); });
    EXPECT_EQ(message.rfind("Error : ", 0), 0u) << message;
}

TEST(RemoteStatusTest, AServiceWithoutTheCallIsUnimplemented)
{
    // The generated service answers every rpc with status 12.
    GRPC::Core::CoreInterface::Service bare;
    // Port 0 in the address lets the system choose a free port, which is written here at start; it
    // stays 0 if binding fails.
    int port = 0;
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&bare);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    ASSERT_NE(port, 0);

    CoreI::CoreInterface client = CoreI::createCoreInterface();
    Core::RemoteConnectionSeam::install(
        *Core::HalvoCore::get(),
        std::make_shared<Core::RemoteConnection>(
            grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials())));
    EXPECT_EQ(interfaceMessageOf([&client] { client.getVersion(); }), "Unimplemented remote service : Core");
    Core::RemoteConnectionSeam::install(*Core::HalvoCore::get(), nullptr);
    server->Shutdown();
}

} // namespace
} // namespace Halvo::Testing
