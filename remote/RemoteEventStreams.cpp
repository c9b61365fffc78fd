#include "remote/RemoteEventStreams.h"

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "HalvoCore/interface/Core.grpc.pb.h"
#include "HalvoCore/interface/Events.h"
#include "HalvoCore/interface/Exception.h"
#include "common/Exception.h"
#include "common/Log.h"
#include "common/Session.h"
#include "common/thread/Thread.h"
#include "core/events/CoreEventManager.h"
#include "core/events/EventStreamHooks.h"
#include "remote/RemoteCall.h"
#include "remote/RemoteStub.h"
#include "remote/WireConversions.h"

namespace Halvo::Core {

namespace {

namespace wire = ::Halvo::GRPC::Core;

std::atomic<int> alive{0};

std::atomic<void (*)(RemoteEventStreams::OpenStep)> openFault{nullptr};

void beforeStep(RemoteEventStreams::OpenStep step)
{
    if (auto* const fault = openFault.load(std::memory_order_acquire))
        fault(step);
}

// An event's wire field as the value the callbacks receive: texts whole, the level mapped.
template <typename Value, typename Field>
Value relayValue(const Field& field)
{
    if constexpr (std::is_same_v<Value, CoreI::String>)
        return CoreI::String(field);
    else if constexpr (std::is_same_v<Value, CoreI::Verbose>)
        return Wire::fromVerbose(static_cast<std::int32_t>(field));
    else
        return static_cast<Value>(field);
}

// The text of the exception being handled; called inside a catch block.
std::string currentExceptionText()
{
    try {
        throw;
    } catch (const Exception& error) {
        return error.getMessage();
    } catch (const CoreI::Exception& error) {
        return error.message.c_str();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

// The log reaches the session's local OnConsoleMessage callbacks, which may throw too: nothing of it
// may leave the listener thread.
void logRelayError(const char* kind, const char* what, const std::string& detail)
{
    try {
        Common::logError("the %s event %s: %s\n", kind, what, detail.c_str());
    } catch (...) {
    }
}

// What the closing side and the listener share of a stream: the closing side cancels it, the
// listener says when its context is gone. The mutex is held for a few instructions only.
struct StreamControl
{
    std::mutex mutex;
    grpc::ClientContext* context = nullptr;
    bool cancelled = false;
    bool ended = false;

    // From before the unsubscribe call: the server may end the stream as it answers, which is no
    // failure, and nothing of the stream may fire any more.
    void beginClosing()
    {
        std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
    }
    void cancel()
    {
        std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
        if (context && !ended)
            context->TryCancel();
    }
    bool isCancelled()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return cancelled;
    }
    // Returns whether the stream was cancelled by the closing side.
    bool markEnded()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        context = nullptr;
        return cancelled;
    }
};

// The open streams per session and kind. Never destroyed: listeners may outlive static destruction.
struct Registry
{
    std::mutex mutex;
    std::map<std::pair<const void*, int>, std::shared_ptr<StreamControl>> streams;

    static Registry& get()
    {
        static Registry* const registry = new Registry();
        return *registry;
    }
    void put(const void* session, int kind, std::shared_ptr<StreamControl> control)
    {
        std::lock_guard<std::mutex> lock(mutex);
        beforeStep(RemoteEventStreams::OpenStep::Store);
        streams[{session, kind}] = std::move(control);
    }
    // Drops the entry when it is still that control's.
    void forget(const void* session, int kind, const std::shared_ptr<StreamControl>& control) noexcept
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = streams.find({session, kind});
        if (found != streams.end() && found->second == control)
            streams.erase(found);
    }
    std::shared_ptr<StreamControl> take(const void* session, int kind)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = streams.find({session, kind});
        if (found == streams.end())
            return nullptr;
        std::shared_ptr<StreamControl> control = std::move(found->second);
        streams.erase(found);
        return control;
    }
};

// The thread that reads one stream. Once started it owns itself and is destroyed by its own body
// after the stream ended, so nobody ever waits for it.
class StreamListener : public Common::Thread
{
public:
    StreamListener(const char* kind, std::shared_ptr<RemoteStub> stub, std::shared_ptr<StreamControl> control)
        : Thread(""), kind(kind), session(Common::SessionManager::currentSession()), stub(std::move(stub)),
          control(std::move(control))
    {
        this->control->context = &context;
        alive.fetch_add(1, std::memory_order_acq_rel);
    }
    ~StreamListener() override
    {
        alive.fetch_sub(1, std::memory_order_acq_rel);
    }

    // For a listener that could not be started: ends the stream, when it was opened, so the call is
    // released.
    void abandon()
    {
        context.TryCancel();
        if (isOpen())
            finish();
        control->markEnded();
    }

protected:
    void run() override
    {
        std::unique_ptr<StreamListener> self(this);
        Common::bindSession(session);
        while (read()) {
            if (control->isCancelled())
                continue; // the cancel makes the next read fail
            try {
                fire();
            } catch (...) {
                logRelayError(kind, "could not be relayed", currentExceptionText());
            }
        }
        const grpc::Status status = finish();
        if (!control->markEnded())
            logRelayError(kind, "stream ended",
                          std::to_string(status.error_code()) + " " + status.error_message());
    }

