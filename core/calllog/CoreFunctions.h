#pragma once

// The core functions of the interface with their ids and names, generated from
// HalvoCore/interface/CoreInterface.def. Below the interface's call frame, so that the core (the
// per-function logger switches) reads them without including the frame.

#include <string>

namespace Halvo::Core {

// The core functions: every method but the callback registrations, in table order. The position is
// the function id, which indexes the per-function logger switches; ids never leave the process.
enum class CoreFunction : int
{
#define HVO_CORE_METHOD(name, Result, frame, remote, count, parameters) name,
#define HVO_CORE_CALLBACK(Kind)
#include "HalvoCore/interface/CoreInterface.def"
};

inline constexpr int kCoreFunctionCount = 0
#define HVO_CORE_METHOD(name, Result, frame, remote, count, parameters) +1
#define HVO_CORE_CALLBACK(Kind)
#include "HalvoCore/interface/CoreInterface.def"
    ;

// The names of the core functions, by id.
inline constexpr const char* kCoreFunctionNames[kCoreFunctionCount] = {
#define HVO_CORE_METHOD(name, Result, frame, remote, count, parameters) #name,
#define HVO_CORE_CALLBACK(Kind)
#include "HalvoCore/interface/CoreInterface.def"
};

// The id of the function of exactly that name (case counts), or -1.
inline int findCoreFunction(const std::string& name)
{
    for (int id = 0; id < kCoreFunctionCount; ++id) {
        if (name == kCoreFunctionNames[id])
            return id;
    }
    return -1;
}

} // namespace Halvo::Core
