// A remote getProperty (the interface frame, the forwarder with its conversions, one loopback
// call served through a local session) against a bare unary ping, Empty to Empty with a do-nothing
// handler, on the same channel in the same run. Goal: at most 1.2x the ping's time.
#include <benchmark/benchmark.h>

#include <memory>

#include <grpcpp/client_context.h>

#include "HalvoCore/interface/CoreInterface.h"
#include "common/Session.h"
#include "core/session/HalvoCore.h"
#include "remote/RemoteConnection.h"
#include "remote/RemoteStub.h"
#include "remote/RemoteTestServer.h"
#include "support/SceneEntities.h"
#include "support/SceneModule.h"

namespace {

using Halvo::CoreI::CoreInterface;

// popProgression answers at once, without touching the served session: the ping.
class PingService : public Halvo::Testing::CoreTestService
{
public:
    using CoreTestService::CoreTestService;
    grpc::Status popProgression(grpc::ServerContext*, const Halvo::GRPC::Core::Empty*,
                                Halvo::GRPC::Core::Empty*) override
    {
        return grpc::Status::OK;
    }
};

// The served session with the Scene module and one node, its server, and the remote session bound to
// the benchmark thread.
struct Fixture
{
    Fixture()
    {
        served.configureInterfaceLogger(false, false, false);
        Halvo::Common::bindSession(served.session());
        scene.load();
        node = served.createEntity(Halvo::Testing::Node::kType);
        served.setProperty(node, "Count", "12345");
        server = std::make_unique<Halvo::Testing::RemoteTestServer>(std::make_unique<PingService>(served));
        connection = std::make_shared<Halvo::Core::RemoteConnection>(server->channel());
        Halvo::Common::bindSession(client.session());
        Halvo::Core::RemoteConnectionSeam::install(*Halvo::Core::HalvoCore::get(), connection);
    }

    CoreInterface served = Halvo::CoreI::createCoreInterface();
    Halvo::Testing::SceneModule scene;
    unsigned node = 0;
    CoreInterface client = Halvo::CoreI::createCoreInterface();
    std::unique_ptr<Halvo::Testing::RemoteTestServer> server;
    std::shared_ptr<Halvo::Core::RemoteConnection> connection;
};

Fixture& fixture()
{
    static Fixture* made = new Fixture();
    Halvo::Common::bindSession(made->client.session());
    return *made;
}

void BM_RemoteGetProperty(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.client.getProperty(f.node, "Count"));
}
BENCHMARK(BM_RemoteGetProperty);

void BM_RemotePing(benchmark::State& state)
{
    Fixture& f = fixture();
    const std::shared_ptr<Halvo::Core::RemoteStub> stub = f.connection->getStub();
    const Halvo::GRPC::Core::Empty request;
    for (auto _ : state) {
        grpc::ClientContext context;
        Halvo::GRPC::Core::Empty response;
        benchmark::DoNotOptimize(stub->service.popProgression(&context, request, &response));
    }
}
BENCHMARK(BM_RemotePing);

} // namespace
