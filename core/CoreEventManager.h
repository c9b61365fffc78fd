#pragma once

#include "HalvoCore/interface/Events.h"
#include "common/SessionSingleton.h"

namespace Halvo::Core {

// The session's registry of host callbacks and the one place through which public events are fired.
// For now it keeps no registrations: every emit fires nothing. The firing code already calls it at
// the right moments, so the registrations can come without touching the firing side.
class CoreEventManager : public Common::SessionSingleton<CoreEventManager>
{
public:
    CoreEventManager() = default;
    ~CoreEventManager() override;

    // One emit per event kind, taking the kind's values in the order of the event list.
#define HVO_EVENT(Kind, count, arguments) void emit##Kind(HVO_EVENT_LIST(HVO_EVENT_PARAMETER, count, arguments));
#include "HalvoCore/interface/Events.def"
};

} // namespace Halvo::Core
