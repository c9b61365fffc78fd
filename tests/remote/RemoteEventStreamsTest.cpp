/*
 * Tests how a remote session turns the server's event streams into calls of its own callbacks. The
 * first registration of a kind opens a stream, a listener thread reads it and fires the callbacks,
 * and the last removal unsubscribes and cancels it. The tests register through `CoreEventManager`
 * or the interface, wait until the server counts the stream as open, push wire messages and
 * compare what the callbacks recorded. Since delivery happens on other threads, logs are shared
 * under a mutex and results are awaited with `eventually`. Most scenarios end by checking that no
 * listener is left.
 */
#include "remote/RemoteEventStreams.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "HalvoCore/interface/Callbacks.h"
#include "HalvoCore/interface/Core.grpc.pb.h"
#include "HalvoCore/interface/CoreInterface.h"
#include "HalvoCore/interface/Exception.h"
#include "common/Exception.h"
#include "common/ThreadTestSupport.h"
#include "core/events/CoreEventManager.h"
#include "core/session/HalvoCore.h"
#include "remote/EventStreamService.h"
#include "remote/RemoteConnection.h"
#include "remote/RemoteTestServer.h"
#include "support/EventRecorder.h"
#include "support/FreshSession.h"

namespace Halvo::Core {
namespace {

namespace wire = ::Halvo::GRPC::Core;
using Testing::EventRecorder;
using Testing::EventStreamService;
using Testing::runInFreshSession;

// A loopback server with the event streams only.
class StreamServer
{
public:
    explicit StreamServer(bool endStreamsOnUnsubscribe = true)
    {
        // Set before the server starts, so that no handler can read the flag while it is being
        // written.
        service.endStreamsOnUnsubscribe = endStreamsOnUnsubscribe;
        grpc::ServerBuilder builder;
        int port = 0;
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        builder.RegisterService(&service);
        server = builder.BuildAndStart();
        channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
    }
    ~StreamServer()
    {
        // After `kill()` the pointer is null and there is nothing left to stop.
        if (server) {
            // The streams are ended first: a shutdown without a deadline waits for running
            // handlers, and a handler that holds its stream open would keep it waiting.
            service.stopStreams();
            server->Shutdown();
            server->Wait();
        }
    }
    // Cancels every call in flight and stops listening.
    void kill()
    {
        // A deadline of now leaves running calls no time to finish, so gRPC cancels them instead
        // of waiting for the handlers to end by themselves.
        server->Shutdown(std::chrono::system_clock::now());
        server->Wait();
        server.reset();
    }
    // Makes the calling thread's session remote, served by this server.
    void connectCurrentSession()
    {
        RemoteConnectionSeam::install(*HalvoCore::get(), std::make_shared<RemoteConnection>(channel));
    }

    // Declared before the server, and so destroyed after it: gRPC keeps only a pointer to a
    // registered service.
    EventStreamService<> service;
    std::unique_ptr<grpc::Server> server;
    std::shared_ptr<grpc::Channel> channel;
};

// Polls instead of checking once, because a cancelled listener needs a moment to leave its read.
// The count is static and can be asked after the session is gone.
void expectNoListenerLeft()
{
    EXPECT_TRUE(Testing::eventually([] { return RemoteEventStreams::listenersAlive() == 0; }))
        << RemoteEventStreams::listenersAlive() << " listeners still reading";
}

// Records each progress value; throws CoreI::Exception on the values it is told to.
class ProgressLog : public ProgressChangedCallback
{
public:
    // The default of -1 means no throw in these tests, which send this callback values from 1
    // upwards.
    explicit ProgressLog(std::vector<std::string>& log, std::mutex& mutex, int throwOn = -1)
        : log(log), mutex(mutex), throwOn(throwOn)
    {
    }
    // The user data is a C string used as a prefix, so progress 1 with "a" is logged as "a1" and
    // the log tells which registration was called. The entry is added before the throw, which lets
    // a test see that a refused event did arrive.
    void invoke(const int& progress, void* userData) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(std::string(static_cast<const char*>(userData)) + std::to_string(progress));
        if (progress == throwOn)
            throw CoreI::Exception(CoreI::String("callback refuses"));
    }

private:
    // The log and its mutex belong to the test and must outlive the registration, since the
    // listener thread writes through these references.
    std::vector<std::string>& log;
    std::mutex& mutex;
    const int throwOn;
};

// Writes the level as a number in front of the text, as in "2 after", so one search can check
// both. The session's own log lines arrive here as well as pushed events.
class ConsoleLog : public OnConsoleMessageCallback
{
public:
    ConsoleLog(std::vector<std::string>& log, std::mutex& mutex) : log(log), mutex(mutex) {}
    void invoke(const CoreI::String& text, const CoreI::Verbose& level, void*) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(std::to_string(static_cast<int>(level)) + " " + text.c_str());
    }

private:
    std::vector<std::string>& log;
    std::mutex& mutex;
};

