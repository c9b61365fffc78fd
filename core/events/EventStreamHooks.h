#pragma once

#include "HalvoCore/interface/Events.h"

namespace Halvo::Core {

// The opening and closing of a remote core's event streams, one pair per event kind, named after the
// remote calls: addProgressChangedCallback opens the ProgressChanged stream of the calling thread's
// session, removeProgressChangedCallback closes it. The event managers call them in remote mode only.
// The hooks in place until the remote client brings its own raise ExceptionCore
// "cannot forward %s: remote calls are not supported yet" with the call's name.
class EventStreamHooks
{
public:
    EventStreamHooks() = default;
    EventStreamHooks(const EventStreamHooks&) = delete;
    EventStreamHooks& operator=(const EventStreamHooks&) = delete;
    virtual ~EventStreamHooks();

#define HVO_EVENT(Kind, count, arguments) \
    virtual void add##Kind##Callback();   \
    virtual void remove##Kind##Callback();
#include "HalvoCore/interface/Events.def"
};

// The hooks of the process: the installed ones, else the defaults.
EventStreamHooks& eventStreamHooks();

// Makes the hooks those of the process (null puts the defaults back) and returns the ones installed
// before, null for the defaults. The caller keeps installed hooks alive until they are replaced and
// the calls already made through them have returned.
EventStreamHooks* installEventStreamHooks(EventStreamHooks* hooks);

} // namespace Halvo::Core
