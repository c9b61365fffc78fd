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

// The in-process work of every core function, under the function's own name, run by the interface's
// frame on the calling thread once it is bound to the object's session: the bodies reach the
// session's objects through their per-session singletons. Stateless; one instance serves the process
// (localInterface). The functions are virtual only so that tests can watch the frame around them
// (CoreInterfaceAccess::installLocalInterface).
class CoreLocalInterface
{
public:
    CoreLocalInterface() = default;
    CoreLocalInterface(const CoreLocalInterface&) = delete;
    CoreLocalInterface& operator=(const CoreLocalInterface&) = delete;
    virtual ~CoreLocalInterface();

#define HVO_CORE_METHOD(name, Result, frame, remote, count, parameters) \
    virtual Result name(HVO_CORE_LIST(HVO_CORE_PARAMETER, count, parameters));
#define HVO_CORE_CALLBACK(Kind)
#include "HalvoCore/interface/CoreInterface.def"

    // For tests: runs on the calling thread in pushProgression once its progression is attached,
    // before it goes on the stack (the window a pop or another push must not enter). Null for none.
    static void setProgressionAttachedHook(void (*hook)());
};

// The implementation the frames call: the one installed for tests, else the process's own.
CoreLocalInterface& localInterface();

// Makes the implementation the one the frames call (null puts the process's own back) and returns the
// one installed before, null for the process's own. The caller keeps it alive until it is replaced
// and the calls already made through it have returned.
CoreLocalInterface* installLocalInterface(CoreLocalInterface* implementation);

} // namespace Halvo::Core
