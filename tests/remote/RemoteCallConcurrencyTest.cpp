#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "HalvoCore/interface/Exception.h"
#include "common/Session.h"
#include "common/ThreadTestSupport.h"
#include "core/session/HalvoCore.h"
#include "remote/RemoteConnection.h"
#include "remote/RemoteTestServer.h"

namespace Halvo::Testing {
namespace {

// One remote session and the served session behind its own server.
struct RemotePair
{
    RemotePair()
    {
        server = std::make_unique<RemoteTestServer>(std::make_unique<CoreTestService>(served));
        servedDirectory = served.getTempDirectory().c_str();
        Common::bindSession(client.session());
        Core::RemoteConnectionSeam::install(*Core::HalvoCore::get(),
                                            std::make_shared<Core::RemoteConnection>(server->channel()));
    }
    ~RemotePair()
    {
        server->shutdown();
        Common::bindSession(client.session());
        Core::RemoteConnectionSeam::install(*Core::HalvoCore::get(), nullptr);
    }

    CoreI::CoreInterface served = CoreI::createCoreInterface();
    CoreI::CoreInterface client = CoreI::createCoreInterface();
    std::unique_ptr<RemoteTestServer> server;
    std::string servedDirectory;
};

// Threads of two remote sessions call at once, their first calls racing for each connection's stub:
// every call reaches its own session's server and no other.
TEST(RemoteCallConcurrencyTest, EachSessionReachesOnlyItsOwnServer)
{
    std::array<RemotePair, 2> pairs;
    ASSERT_NE(pairs[0].servedDirectory, pairs[1].servedDirectory);
    constexpr int kThreadsPerSession = 3;
    constexpr int kCallsPerThread = 20;
    StartGate start(2 * kThreadsPerSession);
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2 * kThreadsPerSession; ++t) {
        RemotePair& pair = pairs[t % 2];
        threads.emplace_back([&pair, &start, &wrong, &failed] {
            CoreI::CoreInterface client = pair.client;
            start.arriveAndWait();
            for (int i = 0; i < kCallsPerThread; ++i) {
                try {
                    if (std::string(client.getTempDirectory().c_str()) != pair.servedDirectory)
                        ++wrong;
                } catch (const CoreI::Exception&) {
                    ++failed;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    for (RemotePair& pair : pairs)
        EXPECT_EQ(pair.server->calls("getTempDirectory"), kThreadsPerSession * kCallsPerThread);
}

} // namespace
} // namespace Halvo::Testing

#if defined(__SANITIZE_THREAD__)
// gRPC and the libraries under it are not built with ThreadSanitizer: the hand-over of call data
// between their threads goes through synchronisation that it cannot see. Only races whose access
// lies in their own code are left out. Defined once for the whole program.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}

extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions()
{
    // Matched on the top frame only, so that a race in our code called from a gRPC thread still shows.
    return "race_top:libgrpc\n"
           "race_top:libgpr\n"
           "race_top:libabsl\n"
           "race_top:libprotobuf\n"
           "race_top:^grpc::\n"
           "race_top:^grpc_\n"
           "race_top:^google::protobuf::\n"
           "race_top:^absl::\n";
}
#endif
