#pragma once

#include <cstdint>
#include <functional>

#include "HalvoCore/interface/Callbacks.h"
#include "HalvoCore/interface/CoreInterfaceMacros.h"
#include "HalvoCore/interface/EntityType.h"
#include "HalvoCore/interface/Exception.h"
#include "HalvoCore/interface/Export.h"
#include "HalvoCore/interface/List.h"
#include "HalvoCore/interface/Memory.h"
#include "HalvoCore/interface/ModuleDesc.h"
#include "HalvoCore/interface/PropertyInfo.h"
#include "HalvoCore/interface/PropertyType.h"
#include "HalvoCore/interface/Results.h"
#include "HalvoCore/interface/String.h"
#include "HalvoCore/interface/StringPair.h"
#include "HalvoCore/interface/TypeDesc.h"
#include "HalvoCore/interface/Verbose.h"

namespace Halvo::CoreI {

namespace detail {
struct CoreInterfaceAccess;
} // namespace detail

// The whole programming interface of a session, as an abstract class: the methods of CoreInterface,
// in the same order and with the same signatures (HalvoCore/interface/CoreInterface.def).
class HVO_EXPORT ICoreInterface
{
public:
    ICoreInterface() = default;
    ICoreInterface(const ICoreInterface&) = default;
    // Copies nothing: the base holds no state.
    ICoreInterface& operator=(const ICoreInterface&) { return *this; }
    virtual ~ICoreInterface();

#define HVO_CORE_METHOD(name, Result, frame, remote, count, parameters) \
    virtual Result name(HVO_CORE_LIST(HVO_CORE_PARAMETER, count, parameters)) = 0;
#define HVO_CORE_CALLBACK(Kind) \
    virtual unsigned add##Kind##Callback(::CPP##Kind##Callback::Function callback, void* userData) = 0;
#include "HalvoCore/interface/CoreInterface.def"
};

class CoreInterface;

// A new session and an interface object bound to it. The calling thread is bound to the new session.
// Raises Exception when no session can be made (a process holds at most 1023).
HVO_EXPORT CoreInterface createCoreInterface();

// The interface of one session. The object holds only the session's handle: copies serve the same
// session, and no operation of the class makes, ends or releases a session. Every method binds the
// calling thread to the session first (a handle that is not a live session raises Exception
// "invalid session handle"), then does its work in process or, when the session's core is served by
// a remote core, forwards it there, and gives the thread its former binding back when it returns or
// raises (a thread bound to no session before stays bound to this one). Errors reach the host as
// Exception, or as InterruptException when a stop request ended the call; allocation failures as
// std::bad_alloc.
//
// Threads. Any thread may call any method of one session at the same time. A host keeps one owner
// per entity: while a call changes or deletes an entity, no other thread uses that entity. The
// library keeps its side of that rule itself:
// - the listings (getAllEntities, getEntitiesByType, getTypeStats) read the registry, never an entity
//   that another thread may be deleting;
// - the work that reads or replaces the entities of every thread waits until the running calls that
//   change entities (the methods with an undo step, and jobs added with parallelAddJob) have ended,
//   and holds new ones until it is done: the end of an undo step that writes its state (the automatic
//   step of a call included), the first step of a history, save, load, undo, redo and resetSession.
//   So a file or an undo state holds each entity as a call left it, never half changed;
// - deleteEntities destroys each entity given once, and nothing else, even when an id is listed
//   twice or freed by an earlier destroy of the call and given to another thread's new entity.
// Undo, redo, load and resetSession change, destroy or replace entities of every thread, as the host
// asked: a thread reading an entity (getProperty and the other methods without an undo step) while
// another thread's undo may remove it breaks the rule above. A call that changes entities from a
// callback fired under the progress report's lock (progress events) while another thread saves,
// loads, undoes or resets waits for that work, which waits for the lock: do not.
//
// Logged methods (see CoreInterface.def) print their call, arguments and execution time at INFO
// under the switches of configureInterfaceLogger and configureFunctionLogger; most of them also run
// in an undo step of their own and end with the stop check.
//
// Progress reports (the progress events and the console's progress line) come only from the thread
// named by setCurrentThreadAsProcessThread: until a host calls it, every outermost logged call (load
// and save among them) runs with progress muted on its thread. A host that shows progress calls it
// first, on the thread that drives the session.
//
// Each event kind has an add method, which registers a plain function with a user-data pointer and
// returns the registration's id (counted per kind from 1, the most recently freed id reused first),
// and a remove method, which ends the registration and returns its user data. The function is called
// with the user data first, on the thread that raised the event.
class HVO_EXPORT CoreInterface : public ICoreInterface
{
public:
    CoreInterface(const CoreInterface& other);
    CoreInterface& operator=(const CoreInterface& other);
    ~CoreInterface() override;

#define HVO_CORE_METHOD(name, Result, frame, remote, count, parameters) \
    Result name(HVO_CORE_LIST(HVO_CORE_PARAMETER, count, parameters)) override;
#define HVO_CORE_CALLBACK(Kind) \
    unsigned add##Kind##Callback(::CPP##Kind##Callback::Function callback, void* userData) override;
#include "HalvoCore/interface/CoreInterface.def"

    // Removing an id that holds no registration of the kind raises Exception and changes nothing.
#define HVO_EVENT(Kind, count, arguments) void* remove##Kind##Callback(unsigned id);
#include "HalvoCore/interface/Events.def"

    // The session handle, as stored.
    void* session() const { return handle; }

private:
    friend CoreInterface createCoreInterface();
    friend struct detail::CoreInterfaceAccess;

    // Stores the handle and makes sure that the logger switches of the calling thread's session exist.
    explicit CoreInterface(void* session);

    void* handle;
};

static_assert(sizeof(CoreInterface) == 2 * sizeof(void*), "CoreInterface is its virtual-table pointer and its handle");

} // namespace Halvo::CoreI