// The copy is complete before the lock is released, so callers can inspect it while listeners go
// on appending to the original.
std::vector<std::string> copyOf(const std::vector<std::string>& log, std::mutex& mutex)
{
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

// Counts matching lines, not matches: a line that holds the part twice adds one.
int countContaining(const std::vector<std::string>& lines, const std::string& part)
{
    int count = 0;
    for (const std::string& line : lines)
        count += line.find(part) != std::string::npos;
    return count;
}

// One row per event kind: the name used for the server's counts, the message to push and the text
// expected from the recorder.
struct KindCase
{
    const char* kind;
    // A factory rather than a message, so that the shared table holds no message objects and each
    // use builds a fresh one.
    std::function<std::unique_ptr<google::protobuf::Message>()> message;
    const char* expected; // as EventRecorder writes it
};

// Hides the concrete message type behind the protobuf base, so that all kinds fit in one table.
// `Message` must be named by the caller, because it cannot be deduced from a lambda passed as
// `std::function`. The filler is captured by copy and runs at each call of the result.
template <typename Message>
std::function<std::unique_ptr<google::protobuf::Message>()> make(std::function<void(Message&)> fill)
{
    return [fill] {
        auto message = std::make_unique<Message>();
        fill(*message);
        return std::unique_ptr<google::protobuf::Message>(std::move(message));
    };
}

// For the kinds whose event carries no values; what matters there is only that the right callback
// fires.
std::function<std::unique_ptr<google::protobuf::Message>()> empty()
{
    return make<wire::Empty>([](wire::Empty&) {});
}

const std::vector<KindCase>& kindCases()
{
    static const std::vector<KindCase> cases = {
        {"AfterEntityPropertyChanged", make<wire::AfterEntityPropertyChangedEvent>([](auto& m) {
             // Above 2147483647, the largest signed 32-bit value: an id that passed through a
             // signed int on the way would come out as -294967296.
             m.set_entity(4000000000u);
             m.set_property("Name");
             // Negative on purpose, to show that the sign survives the relay.
             m.set_entitytype(-3);
         }),
         "AfterEntityPropertyChanged(4000000000, Name, -3)"},
        {"AfterModulePropertyChanged", make<wire::AfterModulePropertyChangedEvent>([](auto& m) {
             m.set_module("Scene");
             m.set_property("Unit");
         }),
         "AfterModulePropertyChanged(Scene, Unit)"},
        {"AfterUndoRedo", empty(), "AfterUndoRedo()"},
        {"AtExit", empty(), "AtExit()"},
        {"BeforeEntityPropertyChanged", make<wire::BeforeEntityPropertyChangedEvent>([](auto& m) {
             m.set_entity(7);
             m.set_property("Size");
         }),
         "BeforeEntityPropertyChanged(7, Size)"},
        {"BeforeModulePropertyChanged", make<wire::BeforeModulePropertyChangedEvent>([](auto& m) {
             m.set_module("Core");
             m.set_property("Mode");
         }),
         "BeforeModulePropertyChanged(Core, Mode)"},
        {"BeforeSessionReset", empty(), "BeforeSessionReset()"},
        {"BeforeUndoRedo", empty(), "BeforeUndoRedo()"},
        {"CurrentFileChanged", empty(), "CurrentFileChanged()"},
        {"EnteringUnsafeMode", empty(), "EnteringUnsafeMode()"},
        {"LeavingUnsafeMode", empty(), "LeavingUnsafeMode()"},
        {"OnConsoleMessage", make<wire::OnConsoleMessageEvent>([](auto& m) {
             m.set_text("remote line");
             // The wire enumerator has to arrive as the interface's level, which the expected text
             // shows as the number 5.
             m.set_verboselevel(wire::VERBOSE_SCRIPT);
         }),
         "OnConsoleMessage(remote line, 5)"},
        {"OnSessionReset", empty(), "OnSessionReset()"},
        {"ProgressChanged", make<wire::ProgressChangedEvent>([](auto& m) { m.set_progress(-1); }),
         "ProgressChanged(-1)"},
        {"ProgressStepFinished", empty(), "ProgressStepFinished()"},
        {"ProgressStepStart", make<wire::ProgressStepStartEvent>([](auto& m) { m.set_stepname("Load"); }),
         "ProgressStepStart(Load)"},
        {"DebugEvent", make<wire::DebugEventEvent>([](auto& m) { m.set_event_type(12); }), "DebugEvent(12)"},
        {"AfterCustomPropertyAdded", make<wire::AfterCustomPropertyAddedEvent>([](auto& m) {
             m.set_entity(9);
             m.set_property("Extra");
             m.set_entitytype(2);
         }),
         "AfterCustomPropertyAdded(9, Extra, 2)"},
        {"UndoRedoStackChanged", empty(), "UndoRedoStackChanged()"},
    };
    return cases;
}

// Every kind reaches the session's callbacks on a listener thread with the event's values; removing
// the callbacks unsubscribes each kind once and ends every listener.
TEST(RemoteEventStreamsTest, EveryKindIsRelayedOnAListenerThread)
{
    StreamServer server;
    // A row dropped from the table would otherwise go unnoticed, as the loops below check only
    // what the table lists.
    ASSERT_EQ(kindCases().size(), 19u);
    runInFreshSession([&] {
        server.connectCurrentSession();
        int marker = 0;
        {
            // The recorder's registrations open the streams, and leaving this scope removes them;
            // the totals after the block depend on that.
            EventRecorder recorder(&marker);
            for (const KindCase& c : kindCases()) {
                SCOPED_TRACE(c.kind);
                // An event pushed before its stream is open would have no reader, so each kind
                // waits for its own stream.
                ASSERT_TRUE(Testing::eventually([&] { return server.service.open(c.kind) == 1; }));
                EXPECT_EQ(server.service.push(c.kind, *c.message()), 1);
                ASSERT_TRUE(Testing::eventually([&] { return !recorder.events().empty(); }));
                const std::vector<Testing::RecordedEvent> events = recorder.events();
                // Exactly one: a message that also fired another kind's callback would show up as
                // a second event.
                ASSERT_EQ(events.size(), 1u);
                EXPECT_EQ(events[0].text(), c.expected);
                EXPECT_EQ(events[0].userData, &marker);
                EXPECT_NE(events[0].thread, std::this_thread::get_id());
                // Emptied for the next kind, whose wait for a first event would otherwise be
                // satisfied by this one.
                recorder.clear();
            }
        }
        for (const KindCase& c : kindCases()) {
            // `opened` counts openings over the whole run, so 1 also shows that no stream was
            // reopened along the way.
            EXPECT_EQ(server.service.opened(c.kind), 1) << c.kind;
            EXPECT_EQ(server.service.unsubscribed(c.kind), 1) << c.kind;
        }
    });
    expectNoListenerLeft();
}

// Events of one stream arrive in stream order, each to every callback in id order; only the last
// removal unsubscribes, and it cancels the stream even when the server would keep it open; a new
// registration gets a new stream and none of the old stream's events.
TEST(RemoteEventStreamsTest, LastRemovalUnsubscribesAndCancelsAndReAddStartsAfresh)
{
    StreamServer server(/*endStreamsOnUnsubscribe=*/false);
    runInFreshSession([&] {
        server.connectCurrentSession();
        std::mutex mutex;
        std::vector<std::string> log;
        CoreEventManager& manager = *CoreEventManager::get();
        // Writable arrays, because user data is passed as a plain `void*`, to which a string
        // literal does not convert.
        char a[] = "a", b[] = "b", c[] = "c";
        const unsigned first = manager.addProgressChangedCallback(std::make_unique<ProgressLog>(log, mutex), a);
        const unsigned second = manager.addProgressChangedCallback(std::make_unique<ProgressLog>(log, mutex), b);
        ASSERT_TRUE(Testing::eventually([&] { return server.service.open("ProgressChanged") == 1; }));
        // The second registration joined the stream of the first.
        EXPECT_EQ(server.service.opened("ProgressChanged"), 1);
        for (int progress : {1, 2, 3}) {
            wire::ProgressChangedEvent event;
            event.set_progress(progress);
            server.service.push("ProgressChanged", event);
        }
        // Three events for two callbacks make six entries.
        ASSERT_TRUE(Testing::eventually([&] { return copyOf(log, mutex).size() == 6; }));
        EXPECT_EQ(copyOf(log, mutex), (std::vector<std::string>{"a1", "b1", "a2", "b2", "a3", "b3"}));

        manager.removeProgressChangedCallback(first);
        // `second` is still registered, so the stream must stay subscribed.
        EXPECT_EQ(server.service.unsubscribed("ProgressChanged"), 0);
        manager.removeProgressChangedCallback(second);
        // Checked without waiting: the unsubscribe call has to be finished when the removal
        // returns.
        EXPECT_EQ(server.service.unsubscribed("ProgressChanged"), 1);
        // The server left the stream open: only the client's cancel ends it.
        ASSERT_TRUE(Testing::eventually([&] { return server.service.open("ProgressChanged") == 0; }));
        // The old listener must be gone before the new registration, or it could still be there to
        // fire the new callback.
        expectNoListenerLeft();

        const unsigned third = manager.addProgressChangedCallback(std::make_unique<ProgressLog>(log, mutex), c);
        ASSERT_TRUE(Testing::eventually([&] { return server.service.open("ProgressChanged") == 1; }));
        EXPECT_EQ(server.service.opened("ProgressChanged"), 2);
        wire::ProgressChangedEvent event;
        event.set_progress(4);
        // One stream reached: the cancelled one no longer takes events.
        EXPECT_EQ(server.service.push("ProgressChanged", event), 1);
        // One more entry, not three: the first two callbacks are gone, so only "c4" joins the six
        // from before.
        ASSERT_TRUE(Testing::eventually([&] { return copyOf(log, mutex).size() == 7; }));
        EXPECT_EQ(copyOf(log, mutex).back(), "c4");
        manager.removeProgressChangedCallback(third);
        EXPECT_EQ(server.service.unsubscribed("ProgressChanged"), 2);
    });
    expectNoListenerLeft();
}

// A callback's exception and a console level out of range are logged at ERR with the kind (the log
// line reaches the session's own console callbacks) and the listener reads on.
TEST(RemoteEventStreamsTest, FailedEventIsLoggedAndReadingGoesOn)
{
    StreamServer server;
    runInFreshSession([&] {
        server.connectCurrentSession();
        std::mutex mutex;
        std::vector<std::string> progress;
        std::vector<std::string> console;
        CoreEventManager& manager = *CoreEventManager::get();
        char p[] = "p";
        // Throws on value 1, so the arrival of value 2 proves that the listener survived the
        // exception.
        const unsigned progressId =
            manager.addProgressChangedCallback(std::make_unique<ProgressLog>(progress, mutex, 1), p);
        const unsigned consoleId = manager.addOnConsoleMessageCallback(std::make_unique<ConsoleLog>(console, mutex), nullptr);
        ASSERT_TRUE(Testing::eventually([&] {
            return server.service.open("ProgressChanged") == 1 && server.service.open("OnConsoleMessage") == 1;
        }));

        for (int value : {1, 2}) {
            wire::ProgressChangedEvent event;
            event.set_progress(value);
            server.service.push("ProgressChanged", event);
        }
        // Event 2 is read only after event 1 has failed and been reported, so from here on the
        // report of that failure is expected in the console log.
        ASSERT_TRUE(Testing::eventually([&] { return copyOf(progress, mutex).size() == 2; }));
        EXPECT_EQ(copyOf(progress, mutex), (std::vector<std::string>{"p1", "p2"}));

        wire::OnConsoleMessageEvent bad;
        bad.set_text("bad level");
        // Cast from a number, since the test needs a level that the conversion to the interface's
        // `Verbose` refuses.
        bad.set_verboselevel(static_cast<wire::Verbose>(7));
        server.service.push("OnConsoleMessage", bad);
        wire::OnConsoleMessageEvent good;
        good.set_text("after");
        good.set_verboselevel(wire::VERBOSE_INFO);
        server.service.push("OnConsoleMessage", good);
        // Both messages travel on one stream in order, so once "2 after" is there the bad one has
        // been dealt with, and the checks below need no further wait.
        ASSERT_TRUE(Testing::eventually([&] { return countContaining(copyOf(console, mutex), "2 after") == 1; }));

        const std::vector<std::string> lines = copyOf(console, mutex);
        EXPECT_EQ(countContaining(lines, "bad level"), 0);
        EXPECT_EQ(countContaining(lines, "the ProgressChanged event could not be relayed: callback refuses"), 1);
        EXPECT_EQ(countContaining(lines, "the OnConsoleMessage event could not be relayed: invalid Verbose value"), 1);
        for (const std::string& line : lines) {
            if (line.find("could not be relayed") != std::string::npos) {
                // The line starts with the level written by `ConsoleLog`; 0 is the error level.
                EXPECT_EQ(line.substr(0, 2), "0 ") << line;
            }
        }

        manager.removeProgressChangedCallback(progressId);
        manager.removeOnConsoleMessageCallback(consoleId);
    });
    expectNoListenerLeft();
}

// A server that dies ends every stream: each end is logged once, nothing reopens, and the removals
// then fail with the transport's message after dropping the registrations.
TEST(RemoteEventStreamsTest, KilledServerEndsEachStreamOnce)
{
    StreamServer server;
    runInFreshSession([&] {
        server.connectCurrentSession();
        std::mutex mutex;
        std::vector<std::string> log;
        std::vector<std::string> console;
        CoreEventManager& manager = *CoreEventManager::get();
        char p[] = "p";
        const unsigned progressId = manager.addProgressChangedCallback(std::make_unique<ProgressLog>(log, mutex), p);
        const unsigned exitId = manager.addAtExitCallback(
            std::make_unique<CPPAtExitCallback>([](void*) {}), nullptr);
        const unsigned consoleId = manager.addOnConsoleMessageCallback(std::make_unique<ConsoleLog>(console, mutex), nullptr);
        ASSERT_TRUE(Testing::eventually([&] {
            return server.service.open("ProgressChanged") == 1 && server.service.open("AtExit") == 1 &&
                   server.service.open("OnConsoleMessage") == 1;
        }));

        server.kill();
        // Waiting for the listeners to end also makes the log complete: each reports the end of
        // its stream before it is gone.
        expectNoListenerLeft();
        const std::vector<std::string> lines = copyOf(console, mutex);
        // The log lines reach the console callback in process, whichever stream ended.
        EXPECT_EQ(countContaining(lines, "the ProgressChanged event stream ended"), 1);
        EXPECT_EQ(countContaining(lines, "the AtExit event stream ended"), 1);
        EXPECT_EQ(countContaining(lines, "the OnConsoleMessage event stream ended"), 1);
        // Still the first opening, although the registration is alive: a lost stream is not
        // retried.
        EXPECT_EQ(server.service.opened("ProgressChanged"), 1);

        // Each removal is tried separately, because the exception from one would otherwise skip
        // the rest.
        for (const std::function<void()>& remove : std::vector<std::function<void()>>{
                 [&] { manager.removeProgressChangedCallback(progressId); },
                 [&] { manager.removeAtExitCallback(exitId); },
                 [&] { manager.removeOnConsoleMessageCallback(consoleId); }}) {
            try {
                remove();
                ADD_FAILURE() << "the unsubscribe call reached a dead server";
            } catch (const Exception& error) {
                // `rfind` from position 0 tests the start of the message only; the transport's own
                // wording after the prefix is left open.
                EXPECT_EQ(error.getMessage().rfind("Error : ", 0), 0u) << error.getMessage();
            }
        }
    });
    expectNoListenerLeft();
}

// Fails the opening of streams at one step, as a failed allocation would, while it lives.
class OpenFault
{
public:
    explicit OpenFault(RemoteEventStreams::OpenStep step)
    {
        // The step is stored before the hook is installed, so the hook cannot act on a stale step
        // from an earlier fault.
        failing.store(step);
        // The lambda captures nothing, so it gets the step from the static member. Steps other
        // than the chosen one pass through untouched.
        RemoteEventStreams::OpenFaultSeam::install([](RemoteEventStreams::OpenStep at) {
            if (at == failing.load())
                throw std::bad_alloc();
        });
    }
    // A copy would remove the shared hook when it ended, while the original was still meant to be
    // failing openings.
    OpenFault(const OpenFault&) = delete;
    OpenFault& operator=(const OpenFault&) = delete;
    ~OpenFault() { RemoteEventStreams::OpenFaultSeam::install(nullptr); }

private:
    // Shared by all instances, so only one fault can be active at a time. It is atomic because the
    // hook runs on whichever thread opens the stream, and its initial value is overwritten before
    // any hook reads it.
    static inline std::atomic<RemoteEventStreams::OpenStep> failing{RemoteEventStreams::OpenStep::Store};
};

// An opening that fails at any step fails the add and leaves no stream open and no listener reading,
// even on a server that keeps streams open until the client cancels; the next add opens a stream that
// relays and is closed as usual.
TEST(RemoteEventStreamsTest, AFailedOpeningLeavesNothingOpen)
{
    // On this server a call leaked by a failed opening would stay open and show in the counts,
    // instead of being ended by an unsubscribe.
    StreamServer server(/*endStreamsOnUnsubscribe=*/false);
    runInFreshSession([&] {
        server.connectCurrentSession();
        std::mutex mutex;
        std::vector<std::string> log;
        CoreEventManager& manager = *CoreEventManager::get();
        char p[] = "p";
        const struct
        {
            const char* name;
            RemoteEventStreams::OpenStep step;
        } cases[] = {
            {"storing the control", RemoteEventStreams::OpenStep::Store},
            {"opening the call", RemoteEventStreams::OpenStep::Open},
            {"starting the listener", RemoteEventStreams::OpenStep::Start},
        };
        // Runs on across the cases, as the log does: failed adds record nothing, so the second
        // case pushes 2 and expects two entries ending in "p2".
        int progress = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            {
                // The fault lives only in this block, so the add further down opens its stream
                // normally.
                OpenFault fault(c.step);
                EXPECT_THROW(manager.addProgressChangedCallback(std::make_unique<ProgressLog>(log, mutex), p),
                             std::bad_alloc);
            }
            // The listener of a failed opening is gone when the add returns.
            ASSERT_EQ(RemoteEventStreams::listenersAlive(), 0);
            // A call opened before the failure may reach the server only now, and end there on the
            // client's cancel: counted as open before that, it would take the next stream's event.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Fatal, because a stream left over from the failed add would also receive the event
            // pushed below and falsify its count.
            ASSERT_TRUE(Testing::eventually([&] { return server.service.open("ProgressChanged") == 0; }));

            const unsigned id = manager.addProgressChangedCallback(std::make_unique<ProgressLog>(log, mutex), p);
            ASSERT_TRUE(Testing::eventually([&] { return server.service.open("ProgressChanged") == 1; }));
            wire::ProgressChangedEvent event;
            event.set_progress(++progress);
            // Exactly one receiver: the stream of the new registration.
            EXPECT_EQ(server.service.push("ProgressChanged", event), 1);
            ASSERT_TRUE(Testing::eventually([&] { return copyOf(log, mutex).size() == std::size_t(progress); }));
            EXPECT_EQ(copyOf(log, mutex).back(), "p" + std::to_string(progress));
            manager.removeProgressChangedCallback(id);
            // Only the client's cancel ends the stream on this server.
            ASSERT_TRUE(Testing::eventually([&] { return server.service.open("ProgressChanged") == 0; }));
            expectNoListenerLeft();
        }
    });
    expectNoListenerLeft();
}