    virtual bool isOpen() const = 0;
    virtual bool read() = 0;
    virtual grpc::Status finish() = 0;
    virtual void fire() = 0;

    const char* const kind;
    Common::Session* const session;
    std::shared_ptr<RemoteStub> stub;
    std::shared_ptr<StreamControl> control;
    grpc::ClientContext context;
};

#define HVO_RELAY_MESSAGE_0(Kind) wire::Empty
#define HVO_RELAY_MESSAGE_1(Kind) wire::Kind##Event
#define HVO_RELAY_MESSAGE_2(Kind) wire::Kind##Event
#define HVO_RELAY_MESSAGE_3(Kind) wire::Kind##Event
// The generated accessors are the field names in lower case.
#define HVO_WIRE_entity entity
#define HVO_WIRE_property property
#define HVO_WIRE_entityType entitytype
#define HVO_WIRE_module module
#define HVO_WIRE_text text
#define HVO_WIRE_verboseLevel verboselevel
#define HVO_WIRE_progress progress
#define HVO_WIRE_stepName stepname
#define HVO_WIRE_event_type event_type
#define HVO_RELAY_VALUE(Type, name) relayValue<Type>(message.HVO_WIRE_##name())

#define HVO_EVENT(Kind, count, arguments)                                                           \
    class Kind##Listener final : public StreamListener                                             \
    {                                                                                               \
    public:                                                                                         \
        using Message = HVO_RELAY_MESSAGE_##count(Kind);                                           \
        using StreamListener::StreamListener;                                                       \
        void open(const wire::Empty& request) { reader = stub->service.add##Kind##Callback(&context, request); } \
                                                                                                    \
    private:                                                                                        \
        bool isOpen() const override { return reader != nullptr; }                                \
        bool read() override { return reader->Read(&message); }                                    \
        grpc::Status finish() override { return reader->Finish(); }                                \
        void fire() override                                                                        \
        {                                                                                           \
            CoreEventManager::get()->emit##Kind(HVO_EVENT_LIST(HVO_RELAY_VALUE, count, arguments)); \
        }                                                                                           \
        std::unique_ptr<grpc::ClientReader<Message>> reader;                                        \
        Message message;                                                                            \
    };
#include "HalvoCore/interface/Events.def"

enum KindIndex
{
#define HVO_EVENT(Kind, count, arguments) index##Kind,
#include "HalvoCore/interface/Events.def"
};

// The control is stored before the stream opens: once the thread owns the listener nothing may fail,
// or the stream would stay open with nobody able to cancel it.
template <typename Listener>
void openStream(const char* kind, int index)
{
    std::shared_ptr<RemoteStub> stub = sessionStub();
    auto control = std::make_shared<StreamControl>();
    auto listener = std::make_unique<Listener>(kind, std::move(stub), control);
    const void* const session = Common::SessionManager::currentSession();
    Registry::get().put(session, index, control);
    try {
        beforeStep(RemoteEventStreams::OpenStep::Open);
        listener->open(wire::Empty());
        beforeStep(RemoteEventStreams::OpenStep::Start);
        listener->start();
    } catch (...) {
        listener->abandon();
        Registry::get().forget(session, index, control);
        throw;
    }
    listener.release(); // the thread owns it now
}

// Cancels the session's stream of the kind when the closing call is done, whatever its result.
class CancelOnExit
{
public:
    explicit CancelOnExit(std::shared_ptr<StreamControl> control) : control(std::move(control))
    {
        if (this->control)
            this->control->beginClosing();
    }
    ~CancelOnExit()
    {
        if (control)
            control->cancel();
    }

private:
    std::shared_ptr<StreamControl> control;
};

class Relays final : public EventStreamHooks
{
public:
#define HVO_EVENT(Kind, count, arguments)                                                           \
    void add##Kind##Callback() override { openStream<Kind##Listener>(#Kind, index##Kind); }        \
    void remove##Kind##Callback() override                                                          \
    {                                                                                               \
        CancelOnExit cancel(Registry::get().take(Common::SessionManager::currentSession(), index##Kind)); \
        const std::shared_ptr<RemoteStub> stub = sessionStub();                                     \
        grpc::ClientContext context;                                                                \
        wire::Empty response;                                                                       \
        checkRemoteStatus(stub->service.remove##Kind##Callback(&context, wire::Empty(), &response)); \
    }
#include "HalvoCore/interface/Events.def"
};

// Installed once for the process when the library is loaded; never removed.
const bool installed = [] {
    static Relays* const relays = new Relays();
    installEventStreamHooks(relays);
    return true;
}();

} // namespace

namespace RemoteEventStreams {

int listenersAlive()
{
    return alive.load(std::memory_order_acquire);
}

void OpenFaultSeam::install(void (*fault)(OpenStep))
{
    openFault.store(fault, std::memory_order_release);
}

} // namespace RemoteEventStreams

} // namespace Halvo::Core
