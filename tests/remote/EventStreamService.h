#pragma once

// The event streams of the test server: each subscribe rpc keeps its stream open and writes what
// push() hands it, until the kind is unsubscribed, the client cancels, or the service stops. Per kind
// it counts the streams opened and the unsubscribe calls. The base is the service that serves the
// unary calls (one service object per service name): EventStreamService<CoreTestService> serves
// everything, EventStreamService<> the streams alone.

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HalvoCore/interface/Core.grpc.pb.h"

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
#define HVO_EVENT(Kind, count, arguments)                                                              \
    grpc::Status add##Kind##Callback(grpc::ServerContext* context, const GRPC::Core::Empty*,           \
                                     grpc::ServerWriter<HVO_STREAM_MESSAGE_##count(Kind)>* writer) override \
    {                                                                                                  \
        return serve<HVO_STREAM_MESSAGE_##count(Kind)>(#Kind, *context, *writer);                     \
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

private:
    struct Stream
    {
        std::deque<std::string> queue;
        bool ended = false;
    };

    template <typename Message>
    grpc::Status serve(const std::string& kind, grpc::ServerContext& context, grpc::ServerWriter<Message>& writer)
    {
        auto stream = std::make_shared<Stream>();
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
};

} // namespace Halvo::Testing
