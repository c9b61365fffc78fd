#include "core/events/CoreEventManager.h"

#include <exception>
#include <optional>
#include <utility>

#include "common/Exception.h"
#include "common/thread/Behalf.h"
#include "core/events/EventStreamHooks.h"
#include "core/session/ChangeGate.h"
#include "core/session/HalvoCore.h"

namespace Halvo::Core {

namespace {

using StreamHook = void (EventStreamHooks::*)();

template <typename Record>
unsigned addRegistration(detail::EventTable<Record>& table, Record record, StreamHook openStream,
                         StreamHook closeStream)
{
    // The interface always hands an adapter over; a registration without one would fail at firing.
    if (!record.callback)
        throw ExceptionShouldNotHappen("Should not happen", "", "", 0);
    auto shared = std::make_shared<const typename detail::EventTable<Record>::Entry>(std::move(record));
    const bool remote = HalvoCore::get()->isRemote();
    // Held up to the store: a racing first add waits and then finds this one live, and a racing last
    // removal cannot close the stream between the opening and the store.
    Common::ThreadLock lock(table.streamMutex());
    const bool opens = remote && table.liveCount() == 0;
    if (opens)
        (eventStreamHooks().*openStream)();
    try {
        return table.add(std::move(shared));
    } catch (...) {
        // A stream opened for a registration that could not be kept would stay open with nothing to
        // close it.
        if (opens) {
            try {
                (eventStreamHooks().*closeStream)();
            } catch (...) {
                // The store's failure is the one the caller gets.
            }
        }
        throw;
    }
}

template <typename Record>
void* removeRegistration(detail::EventTable<Record>& table, unsigned id, StreamHook closeStream, const char* what)
{
    // The calls waited for may wait at a gate whose holder waits for this thread's passes: they are
    // set aside while the removal waits, and back at work (which may wait at a gate) once the removal
    // left the record and the stream lock is let go.
    std::optional<ChangeGate::StandAside> aside;
    std::optional<typename detail::EventTable<Record>::template Removal<ChangeGate::StandAside>> removal;
    std::exception_ptr failure;
    auto closeWhenNoneLive = [&] {
        if (table.liveCount() == 0 && HalvoCore::get()->isRemote()) {
            try {
                (eventStreamHooks().*closeStream)();
            } catch (...) {
                failure = std::current_exception();
            }
        }
    };
    {
        Common::ThreadLock lock(table.streamMutex());
        removal.emplace(table, id, what, aside);
        if (removal->isEnded())
            closeWhenNoneLive();
    }
    if (!removal->isEnded()) {
        // Outside the stream lock: a callback under way may add or remove registrations of the kind.
        removal->waitForCalls();
        Common::ThreadLock lock(table.streamMutex());
        removal->end();
        closeWhenNoneLive();
    }
    void* const userData = removal->finish(&Record::userData);
    if (failure)
        std::rethrow_exception(failure);
    return userData;
}

const bool callsReported = [] {
    Common::addWaitHoldReporter(&detail::reportCalls);
    // Handed work marks the call under way where it began: a removal tells its own calls from those
    // of the call it works for.
    Common::setHandedMarkReader([]() -> const void* { return detail::innermostPass; });
    return true;
}();

} // namespace

CoreEventManager::CoreEventManager() = default;

CoreEventManager::~CoreEventManager() = default;

#define HVO_EVENT(Kind, count, arguments)                                                                  \
    unsigned CoreEventManager::add##Kind##Callback(std::unique_ptr<Kind##Callback> callback, void* userData) \
    {                                                                                                      \
        return addRegistration(tableOf##Kind, Kind##Struct{std::move(callback), userData},                \
                               &EventStreamHooks::add##Kind##Callback,                                     \
                               &EventStreamHooks::remove##Kind##Callback);                                 \
    }                                                                                                      \
    void* CoreEventManager::remove##Kind##Callback(unsigned id)                                            \
    {                                                                                                      \
        return removeRegistration(tableOf##Kind, id, &EventStreamHooks::remove##Kind##Callback,           \
                                  "remove" #Kind "Callback");                                             \
    }                                                                                                      \
    void CoreEventManager::emit##Kind(HVO_EVENT_LIST(HVO_EVENT_PARAMETER, count, arguments))              \
    {                                                                                                      \
        const Common::HostCallbackScope callback(false);                                                   \
        tableOf##Kind.fire([&](const Kind##Struct& record) {                                               \
            record.callback->invoke(HVO_EVENT_EACH(HVO_EVENT_ARGUMENT_COMMA, count, arguments) record.userData); \
        });                                                                                                \
    }
#include "HalvoCore/interface/Events.def"

} // namespace Halvo::Core
