#pragma once

// The tables generated from HalvoCore/interface/CoreInterface.def: the core functions with their ids
// (core/calllog/CoreFunctions.h, which the core's logger reads too), and every method of the
// interface with its frame, its remote flag and the names under which a logged call records its
// arguments.

#include <cstdint>
#include <string>

#include "HalvoCore/interface/CoreInterfaceMacros.h"
#include "core/calllog/CoreFunctions.h"

namespace Halvo::Core {

// The frame a method runs in.
enum class CallFrame : std::uint8_t
{
    kLogged,            // L: logged, automatic undo step, stop check
    kLoggedWithoutStep, // N: logged only
    kUnlogged,          // T
    kRegistration,      // R: a callback registration
};

// A logged call records the arguments named entity and entities as entity ids.
constexpr bool isEntityArgument(const char* name)
{
    auto equal = [](const char* a, const char* b) {
        while (*a && *a == *b) {
            ++a;
            ++b;
        }
        return *a == *b;
    };
    return equal(name, "entity") || equal(name, "entities");
}

// One method of the interface, as the tables describe it.
struct CoreMethod
{
    static constexpr int kMaxArguments = 4;

    const char* name;
    CallFrame frame;
    bool remote;     // the frame may forward the call to a remote core
    int functionId;  // -1 for a registration
    int argumentCount;
    const char* argumentNames[kMaxArguments];
    bool entityArguments[kMaxArguments];
};

#define HVO_CORE_FRAME_L ::Halvo::Core::CallFrame::kLogged
#define HVO_CORE_FRAME_N ::Halvo::Core::CallFrame::kLoggedWithoutStep
#define HVO_CORE_FRAME_T ::Halvo::Core::CallFrame::kUnlogged
#define HVO_CORE_REMOTE_yes true
#define HVO_CORE_REMOTE_no false
#define HVO_CORE_ENTITY_FLAG(Type, name, pass) ::Halvo::Core::isEntityArgument(#name)

// Every method in virtual-table order (after the destructor): 94 core functions and 19 registrations.
inline constexpr CoreMethod kCoreMethods[] = {
#define HVO_CORE_METHOD(name, Result, frame, remote, count, parameters)                                   \
    CoreMethod{#name,                                                                                      \
               HVO_CORE_FRAME_##frame,                                                                     \
               HVO_CORE_REMOTE_##remote,                                                                   \
               static_cast<int>(CoreFunction::name),                                                       \
               count,                                                                                      \
               {HVO_CORE_LIST(HVO_CORE_NAME, count, parameters)},                                          \
               {HVO_CORE_LIST(HVO_CORE_ENTITY_FLAG, count, parameters)}},
#define HVO_CORE_CALLBACK(Kind) \
    CoreMethod{"add" #Kind "Callback", CallFrame::kRegistration, false, -1, 2, {"callback", "userData"}, {}},
#include "HalvoCore/interface/CoreInterface.def"
};

inline constexpr int kCoreMethodCount = static_cast<int>(sizeof(kCoreMethods) / sizeof(kCoreMethods[0]));

static_assert(kCoreFunctionCount == 94, "the interface has 94 core functions");
static_assert(kCoreMethodCount == 113, "the interface has 113 virtual methods besides its destructor");

} // namespace Halvo::Core
