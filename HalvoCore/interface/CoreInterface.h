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
// another thread's undo may remove it breaks the rule above.
//
// Calls from callbacks and jobs. Work done on behalf of a call stands where the call stands: a job
// added by a thread inside a changing call (or a callback of one, or another job) and the library's
// own threads working for a save or a load never wait for the call they work for. So a callback or a
// job may run and wait for a job group, and a job may run a job group of its own. From an event
// callback fired inside a changing call:
// - reads, changes of other entities, deleting other entities and save work (a save there waits for
//   other threads' changing calls, never for its own call);
// - deleteEntities of the entity being changed raises "entity %u is being changed: it cannot be
//   deleted from a callback of its change", also from a job added there (on whichever thread it
//   runs, and even once the change is over); load, resetSession, undo, redo and startUndoRedoStep raise
//   "<method> is refused inside a callback or job of a call that changes entities", and so do they
//   and save from a job working for a changing call while that call runs. The call goes on unharmed,
//   its undo step whole.
// Calls from progress callbacks never wait at the change gate and open no undo step: reads are
// served; while a save, load, undo or redo holds the session (its progress callbacks on any of its
// threads) a change raises "the session cannot be changed while it is being saved, loaded or undone";
// save, load, undo, redo and resetSession raise "<method> is refused inside a progress callback", and
// the methods of the undo history wait for another thread's undo or redo that holds the history (or
// are refused where that wait would close a circle, as below).
// Jobs that a callback of an undo or redo waits for get one answer whichever thread runs them (a pool
// thread, or the waiting thread itself): a change raises "the session cannot be changed while it is
// being saved, loaded or undone" (so do jobs of a save or a load), and the methods of the undo
// history raise "<method> is refused inside a job of an undo or redo".
// Waits that would close a circle. Callbacks may cross into other sessions, and a save, load, undo,
// redo or reset holds its session while its callbacks run. Where a call's wait (for a session, for
// the undo history, for the calls of a callback being removed) would close a circle of threads that
// wait for each other, the library refuses the call whose wait closes it, before it changed anything:
// "<method> is refused: waiting for <what it waited for> would close a circle of waiting threads
// (<thread numbers>)". The other calls of the circle then go on. A host's own locks are not seen: a
// circle through one of them is the host's.
// Which calls may be refused so: a call that waits for a session another thread saves, loads, undoes
// or resets (any logged call, made from a callback or a job that another call of the circle waits
// for), save, load, resetSession, undo, redo, startUndoRedoStep, the methods that read or change the
// undo history, the removal of a callback, and parallelFinish from one of the group's own jobs or
// from a progress callback that the end of one runs on its thread (it would wait for that thread;
// the group stays for the host to finish). Never endUndoRedoStep, nor the end of a call's own
// step: where a circle closes through a step's end, another wait of the circle, whose work has not
// begun, is refused instead. A step opened by a call inside a callback ends before the callback
// returns, and its end waits for the other threads' calls: so while the step is open, a wait of one
// of those calls for the callback's thread (a removal of that callback, a save waiting for the
// callback's call) is refused; and a call inside the callback that would open such a step is
// refused, before it changed anything, while one of those calls already waits for that thread.
// A refused call changed nothing, and its exception says so; the host may retry it once the calls
// it crossed have ended (for a call made from a callback: after that callback returns), or give it
// up.
//
// Undo steps. One step records at a time per session. The automatic step of a logged call ends when
// the call leaves; undo, redo and startUndoRedoStep first wait for the automatic steps of other
// threads' running calls to end, then act (startUndoRedoStep waits only for the steps open when it
// began: a call that would open a step meanwhile opens the host's step and joins it; an undo with a
// step on the stack undoes one step or raises; a host's open step makes undo and redo do nothing).
// While a host's step is open, the changes of every thread join it, and endUndoRedoStep ends only a
// host's step. Changes made inside jobs are in no step unless a host's step is open around them: a
// job's calls make no step.
// A step is never left open once the call that opened it has left, whatever raised; a logged call
// made inside a callback, when no step is open, opens one of its own.
// stopProcess asks the work that opened the open step (a call, a host between startUndoRedoStep and
// endUndoRedoStep, with the jobs it added) to stop. The stop is decided once per call, by the stop
// check at the end of a method with an undo step: the first call of that work to check raises
// InterruptException; the step's end then rolls back what that work recorded in the step and spends
// the request. From then on, until the step has ended, every method with an undo step that the work
// calls raises InterruptException on entry, before it changes or looks for anything. The host is told
// once: by the first of its own calls (made on its own thread, outside callbacks and jobs; over a
// remote core, such a call served there) that the stop's InterruptException leaves, whatever raised
// it inside: the call's own check, or a callback of the call that let it through (the stop that the
// callback's call decided, or that its job decided and its next call raised on entry). An
// InterruptException that a callback raises of its own, with another message, tells nothing of the
// stop. When none did (the stop was decided only in a job, in a progress callback, whose exceptions
// the delivery keeps, or in a callback that kept it inside a call without a stop check), the host's
// endUndoRedoStep raises it once the step is closed, rolled back and the history whole again; an
// end whose stop a call already told raises nothing for it. parallelFinish and the other methods
// without an undo step raise nothing for a stop themselves (a job's failure stays in the log; what
// a callback lets through leaves them as it was raised): a stop decided in a job reaches the host
// from its next method with an undo step, before that method's work, or else from the step's end. A
// call that returned normally keeps its change (only undo takes it back): a stop that arrives after
// a call's check stops nothing of that call. Calls of other threads that joined the stopped step go
// on and return normally; what they alone changed stays, as a step of the stopped step's name in
// the history, and the rollback does not touch their entities: an id freed inside an open step goes
// to no new entity until that step has ended. A stop is decided at the next check of the stopped
// work whatever other threads do meanwhile, and while a stopped step is rolled back the other
// threads' history calls wait for it, then see the history it left. A stop of a step opened inside
// a callback of a changing call is rolled back there too, without waiting for the call around. A
// load or resetSession while a step is open (from any thread) replaces what the step recorded: the
// step's end then rolls nothing back and leaves no step (the history starts again after it, as
// after any load), so the loaded file and every entity made since stand; a stop of its work is
// decided on entry of the work's next method with an undo step, which raises before it changed
// anything (and so tells the host, as above).
//
// Logged methods (see CoreInterface.def) print their call, arguments and execution time at INFO
// under the switches of configureInterfaceLogger and configureFunctionLogger; most of them also run
// in an undo step of their own and end with the stop check.
//
// Progress reports (the progress events and the console's progress line) of the logged calls come from
// the thread named by setCurrentThreadAsProcessThread and from the threads working for its calls (a
// save's consumer thread, the pool threads of a save or a load): until a host calls it, every
// outermost logged call (load and save among them) runs with progress muted. A host that shows
// progress calls it first, on the thread that drives the session. The progressions a host pushes
// report from the thread that steps them; popProgression ends the progression at once, even while
// another thread is still inside a step of it: that late step reports nothing, and a progression
// pushed afterwards is a root of its own (its start, its percents, its end). A push and a pop of one
// session act one after the other, whatever threads make them: a progression takes its place in the
// session's progress tree as it goes on the stack (under the innermost progress running, which is the
// top of the stack unless a call or a job group started one under it; a root when none runs), so the
// stack and the tree agree and every progression pushed reports its start, its percents and its end
// (as its own root, or in the percents of the root it went under). A progression that goes under
// another thread's running progress (a save's, say) stands for that progress's current step, as any
// child in the tree does: until it is popped or that progress ends, the steps the save gives that
// progress move the percent no more, and the pushed progression's completion counts for that step. A
// call's or a job group's progress that ends before a progression pushed under it cuts that
// progression loose: each of its later steps, and its pop, reports the root as any update does,
// ProgressChanged(-1) while no root runs. A percent is the root's exact completion times 100,
// truncated (counted in 128-bit integers wherever the tree's totals allow it, as a chain of four
// progresses always does; past that in doubles, whose rounding never takes a shown percent back): one
// completion gives one percent, whatever order its sum was made in, the percent never goes back within
// a root unless a negative step takes the completion back, and 100 shows only when the root is
// complete. A session's reports reach its progress callbacks in the order they were made, one thread
// at a time per session, with no lock of the library held: within a root the percent never goes back
// (unless a negative step takes the completion back), and no root's start or percents come before the
// end of the root before it. A thread delivers its reports itself, with those made before them, or
// leaves them to the thread delivering when it reported: up to 16 in that thread's turn, beyond which
// it waits for a turn of its own, so the reports waiting stay bounded. A report left so may reach a
// progress callback on the delivering thread, and after the call that made it has returned. A thread
// waiting for its turn sleeps until its own reports are delivered, or until it has the first report
// waiting when the turn is let go: no other thread's report wakes it. A call that delivers delivers
// the reports made before its own and, besides, what the other reporting threads left to its turn, up
// to 16 per thread: its reporting ends in a time bounded by those, whatever other threads keep
// reporting. The reports of a progress callback's own work (its calls, and the jobs of the groups it
// runs, on whichever thread they run, the steps of the groups' own progress included) are delivered
// inside that callback, on its thread, before its wait for that work (parallelFinish) returns, so a
// re-entry guard of the callback sees them; every report made before them, whoever made it (those left
// to the callback's thread among them), is delivered first, inside the callback too. Such a report
// reaches every progress callback from inside the one whose work made it, as nested events do: a
// callback registered after that one gets it before the report that is running the earlier one, while
// those registered before it got that report first. The console's line of such a report is drawn after
// the line of the report around it. A progress callback may wait for a job group, whose reports are
// delivered inside it, or for another thread that reports up to 16 times, to this session or another:
// those reports are left to the callback's thread. A thread that reports more waits for its turn;
// where that wait would close a circle of waiting threads that the library sees (through a job group,
// a gate, the undo history), it leaves its reports all the same, and a circle through a host's own
// wait is the host's.
//
// Each event kind has an add method, which registers a plain function with a user-data pointer and
// returns the registration's id (counted per kind from 1, the most recently freed id reused first),
// and a remove method, which ends the registration and returns its user data. The function is called
// with the user data first, on the thread that raised the event (over a remote core, on a thread of
// the library that listens to the server). When remove returns the user data, the function runs on no
// other thread and is never called again, so the host may free the data then: the removal waits for
// the calls under way on other threads. Called from inside that same function, at any depth of its
// nested calls (also a call nested in its own wait for a job group, as the group's progress reports
// delivered inside that wait make it), the removal does not wait for its own calls, and no later call
// begins. So a host must not hold, while it removes, a lock that its function takes. A removal whose
// wait would close a circle (a call under way waits for the session that the remover holds, or for a
// job group whose job removes) is refused as above and keeps the registration, also when the circle
// closes after the removal began to wait (the group's wait is never refused), and calls that other
// threads' events would have made meanwhile are not made. So a job that the function's call waits for
// cannot remove that function, whichever thread runs the job, the call's own included: its removal is
// refused (the function called again inside that job removes itself). So is a removal made inside a
// progress callback while the function runs on another thread ("<method> is refused inside a progress
// callback while the callback runs on another thread"): that call may wait for the report.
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
