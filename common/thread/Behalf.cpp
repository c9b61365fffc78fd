/*
 * Carries the context of handed-on work between threads in thread-local variables. The handing
 * thread packs its context with handOn, and the thread that does the work installs it with a
 * HandedStandingScope, which puts the former context back when it ends. Layers above plug in
 * functions through atomic pointers, stored with release and loaded with acquire; until one is
 * installed, what was handed to the thread is passed on unchanged or the answer is null.
 */
#include "common/thread/Behalf.h"

#include <atomic>
#include <utility>

#include "common/thread/ThreadNumber.h"

namespace Halvo::Common {

namespace {
thread_local StandingPtr handed;
thread_local std::int32_t activityHanded = -1;
thread_local ChangingPtr changingHanded;
std::atomic<ChangingMaker> changingMaker{nullptr};
thread_local const void* markHanded = nullptr;
std::atomic<HandedMarkReader> markReader{nullptr};
thread_local int callbackDepth = 0;
thread_local int progressCallbackDepth = 0;
std::atomic<StandingMaker> maker{nullptr};
std::atomic<WaiterKeySource> waiterKeySource{nullptr};
std::atomic<WaiterStandingOf> waiterStandingReader{nullptr};
std::atomic<StandingLentNotice> lentNotice{nullptr};
} // namespace

StandingPtr standingToHandOn()
{
    if (StandingMaker make = maker.load(std::memory_order_acquire))
        return make(handed);
    return handed;
}

const StandingPtr& handedStanding()
{
    return handed;
}

std::int32_t currentActivity()
{
    // Thread 7 answers 7 by itself, but 3 while it runs work of activity 3, and hands 3 on in
    // turn.
    return activityHanded >= 0 ? activityHanded : threadNumber();
}

std::int32_t handedActivity()
{
    return activityHanded;
}

const ChangingPtr& handedChanging()
{
    return changingHanded;
}

void setChangingMaker(ChangingMaker make)
{
    changingMaker.store(make, std::memory_order_release);
}

HandedOn handOn()
{
    HandedOn handed;
    handed.standing = standingToHandOn();
    handed.activity = currentActivity();
    if (ChangingMaker make = changingMaker.load(std::memory_order_acquire))
        handed.changing = make(changingHanded);
    else
        handed.changing = changingHanded;
    return handed;
}

HandedStandingScope::HandedStandingScope(HandedOn handed)
{
    // Each exchange keeps the outer value, so scopes nest; they must end on the same thread,
    // innermost first.
    former.standing = std::exchange(Common::handed, std::move(handed.standing));
    former.activity = std::exchange(activityHanded, handed.activity);
    former.changing = std::exchange(changingHanded, std::move(handed.changing));
    // Without a reader the mark becomes null, which hides the outer work's mark for the length of
    // the scope.
    const HandedMarkReader reader = markReader.load(std::memory_order_acquire);
    formerMark = std::exchange(markHanded, reader ? reader() : nullptr);
}

HandedStandingScope::~HandedStandingScope()
{
    Common::handed = std::move(former.standing);
    activityHanded = former.activity;
    changingHanded = std::move(former.changing);
    markHanded = formerMark;
}

void setHandedMarkReader(HandedMarkReader reader)
{
    markReader.store(reader, std::memory_order_release);
}

const void* handedMark()
{
    return markHanded;
}

void setStandingMaker(StandingMaker make)
{
    maker.store(make, std::memory_order_release);
}

void setWaiterStandingSource(WaiterKeySource key, WaiterStandingOf standingOf)
{
    // The reader goes in before the key source: a thread that sees the new key source then sees
    // the reader too.
    waiterStandingReader.store(standingOf, std::memory_order_release);
    waiterKeySource.store(key, std::memory_order_release);
}

const void* waiterKey()
{
    if (WaiterKeySource source = waiterKeySource.load(std::memory_order_acquire))
        return source();
    return nullptr;
}

StandingPtr waiterStandingOf(const void* key)
{
    WaiterStandingOf read = waiterStandingReader.load(std::memory_order_acquire);
    // A null key, as on a thread that runs no job, gives null without calling the reader.
    return key && read ? read(key) : nullptr;
}

StandingPtr waiterStanding()
{
    return waiterStandingOf(waiterKey());
}

void setStandingLentNotice(StandingLentNotice notice)
{
    lentNotice.store(notice, std::memory_order_release);
}

void noticeStandingLent()
{
    if (StandingLentNotice notice = lentNotice.load(std::memory_order_acquire))
        notice();
}

HostCallbackScope::HostCallbackScope(bool progress) : progress(progress)
{
    // Counters rather than flags let callbacks nest: a progress callback inside an event callback
    // makes the depths 2 and 1, and its end leaves 1 and 0.
    ++callbackDepth;
    if (progress)
        ++progressCallbackDepth;
}

HostCallbackScope::~HostCallbackScope()
{
    --callbackDepth;
    if (progress)
        --progressCallbackDepth;
}

bool insideHostCallback()
{
    return callbackDepth > 0;
}

bool insideProgressCallback()
{
    return progressCallbackDepth > 0;
}

} // namespace Halvo::Common
