#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Halvo::Common {

// Work done on behalf of another thread stands where that thread's work stands: a job runs for the
// thread that submitted it, a library thread for the thread that started it. What they stand on
// belongs to layers above (the session's change gate); this layer only carries it, opaque, from the
// thread that hands work on to the threads that do it.
class Standing
{
public:
    virtual ~Standing() = default;
};

using StandingPtr = std::shared_ptr<const Standing>;

// What work handed on by the calling thread stands on: made by the maker the layer above installed,
// from the thread's own standing and what was handed to it; null when there is nothing to carry.
StandingPtr standingToHandOn();

// What was handed to the calling thread by the job it runs or the thread that started it; null when
// nothing was.
const StandingPtr& handedStanding();

// The activity the calling thread works for, named by the thread number of the thread where it began:
// the thread's own number, unless it runs work handed on to it (a job, a library thread working for
// its starter), which works for the activity of the thread that handed it on, whichever thread runs it.
std::int32_t currentActivity();
// The activity of the work handed on that the calling thread runs; negative when it runs none.
std::int32_t handedActivity();

// The objects that the handing thread, and the work that handed to it, is in the middle of changing:
// addresses compared, never followed. Work handed on from inside a change must not free what the
// change goes on with, whichever thread runs it. Made by the maker the layer above installed.
using ChangingPtr = std::shared_ptr<const std::vector<const void*>>;
const ChangingPtr& handedChanging();
using ChangingMaker = ChangingPtr (*)(const ChangingPtr& handed);
void setChangingMaker(ChangingMaker maker);

// What a thread hands on with its work: its standing, its activity and what it is changing.
struct HandedOn
{
    StandingPtr standing;
    std::int32_t activity = -1;
    ChangingPtr changing;
};
// The calling thread's, for the work it hands on now.
HandedOn handOn();

// Where the work handed to the calling thread began, as a layer above marks it (the callback call under
// way on the thread then): calls begun before the mark belong to the work that handed this on, which
// waits for it, not to this work. Read once per piece of handed work, when it begins.
using HandedMarkReader = const void* (*)();
void setHandedMarkReader(HandedMarkReader reader);
// The mark of the innermost handed work the calling thread runs; null when it runs none, or when
// nothing was under way as it began.
const void* handedMark();

// Installs what was handed to the calling thread for the scope.
class HandedStandingScope
{
public:
    explicit HandedStandingScope(HandedOn handed);
    HandedStandingScope(const HandedStandingScope&) = delete;
    HandedStandingScope& operator=(const HandedStandingScope&) = delete;
    ~HandedStandingScope();

private:
    HandedOn former;
    const void* formerMark;
};

// Installed once, by the layer that owns standings: makes the standing to hand on from the calling
// thread's own and the one handed to it.
using StandingMaker = StandingPtr (*)(const StandingPtr& handed);
void setStandingMaker(StandingMaker maker);

// Work started before its waiter stood (a job already waiting at a gate when a thread inside a call
// begins to wait for its group) stands where the waiter stands: the job layer tells it through these.
// The waiter's standing for the job the calling thread runs, null when none. The job layer installs
// the key of that job's waiters (its group; null when the thread runs no job) and the standing lent
// to a key now, which any thread may read while the job runs (a wait-for walk looks at it).
using WaiterKeySource = const void* (*)();
using WaiterStandingOf = StandingPtr (*)(const void* key);
void setWaiterStandingSource(WaiterKeySource key, WaiterStandingOf standingOf);
StandingPtr waiterStanding();
const void* waiterKey();
StandingPtr waiterStandingOf(const void* key);
// Called by a waiter once it lent its standing: work waiting for a standing looks again.
using StandingLentNotice = void (*)();
void setStandingLentNotice(StandingLentNotice notice);
void noticeStandingLent();

// Marks a call of a host function made while a call of the host may be in the middle of its work (an
// event callback, a progress callback): what the call holds stays held, and it goes on afterwards.
class HostCallbackScope
{
public:
    explicit HostCallbackScope(bool progress);
    HostCallbackScope(const HostCallbackScope&) = delete;
    HostCallbackScope& operator=(const HostCallbackScope&) = delete;
    ~HostCallbackScope();

private:
    const bool progress;
};

// True while the calling thread runs a host callback.
bool insideHostCallback();
// True while the calling thread runs a progress callback. The calls a callback makes there keep the
// rules they had when reports were made under their manager's lock: they never wait at a gate.
bool insideProgressCallback();

} // namespace Halvo::Common