// What a console callback has heard. The two vectors grow together under the mutex, so the same
// index gives a line and the thread that delivered it.
struct ConsoleLines
{
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::thread::id> threads;
};

// A plain function, as the interface is given a function pointer here; the log reaches it through
// the user data, which must therefore stay alive until the removal.
void recordConsoleLine(void* userData, const CoreI::String& text, const CoreI::Verbose& level)
{
    auto& log = *static_cast<ConsoleLines*>(userData);
    std::lock_guard<std::mutex> lock(log.mutex);
    log.lines.push_back(std::to_string(static_cast<int>(level)) + " " + text.c_str());
    log.threads.push_back(std::this_thread::get_id());
}

// The whole road through the interface: a host's console callback on a remote session receives what
// the served session prints for a forwarded call, on a listener thread, and its removal unsubscribes.
TEST(RemoteEventStreamsTest, ServedSessionEventsReachTheHostsCallback)
{
    // Runs on a thread of its own, so that the sessions created here do not replace the one bound
    // to the test's main thread.
    std::thread([] {
        CoreI::CoreInterface served = CoreI::createCoreInterface();
        // Combines the served session's calls with the event streams, so the forwarded `log` call
        // and the stream that reports its output use the same server.
        auto service = std::make_unique<EventStreamService<Testing::CoreTestService>>(served);
        // Taken before the move: the server takes over the pointer, but the object stays where it
        // is and its counts remain readable.
        auto& streams = *service;
        Testing::RemoteTestServer server(std::move(service));
        // Created after the served session and thereby the current one, which makes the core on
        // the next line the client's.
        CoreI::CoreInterface client = CoreI::createCoreInterface();
        RemoteConnectionSeam::install(*HalvoCore::get(), std::make_shared<RemoteConnection>(server.channel()));

        ConsoleLines log;
        const unsigned id = client.addOnConsoleMessageCallback(&recordConsoleLine, &log);
        // Printing any earlier could lose the line, as no stream would be there to carry it.
        ASSERT_TRUE(Testing::eventually([&] { return streams.open("OnConsoleMessage") == 1; }));
        client.log("printed over there", CoreI::Verbose::INFO);
        ASSERT_TRUE(Testing::eventually([&] {
            std::lock_guard<std::mutex> lock(log.mutex);
            return countContaining(log.lines, "printed over there") == 1;
        }));
        {
            // The lock ends with this block, before the removal: a callback under way needs the
            // same mutex, and a removal that waits for it while holding the lock would never
            // return.
            std::lock_guard<std::mutex> lock(log.mutex);
            // `INFO` is level 2, so the level has crossed both the forwarded call and the event
            // unchanged.
            EXPECT_EQ(log.lines.back().substr(0, 2), "2 ") << log.lines.back();
            EXPECT_NE(log.threads.back(), std::this_thread::get_id());
        }
        // The removal hands the user data back, which tells the host that it may dispose of it.
        EXPECT_EQ(client.removeOnConsoleMessageCallback(id), &log);
        EXPECT_EQ(streams.unsubscribed("OnConsoleMessage"), 1);
        // Checked while the server still runs, so it is the removal that ended the listener and
        // not the shutdown.
        expectNoListenerLeft();
        server.shutdown();
        RemoteConnectionSeam::install(*HalvoCore::get(), nullptr);
    }).join();
}

} // namespace
} // namespace Halvo::Core
