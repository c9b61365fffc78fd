#pragma once

#include <memory>

#include "HalvoCore/interface/Callbacks.h"
#include "HalvoCore/interface/Events.h"
#include "common/SessionSingleton.h"
#include "core/events/detail/EventTable.h"

namespace Halvo::Core {

// The session's registry of the hosts' callbacks for the public event kinds, and the one place through
// which those events are fired. Per kind, such as ProgressChanged:
// - addProgressChangedCallback(callback, userData) takes ownership of the callback and returns the new
//   registration's id: ids are counted per kind from 1, the most recently freed id handed out first.
//   In remote mode, when no registration of the kind is live, it first opens the kind's remote stream
//   (EventStreamHooks); if that fails nothing is registered and no id is drawn.
// - removeProgressChangedCallback(id) ends the registration and returns its user data once the
//   callback runs on no other thread; it is never called again. Calls of it under way on the calling
//   thread (a callback that removes itself, at any depth) are not waited for. An id that holds no
//   registration raises ExceptionCore "invalid identifier %u" and changes nothing. Where the wait for
//   the calls would close a circle of waiting threads, when it begins or later while it waits, the
//   removal is refused and keeps the registration under its id. In remote mode the removal that
//   leaves none live then closes the stream; if that fails the registration is gone all the same and
//   the exception leaves instead of the user data.
// - emitProgressChanged(progress) calls the live registrations in increasing id order, on the calling
//   thread, with no lock of the manager held. A callback may add and remove registrations, of its own
//   kind too: the pass goes on with its snapshot, skipping a registration removed meanwhile (its
//   callback is deleted when the thread's pass is over), and one added meanwhile is not called in
//   it. An exception from a callback leaves the emit; later callbacks are not called.
class CoreEventManager : public Common::SessionSingleton<CoreEventManager>
{
public:
    // One record per registration: the callback, owned, and the host's user data.
#define HVO_EVENT(Kind, count, arguments)         \
    struct Kind##Struct                           \
    {                                             \
        std::unique_ptr<Kind##Callback> callback; \
        void* userData;                           \
    };
#include "HalvoCore/interface/Events.def"

    CoreEventManager();
    ~CoreEventManager() override;

#define HVO_EVENT(Kind, count, arguments)                                                         \
    unsigned add##Kind##Callback(std::unique_ptr<Kind##Callback> callback, void* userData);     \
    void* remove##Kind##Callback(unsigned id);                                                    \
    void emit##Kind(HVO_EVENT_LIST(HVO_EVENT_PARAMETER, count, arguments));
#include "HalvoCore/interface/Events.def"

private:
#define HVO_EVENT(Kind, count, arguments) detail::EventTable<Kind##Struct> tableOf##Kind;
#include "HalvoCore/interface/Events.def"
};

} // namespace Halvo::Core
