/*
 * Expands the event list twice to define the members of the callback classes, first the abstract
 * ones inside the namespace, then the adapters at global scope. An adapter's invoke receives the
 * user data last and passes it first: for ProgressChanged, invoke(value, userData) calls
 * functionPointer(userData, value).
 */
#include "HalvoCore/interface/Callbacks.h"

namespace Halvo::Core {

// As invoke is pure, this out-of-line destructor is the class's key function, so the virtual table
// is emitted here.
#define HVO_EVENT(Kind, count, arguments) Kind##Callback::~Kind##Callback() = default;
#include "HalvoCore/interface/Events.def"

} // namespace Halvo::Core

// The function is called as given: registration decides what a null function means.
#define HVO_EVENT(Kind, count, arguments)                                                                  \
    CPP##Kind##Callback::CPP##Kind##Callback(Function functionPointer) : functionPointer(functionPointer) \
    {                                                                                                      \
    }                                                                                                      \
    void CPP##Kind##Callback::invoke(HVO_EVENT_EACH(HVO_EVENT_PARAMETER_COMMA, count, arguments) void* userData) \
    {                                                                                                      \
        functionPointer(userData HVO_EVENT_EACH(HVO_EVENT_COMMA_ARGUMENT, count, arguments));              \
    }                                                                                                      \
    CPP##Kind##Callback::~CPP##Kind##Callback() = default;
#include "HalvoCore/interface/Events.def"
