/*
 * Expands the event list into one emit method per kind, each with an empty body and its parameters
 * left unnamed.
 */
#include "core/CoreEventManager.h"

namespace Halvo::Core {

CoreEventManager::~CoreEventManager() = default;

#define HVO_EVENT_UNUSED_PARAMETER(Type, name) const Type&
#define HVO_EVENT(Kind, count, arguments) \
    void CoreEventManager::emit##Kind(HVO_EVENT_LIST(HVO_EVENT_UNUSED_PARAMETER, count, arguments)) {}
#include "HalvoCore/interface/Events.def"
#undef HVO_EVENT_UNUSED_PARAMETER

} // namespace Halvo::Core
