#pragma once

// The event streams of the test server: each subscribe rpc keeps its stream open and writes what
// push() hands it, until the kind is unsubscribed, the client cancels, or the service stops. Per kind
// it counts the streams opened and the unsubscribe calls. The base is the service that serves the
// unary calls (one service object per service name): EventStreamService<CoreTestService> serves
// everything, EventStreamService<> the streams alone. Over a CoreTestService each stream also
// registers a callback of its kind on the served session and writes the events that it receives.

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "HalvoCore/interface/Core.grpc.pb.h"
#include "HalvoCore/interface/Events.h"
#include "remote/WireConversions.h"

namespace Halvo::Testing {

template <typename Base = GRPC::Core::CoreInterface::Service>
class EventStreamService : public Base
{
public:
    using Base::Base;

    // Ends every open stream: call before the server shuts down, which waits for the handlers.
    void stopStreams()
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
        changed.notify_all();
    }

    // Writes the message on every open stream of the kind ("ProgressChanged"); returns how many.
    int push(const std::string& kind, const google::protobuf::Message& message)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int count = 0;
        for (const auto& stream : streams[kind]) {
            if (!stream->ended) {
                stream->queue.push_back(message.SerializeAsString());
                ++count;
            }
        }
        changed.notify_all();
        return count;
    }

    // When false, an unsubscribe call is counted but leaves the streams open: only the client's cancel
    // ends them then. Set before the streams are used.
    bool endStreamsOnUnsubscribe = true;

    // Streams of the kind opened so far, and those still open on the server.
    int opened(const std::string& kind) const { return counted(openedCounts, kind); }
    int open(const std::string& kind) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = streams.find(kind);
        return found == streams.end() ? 0 : static_cast<int>(found->second.size());
    }
    // Unsubscribe calls of the kind received so far.
    int unsubscribed(const std::string& kind) const { return counted(unsubscribeCounts, kind); }

