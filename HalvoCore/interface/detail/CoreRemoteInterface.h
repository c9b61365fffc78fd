#pragma once

#include <cstdint>
#include <functional>

#include "HalvoCore/interface/CoreInterfaceMacros.h"
#include "HalvoCore/interface/List.h"
#include "HalvoCore/interface/ModuleDesc.h"
#include "HalvoCore/interface/PropertyInfo.h"
#include "HalvoCore/interface/PropertyType.h"
#include "HalvoCore/interface/Results.h"
#include "HalvoCore/interface/String.h"
#include "HalvoCore/interface/StringPair.h"
#include "HalvoCore/interface/TypeDesc.h"
#include "HalvoCore/interface/Verbose.h"

namespace Halvo::Core {

// The forwarders of the core functions that a remote core can perform, under the function's own name:
// each performs the call on the remote core that serves the calling thread's session and returns its
// result. Called by the interface's frame only, after it found the session's core remote.
class CoreRemoteInterface
{
public:
    CoreRemoteInterface() = delete;

#define HVO_CORE_FORWARDER_yes(name, Result, count, parameters) \
    static Result name(HVO_CORE_LIST(HVO_CORE_PARAMETER, count, parameters));
#define HVO_CORE_FORWARDER_no(name, Result, count, parameters)
#define HVO_CORE_METHOD(name, Result, frame, remote, count, parameters) \
    HVO_CORE_FORWARDER_##remote(name, Result, count, parameters)
#define HVO_CORE_CALLBACK(Kind)
#include "HalvoCore/interface/CoreInterface.def"
#undef HVO_CORE_FORWARDER_yes
#undef HVO_CORE_FORWARDER_no
};

} // namespace Halvo::Core
