#include "remote/RemoteEventStreams.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HalvoCore/interface/Callbacks.h"
#include "common/Session.h"
#include "common/ThreadTestSupport.h"
#include "core/events/CoreEventManager.h"
#include "core/session/HalvoCore.h"
#include "remote/EventStreamService.h"
#include "remote/RemoteConnection.h"
#include "support/FreshSession.h"

namespace Halvo::Core {
namespace {

using Testing::EventStreamService;
using Testing::eventually;
using Testing::runInFreshSession;

class StreamServer
{
public:
    StreamServer()
    {
        grpc::ServerBuilder builder;
        int port = 0;
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        builder.RegisterService(&service);
        server = builder.BuildAndStart();
        channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
    }
    ~StreamServer()
    {
        service.stopStreams();
        server->Shutdown();
        server->Wait();
    }
    void connectCurrentSession()
    {
        RemoteConnectionSeam::install(*HalvoCore::get(), std::make_shared<RemoteConnection>(channel));
    }

    EventStreamService<> service;
    std::unique_ptr<grpc::Server> server;
    std::shared_ptr<grpc::Channel> channel;
};

// Runs the body on `count` threads bound to the session, released together.
template <typename Body>
void onThreads(Common::Session* session, int count, Body body)
{
    Testing::Gate start;
    std::vector<std::thread> threads;
    for (int index = 0; index < count; ++index) {
        threads.emplace_back([&, index] {
            Common::bindSession(session);
            start.wait();
            body(index);
        });
    }
    start.open();
    for (std::thread& thread : threads)
        thread.join();
}

void expectNoListenerLeft()
{
    EXPECT_TRUE(eventually([] { return RemoteEventStreams::listenersAlive() == 0; }));
}

// Two remote sessions adding and removing from several threads each: every stream and unsubscribe
// call reaches the session's own server only, and every stream opened is closed again.
TEST(RemoteEventStreamsConcurrencyTest, EachSessionReachesOnlyItsOwnServer)
{
    StreamServer first, second;
    const auto work = [](StreamServer& server, const char* kind) {
        runInFreshSession([&] {
            server.connectCurrentSession();
            CoreEventManager* const manager = CoreEventManager::get();
            const bool progress = std::string(kind) == "ProgressChanged";
            onThreads(Common::SessionManager::currentSession(), 3, [&](int) {
                for (int round = 0; round < 10; ++round) {
                    if (progress) {
                        manager->removeProgressChangedCallback(manager->addProgressChangedCallback(
                            std::make_unique<CPPProgressChangedCallback>([](void*, const int&) {}), nullptr));
                    } else {
                        manager->removeAtExitCallback(
                            manager->addAtExitCallback(std::make_unique<CPPAtExitCallback>([](void*) {}), nullptr));
                    }
                }
            });
        });
    };
    std::thread a([&] { work(first, "ProgressChanged"); });
    std::thread b([&] { work(second, "AtExit"); });
    a.join();
    b.join();

    // A stream cancelled right after its opening may never reach the server's handler, so the server
    // counts are compared with what the other session did, and no stream stays open anywhere.
    expectNoListenerLeft();
    EXPECT_GE(first.service.unsubscribed("ProgressChanged"), 1);
    EXPECT_EQ(first.service.opened("AtExit") + first.service.unsubscribed("AtExit"), 0);
    EXPECT_GE(second.service.unsubscribed("AtExit"), 1);
    EXPECT_EQ(second.service.opened("ProgressChanged") + second.service.unsubscribed("ProgressChanged"), 0);
    EXPECT_TRUE(eventually([&] { return first.service.open("ProgressChanged") == 0; }));
    EXPECT_TRUE(eventually([&] { return second.service.open("AtExit") == 0; }));
}

// First registrations racing on several threads open one stream.
TEST(RemoteEventStreamsConcurrencyTest, RacingFirstAddsOpenOneStream)
{
    StreamServer server;
    runInFreshSession([&] {
        server.connectCurrentSession();
        CoreEventManager* const manager = CoreEventManager::get();
        std::vector<unsigned> ids(6);
        onThreads(Common::SessionManager::currentSession(), 6, [&](int index) {
            ids[index] = manager->addProgressChangedCallback(
                std::make_unique<CPPProgressChangedCallback>([](void*, const int&) {}), nullptr);
        });
        EXPECT_TRUE(eventually([&] { return server.service.open("ProgressChanged") == 1; }));
        EXPECT_EQ(server.service.opened("ProgressChanged"), 1);
        for (unsigned id : ids)
            manager->removeProgressChangedCallback(id);
        EXPECT_EQ(server.service.unsubscribed("ProgressChanged"), 1);
    });
    expectNoListenerLeft();
}

// An add racing the last removal: whichever wins, one stream (and one listener) stays open for the
// live registration, and after the final removal none.
TEST(RemoteEventStreamsConcurrencyTest, AddRacingTheLastRemoval)
{
    StreamServer server;
    runInFreshSession([&] {
        server.connectCurrentSession();
        CoreEventManager* const manager = CoreEventManager::get();
        unsigned live = manager->addProgressChangedCallback(
            std::make_unique<CPPProgressChangedCallback>([](void*, const int&) {}), nullptr);
        for (int round = 0; round < 10; ++round) {
            unsigned added = 0;
            onThreads(Common::SessionManager::currentSession(), 2, [&](int index) {
                if (index == 0)
                    manager->removeProgressChangedCallback(live);
                else
                    added = manager->addProgressChangedCallback(
                        std::make_unique<CPPProgressChangedCallback>([](void*, const int&) {}), nullptr);
            });
            live = added;
            EXPECT_TRUE(eventually([&] {
                return server.service.open("ProgressChanged") == 1 && RemoteEventStreams::listenersAlive() == 1;
            })) << "round " << round;
        }
        manager->removeProgressChangedCallback(live);
        EXPECT_TRUE(eventually([&] { return server.service.open("ProgressChanged") == 0; }));
    });
    expectNoListenerLeft();
}

} // namespace
} // namespace Halvo::Core
