#pragma once

// The callbacks of the public event kinds (HalvoCore/interface/Events.def).
//
// For each kind, such as ProgressChanged:
// - Halvo::Core::ProgressChangedCallback, the abstract callback that the session's event manager
//   keeps and calls: invoke(the kind's values..., userData), each value a constant reference that is
//   valid only during the call;
// - CPPProgressChangedCallback, the adapter that forwards the call to a plain function, user data
//   first: a function of type CPPProgressChangedCallback::Function, here void(void*, const int&).
// The user data is not stored in the adapter: the event manager keeps it beside the callback and
// passes it to every call. An adapter owns nothing and never changes, so several threads may call
// one adapter at once.

#include "HalvoCore/interface/Events.h"
#include "HalvoCore/interface/Export.h"
#include "HalvoCore/interface/String.h"
#include "HalvoCore/interface/Verbose.h"

namespace Halvo::Core {

#define HVO_EVENT(Kind, count, arguments)                                                               \
    class HVO_EXPORT Kind##Callback                                                                     \
    {                                                                                                   \
    public:                                                                                             \
        virtual void invoke(HVO_EVENT_EACH(HVO_EVENT_PARAMETER_COMMA, count, arguments) void* userData) \
            = 0;                                                                                        \
        virtual ~Kind##Callback();                                                                      \
    };
#include "HalvoCore/interface/Events.def"

} // namespace Halvo::Core

#define HVO_EVENT(Kind, count, arguments)                                                                    \
    class HVO_EXPORT CPP##Kind##Callback : public ::Halvo::Core::Kind##Callback                              \
    {                                                                                                        \
    public:                                                                                                  \
        using Function = void (*)(void* userData HVO_EVENT_EACH(HVO_EVENT_COMMA_PARAMETER, count, arguments)); \
                                                                                                             \
        explicit CPP##Kind##Callback(Function functionPointer);                                              \
        void invoke(HVO_EVENT_EACH(HVO_EVENT_PARAMETER_COMMA, count, arguments) void* userData) override;    \
        ~CPP##Kind##Callback() override;                                                                     \
                                                                                                             \
    private:                                                                                                 \
        const Function functionPointer;                                                                      \
    };
#include "HalvoCore/interface/Events.def"