#define HVO_STREAM_MESSAGE_0(Kind) GRPC::Core::Empty
#define HVO_STREAM_MESSAGE_1(Kind) GRPC::Core::Kind##Event
#define HVO_STREAM_MESSAGE_2(Kind) GRPC::Core::Kind##Event
#define HVO_STREAM_MESSAGE_3(Kind) GRPC::Core::Kind##Event
// The generated setters: set_ and the field name in lower case.
#define HVO_STREAM_FIELD_entity entity
#define HVO_STREAM_FIELD_property property
#define HVO_STREAM_FIELD_entityType entitytype
#define HVO_STREAM_FIELD_module module
#define HVO_STREAM_FIELD_text text
#define HVO_STREAM_FIELD_verboseLevel verboselevel
#define HVO_STREAM_FIELD_progress progress
#define HVO_STREAM_FIELD_stepName stepname
#define HVO_STREAM_FIELD_event_type event_type
#define HVO_STREAM_PASTE(a, b) a##b
#define HVO_STREAM_SETTER(field) HVO_STREAM_PASTE(set_, field)
#define HVO_STREAM_SET(Type, name) message.HVO_STREAM_SETTER(HVO_STREAM_FIELD_##name)(wireOf(name));
#define HVO_EVENT(Kind, count, arguments)                                                              \
    static void forward##Kind(void* token HVO_EVENT_EACH(HVO_EVENT_COMMA_PARAMETER, count, arguments)) \
    {                                                                                                  \
        HVO_STREAM_MESSAGE_##count(Kind) message;                                                      \
        HVO_EVENT_EACH(HVO_STREAM_SET, count, arguments)                                               \
        static_cast<Token*>(token)->service->enqueue(*static_cast<Token*>(token), message);            \
    }                                                                                                  \
    grpc::Status add##Kind##Callback(grpc::ServerContext* context, const GRPC::Core::Empty*,           \
                                     grpc::ServerWriter<HVO_STREAM_MESSAGE_##count(Kind)>* writer) override \
    {                                                                                                  \
        return serve<HVO_STREAM_MESSAGE_##count(Kind)>(                                                \
            #Kind, *context, *writer,                                                                  \
            [this](Token* token) {                                                                     \
                if constexpr (kServes)                                                                 \
                    return this->served.add##Kind##Callback(&forward##Kind, token);                   \
                else                                                                                   \
                    return static_cast<void>(token), 0u;                                               \
            },                                                                                         \
            [this](unsigned id) {                                                                      \
                if constexpr (kServes)                                                                 \
                    this->served.remove##Kind##Callback(id);                                           \
                else                                                                                   \
                    (void)id;                                                                          \
            });                                                                                        \
    }                                                                                                  \
    grpc::Status remove##Kind##Callback(grpc::ServerContext*, const GRPC::Core::Empty*,                \
                                        GRPC::Core::Empty*) override                                   \
    {                                                                                                  \
        unsubscribe(#Kind);                                                                            \
        return grpc::Status::OK;                                                                       \
    }
#include "HalvoCore/interface/Events.def"
#undef HVO_STREAM_MESSAGE_0
#undef HVO_STREAM_MESSAGE_1
#undef HVO_STREAM_MESSAGE_2
#undef HVO_STREAM_MESSAGE_3
#undef HVO_STREAM_SET

private:
    static constexpr bool kServes = !std::is_same_v<Base, GRPC::Core::CoreInterface::Service>;

    struct Stream
    {
        std::deque<std::string> queue;
        bool ended = false;
    };
    // What a served callback holds: it may still fire once after its stream ended, so it reaches the
    // stream through a weak pointer, and the token lives as long as the service.
    struct Token
    {
        EventStreamService* service;
        std::weak_ptr<Stream> stream;
    };

    static std::string wireOf(const CoreI::String& text) { return text.c_str(); }
    static GRPC::Core::Verbose wireOf(const CoreI::Verbose& level) { return Core::Wire::toVerbose(level); }
    static unsigned wireOf(const unsigned& value) { return value; }
    static int wireOf(const int& value) { return value; }

    void enqueue(Token& token, const google::protobuf::Message& message)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::shared_ptr<Stream> stream = token.stream.lock();
        if (stream && !stream->ended) {
            stream->queue.push_back(message.SerializeAsString());
            changed.notify_all();
        }
    }

    template <typename Message, typename Register, typename Unregister>
    grpc::Status serve(const std::string& kind, grpc::ServerContext& context, grpc::ServerWriter<Message>& writer,
                       Register registerCallback, Unregister unregisterCallback)
    {
        auto stream = std::make_shared<Stream>();
        Token* token = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            tokens.push_back(std::make_unique<Token>(Token{this, stream}));
            token = tokens.back().get();
        }
        const unsigned id = registerCallback(token);
        std::unique_lock<std::mutex> lock(mutex);
        streams[kind].push_back(stream);
        ++openedCounts[kind];
        changed.notify_all();
        for (;;) {
            // A client's cancel shows only in the context: look at it now and then.
            changed.wait_for(lock, std::chrono::milliseconds(20),
                             [&] { return stopped || stream->ended || !stream->queue.empty(); });
            if (stopped || stream->ended || context.IsCancelled())
                break;
            while (!stream->queue.empty()) {
                Message message;
                message.ParseFromString(stream->queue.front());
                stream->queue.pop_front();
                lock.unlock();
                const bool written = writer.Write(message);
                lock.lock();
                if (!written)
                    stream->ended = true;
            }
        }
        auto& list = streams[kind];
        for (auto at = list.begin(); at != list.end(); ++at) {
            if (*at == stream) {
                list.erase(at);
                break;
            }
        }
        changed.notify_all();
        lock.unlock();
        unregisterCallback(id);
        return grpc::Status::OK;
    }

    void unsubscribe(const std::string& kind)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++unsubscribeCounts[kind];
        if (endStreamsOnUnsubscribe)
            for (const auto& stream : streams[kind])
                stream->ended = true;
        changed.notify_all();
    }

    int counted(const std::map<std::string, int>& counts, const std::string& kind) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = counts.find(kind);
        return found == counts.end() ? 0 : found->second;
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    std::map<std::string, std::vector<std::shared_ptr<Stream>>> streams;
    std::map<std::string, int> openedCounts;
    std::map<std::string, int> unsubscribeCounts;
    std::vector<std::unique_ptr<Token>> tokens;
};

} // namespace Halvo::Testing
