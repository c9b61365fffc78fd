#include "remote/RemoteEventStreams.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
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

// Over a remote core the callbacks run on the stream's listener thread: a removal from the host's
// thread waits for the call under way there, so the host may free its data once it has it back.
TEST(RemoteEventStreamsConcurrencyTest, ARemovedCallbackIsNotRunningOnTheListener)
{
    StreamServer server;
    runInFreshSession([&] {
        server.connectCurrentSession();
        CoreEventManager* const manager = CoreEventManager::get();
        // Kept for the whole test, so that the stream stays open across the removals.
        const unsigned kept = manager->addProgressChangedCallback(
            std::make_unique<CPPProgressChangedCallback>([](void*, const int&) {}), nullptr);
        ASSERT_TRUE(eventually([&] { return server.service.open("ProgressChanged") == 1; }));
        struct Heard
        {
            std::atomic<bool> handedBack{false};
            std::atomic<int> calls{0};
            std::atomic<int> inside{0};
        };
        static std::atomic<int> lateCalls{0};
        std::atomic<bool> pushing{true};
        std::thread pusher([&] {
            GRPC::Core::ProgressChangedEvent event;
            for (int round = 0; pushing; ++round) {
                event.set_progress(round % 100);
                server.service.push("ProgressChanged", event);
                std::this_thread::yield();
            }
        });
        int wrongData = 0;
        int runningAtHandBack = 0;
        for (int round = 0; round < 300; ++round) {
            auto* heard = new Heard();
            const unsigned id = manager->addProgressChangedCallback(
                std::make_unique<CPPProgressChangedCallback>([](void* data, const int&) {
                    Heard& heard = *static_cast<Heard*>(data);
                    ++heard.inside;
                    // A call that lasts a while, so that removals land while it runs.
                    for (int spin = 0; spin < 2000; ++spin) {
                        if (heard.handedBack.load())
                            ++lateCalls;
                    }
                    ++heard.calls;
                    --heard.inside;
                }),
                heard);
            // Removed while the listener fires it.
            ASSERT_TRUE(eventually([&] { return heard->calls.load() > 0; }));
            if (manager->removeProgressChangedCallback(id) != heard)
                ++wrongData;
            if (heard->inside.load() != 0)
                ++runningAtHandBack;
            heard->handedBack = true;
            delete heard;
        }
        pushing = false;
        pusher.join();
        manager->removeProgressChangedCallback(kept);
        EXPECT_EQ(wrongData, 0);
        EXPECT_EQ(runningAtHandBack, 0);
        EXPECT_EQ(lateCalls.load(), 0);
    });
    expectNoListenerLeft();
}

} // namespace
} // namespace Halvo::Core
