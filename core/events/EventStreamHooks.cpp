/*
 * Keeps the process's hooks in one atomic pointer, swapped on install and read at each lookup;
 * while it is null, lookups get a default object whose stream calls throw.
 */
#include "core/events/EventStreamHooks.h"

#include <atomic>

#include "common/Exception.h"

namespace Halvo::Core {

namespace {

[[noreturn]] void cannotForward(const char* call)
{
    throw ExceptionCore("cannot forward %s: remote calls are not supported yet", "", "", 0, call);
}

// Constant-initialised: hooks may be installed by the static initialisation of another file.
std::atomic<EventStreamHooks*> installed{nullptr};

} // namespace

EventStreamHooks::~EventStreamHooks() = default;

// For ProgressChanged the pasted literals give "addProgressChangedCallback" as the name in the
// message.
#define HVO_EVENT(Kind, count, arguments)        \
    void EventStreamHooks::add##Kind##Callback() \
    {                                            \
        cannotForward("add" #Kind "Callback");   \
    }                                            \
    void EventStreamHooks::remove##Kind##Callback() \
    {                                            \
        cannotForward("remove" #Kind "Callback"); \
    }
#include "HalvoCore/interface/Events.def"

EventStreamHooks& eventStreamHooks()
{
    // Never deleted, so the reference stays valid during static destruction.
    static EventStreamHooks* const defaults = new EventStreamHooks();
    // Loaded once: the pointer tested is the one returned, even if an install comes between.
    EventStreamHooks* const hooks = installed.load(std::memory_order_acquire);
    return hooks ? *hooks : *defaults;
}

EventStreamHooks* installEventStreamHooks(EventStreamHooks* hooks)
{
    // The release half makes the new hooks' construction visible to the acquire load in
    // eventStreamHooks.
    return installed.exchange(hooks, std::memory_order_acq_rel);
}

} // namespace Halvo::Core
