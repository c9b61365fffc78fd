#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HalvoCore/interface/Callbacks.h"
#include "HalvoCore/interface/Events.h"
#include "HalvoCore/interface/String.h"
#include "HalvoCore/interface/Verbose.h"
#include "common/Exception.h"
#include "core/events/CoreEventManager.h"

namespace Halvo::Testing {

// One call of a callback, as the callback saw it.
struct RecordedEvent
{
    std::string kind;
    // Each value as text: numbers in decimal, String values as their bytes, Verbose as its number.
    std::vector<std::string> values;
    void* userData = nullptr;
    std::thread::id thread;

    // "Kind(value, value)", or "Kind()" for a kind without values.
    std::string text() const
    {
        std::string result = kind + "(";
        for (std::size_t index = 0; index < values.size(); ++index)
            result += (index ? ", " : "") + values[index];
        return result + ")";
    }
};

inline std::string eventValueText(const unsigned& value)
{
    return std::to_string(value);
}
inline std::string eventValueText(const int& value)
{
    return std::to_string(value);
}
inline std::string eventValueText(const CoreI::String& value)
{
    return value.c_str();
}
inline std::string eventValueText(const CoreI::Verbose& value)
{
    return std::to_string(static_cast<std::int32_t>(value));
}

// Registers one callback of every event kind with the event manager of the calling thread's session
// and records each call, in order, with its values, user data and thread. Destroyed on a thread of
// the same session, it removes its registrations again.
class EventRecorder
{
public:
    explicit EventRecorder(void* userData = nullptr) : manager(Core::CoreEventManager::get())
    {
#define HVO_EVENT(Kind, count, arguments) \
    idOf##Kind = manager->add##Kind##Callback(std::make_unique<Recording##Kind>(*this), userData);
#include "HalvoCore/interface/Events.def"
    }
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;

    // Each kind on its own, so that one failure leaves no other registration behind. Reported on
    // the error stream: the session's log would call the recorder back while it goes.
    ~EventRecorder()
    {
#define HVO_EVENT(Kind, count, arguments)                                                           \
    try {                                                                                           \
        manager->remove##Kind##Callback(idOf##Kind);                                                \
    } catch (const Exception& error) {                                                              \
        std::fprintf(stderr, "removing the " #Kind " recorder: %s\n", error.getMessage().c_str()); \
    }
#include "HalvoCore/interface/Events.def"
    }

    std::vector<RecordedEvent> events() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }

    // The text of each event, in order.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> result;
        for (const RecordedEvent& event : events())
            result.push_back(event.text());
        return result;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        recorded.clear();
    }

private:
    void note(const char* kind, std::vector<std::string> values, void* userData)
    {
        std::lock_guard<std::mutex> lock(mutex);
        recorded.push_back(RecordedEvent{kind, std::move(values), userData, std::this_thread::get_id()});
    }

#define HVO_RECORDED_VALUE(Type, name) eventValueText(name)
#define HVO_EVENT(Kind, count, arguments)                                                                     \
    class Recording##Kind : public Core::Kind##Callback                                                       \
    {                                                                                                         \
    public:                                                                                                   \
        explicit Recording##Kind(EventRecorder& recorder) : recorder(recorder) {}                            \
        void invoke(HVO_EVENT_EACH(HVO_EVENT_PARAMETER_COMMA, count, arguments) void* userData) override      \
        {                                                                                                     \
            recorder.note(#Kind, std::vector<std::string>{HVO_EVENT_LIST(HVO_RECORDED_VALUE, count, arguments)}, \
                          userData);                                                                          \
        }                                                                                                     \
                                                                                                              \
    private:                                                                                                  \
        EventRecorder& recorder;                                                                              \
    };                                                                                                        \
    unsigned idOf##Kind = 0;
#include "HalvoCore/interface/Events.def"
#undef HVO_RECORDED_VALUE

    Core::CoreEventManager* const manager;
    mutable std::mutex mutex;
    std::vector<RecordedEvent> recorded;
};

} // namespace Halvo::Testing
