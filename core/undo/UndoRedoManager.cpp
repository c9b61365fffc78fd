#include "core/undo/UndoRedoManager.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "common/Exception.h"
#include "common/Log.h"
#include "common/ScopeExit.h"
#include "common/thread/Behalf.h"
#include "common/thread/ThreadNumber.h"
#include "core/entity/DataBase.h"
#include "core/entity/Entity.h"
#include "core/events/CoreEventManager.h"
#include "core/property/PropertiesOwner.h"
#include "core/session/HalvoCore.h"
#include "core/undo/UndoRedoState.h"

namespace Halvo::Core {

namespace {
// suspendUndoRecording calls not yet matched on this thread.
thread_local int undoSuspension = 0;

[[noreturn]] void raiseStopped(const std::string& stepName);

// The manager's mutex, its owner known to the wait-for record. For a host's call: a wait that would
// close a circle is refused. (A progress callback waits as any call does: an undo that holds this
// mutex and waits for its reports' turn yields that wait where it would close a circle, leaving its
// reports to the callback's thread.) Work handed on by an undo or redo (a job its callbacks wait
// for) is refused whichever thread runs it: the undo holds the mutex while it waits for that work.
class HistoryLock
{
public:
    // For the manager's own work: never refused, its wait only recorded.
    HistoryLock(Common::Mutex& mutex, Common::MutexOwner& owner) : mutex(mutex), owner(owner)
    {
        owner.lock(mutex, false);
    }
    // For a host's call (what names it). A wait of a step's end (mayCloseCircle) is never refused for
    // a circle; the record refuses another wait of the circle.
    HistoryLock(Common::Mutex& mutex, Common::MutexOwner& owner, const char* what, std::int32_t movingActivity,
                bool mayCloseCircle = false)
        : mutex(mutex), owner(owner)
    {
        const std::int32_t handed = Common::handedActivity();
        if (handed >= 0 && handed == movingActivity)
            throw ExceptionCore("%s is refused inside a job of an undo or redo", "", "", 0, what);
        const std::string circle = owner.lock(mutex, !mayCloseCircle);
        if (!circle.empty())
            Common::refuseCircle(what, "the undo history, which another thread holds", circle);
    }
    HistoryLock(const HistoryLock&) = delete;
    HistoryLock& operator=(const HistoryLock&) = delete;
    ~HistoryLock() { owner.unlock(mutex); }

private:
    Common::Mutex& mutex;
    Common::MutexOwner& owner;
};
} // namespace

// What an operation tells once it has released the manager's mutex, in the order it was added. A
// failure of one notice (a host callback that raises) leaves at once, as an emit does.
class UndoRedoManager::Notices
{
public:
    void add(std::function<void()> notice) { notices.push_back(std::move(notice)); }
    void fire()
    {
        std::vector<std::function<void()>> pending;
        pending.swap(notices);
        for (const std::function<void()>& notice : pending)
            notice();
    }

private:
    std::vector<std::function<void()>> notices;
};

namespace {
// Versions of the open records, unique across managers: a thread's cached records can never pass for
// those of a manager made later at the same address.
std::atomic<std::uint64_t> recordsVersions{0};

std::uint64_t nextRecordsVersion()
{
    return recordsVersions.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The records this thread took last, and the version they were taken at.
struct RecordsSeen
{
    std::uint64_t version = 0;
    std::shared_ptr<UndoRedoStep::Records> records;
};
thread_local RecordsSeen recordsSeen;
} // namespace

UndoRedoManager::UndoRedoManager(HalvoCore& core) : core(core), openRecordsVersion(nextRecordsVersion()) {}

UndoRedoManager::~UndoRedoManager()
{
    const HistoryLock lock(mutex(), historyOwner);
    if (UndoRedoStep* step = openStep.load(std::memory_order_acquire)) {
        withdrawOpenStep();
        delete step;
    }
    deleteChainLocked();
}

void UndoRedoManager::suspendUndoRecording()
{
    ++undoSuspension;
}

void UndoRedoManager::resumeUndoRecording()
{
    --undoSuspension;
}

bool UndoRedoManager::isUndoRecordingSuspended()
{
    return undoSuspension > 0;
}

void UndoRedoManager::send(std::int32_t code, const MoveFlags& flags)
{
    emitFromFactory([code, flags]() -> IEmitter::IMessage* {
        return new Message(code, flags.entitiesModified, flags.entitiesCreated, flags.entitiesDeleted,
                           flags.propertiesChanged);
    });
}

void UndoRedoManager::setEnabled(bool on)
{
    switchTo(on, false);
}

void UndoRedoManager::switchOffForReplacement()
{
    switchTo(false, true);
}

void UndoRedoManager::switchTo(bool on, bool replacing)
{
    Notices notices;
    {
        const HistoryLock lock(mutex(), historyOwner, "setEnabled", movingActivity.load(std::memory_order_acquire));
        if (replacing && openStep.load(std::memory_order_acquire))
            openStepReplaced.store(true, std::memory_order_release);
        if (enabled.load(std::memory_order_acquire) && !on)
            clearLocked(notices);
        enabled.store(on, std::memory_order_release);
        stopRequested.store(false, std::memory_order_release);
    }
    notices.fire();
}

void UndoRedoManager::clear()
{
    Notices notices;
    {
        const HistoryLock lock(mutex(), historyOwner, "clearUndoRedo", movingActivity.load(std::memory_order_acquire));
        clearLocked(notices);
    }
    notices.fire();
}

void UndoRedoManager::clearLocked(Notices& notices)
{
    if (openStep.load(std::memory_order_acquire)) {
        clearRequested = true;
        return;
    }
    if (!currentState)
        return;
    deleteChainLocked();
    // Built and emitted whether anyone listens or not.
    notices.add([this] { emit(new Message(kChanged, false, false, false, false)); });
    notices.add([] { CoreEventManager::get()->emitUndoRedoStackChanged(); });
}

void UndoRedoManager::deleteChainLocked() noexcept
{
    // The session's folder may go next: nothing handed to the remover may outlive it.
    StateFileRemover::waitFor(std::exchange(lastRemoval, 0));
    if (!currentState)
        return;
    currentState->dropUndo();
    currentState->dropRedo();
    delete currentState;
    currentState = nullptr;
}

void UndoRedoManager::removeLaterLocked(std::vector<std::string> files) noexcept
{
    if (!files.empty())
        lastRemoval = std::max(lastRemoval, StateFileRemover::removeLater(std::move(files)));
}

void UndoRedoManager::withdrawOpenStep()
{
    if (UndoRedoStep* const step = openStep.load(std::memory_order_acquire))
        splitNextRecords = step->getRecords()->hadManyRecorders();
    openStep.store(nullptr, std::memory_order_release);
    openStepAutomatic.store(false, std::memory_order_release);
    openStepReplaced.store(false, std::memory_order_release);
    publishOpenRecords(nullptr);
    announcedEnd.reset();
    core.getDataBase().getProvider().releaseHeldIds();
    tellStepWaiters();
}

void UndoRedoManager::tellStepWaiters()
{
    {
        // Taken so that a waiter between its test and its wait does not miss the news.
        std::lock_guard<std::mutex> lock(stepMutex);
    }
    stepWithdrawn.notify_all();
}

bool UndoRedoManager::automaticStepOpen() const
{
    return openStep.load(std::memory_order_acquire) && openStepAutomatic.load(std::memory_order_acquire) &&
           openStepOpener.load(std::memory_order_acquire) != Common::threadNumber();
}

void UndoRedoManager::waitForAutomaticSteps(const char* what)
{
    core.getChangeGate().waitGivingUp(
        [this] {
            std::unique_lock<std::mutex> lock(stepMutex);
            stepWithdrawn.wait(lock, [this] { return !automaticStepOpen(); });
        },
        what);
}

bool UndoRedoManager::askForHostStep(const std::string& name, const std::string& userData)
{
    const HistoryLock lock(mutex(), historyOwner, "startUndoRedoStep", movingActivity.load(std::memory_order_acquire));
    // One host asks at a time; another one waits as before.
    if (hostRequest)
        return false;
    hostRequest = std::make_unique<HostRequest>(name, userData, Common::currentActivity(), Common::threadNumber());
    hostAsking.store(true, std::memory_order_release);
    return true;
}

UndoRedoStep* UndoRedoManager::startHostStep(const std::string& name, const std::string& userData)
{
    if (!enabled.load(std::memory_order_acquire) || isUndoRecordingSuspended())
        return nullptr;
    ChangeGate::checkNotInsideChange("startUndoRedoStep");
    // Asked for first, as a lock that prefers its writers: the next call that would open an automatic
    // step opens this one instead, so the host waits only for the automatic steps open now.
    bool asked = askForHostStep(name, userData);
    // The step opened for this request, which is withdrawn; null when none was.
    auto withdrawRequest = [this, &asked]() -> UndoRedoStep* {
        if (!std::exchange(asked, false))
            return nullptr;
        const HistoryLock lock(mutex(), historyOwner);
        UndoRedoStep* const opened = hostRequest->opened.load(std::memory_order_acquire);
        hostRequest.reset();
        hostAsking.store(false, std::memory_order_release);
        return opened;
    };
    try {
        for (;;) {
            waitForAutomaticSteps("startUndoRedoStep");
            if (asked && hostRequest->opened.load(std::memory_order_acquire))
                return withdrawRequest();
            // Held while opening, so that no undo, redo, load or reset is at work: the entity read
            // lock is then free for the step.
            const ChangeGate::Pass pass(core.getChangeGate(), "startUndoRedoStep");
            UndoRedoStep* step = startUndoRedoStep(name, userData, false);
            if (UndoRedoStep* opened = withdrawRequest())
                step = opened;
            // Another thread's call opened its step meanwhile: wait for that one too.
            if (step || !automaticStepOpen())
                return step;
            asked = askForHostStep(name, userData);
        }
    } catch (...) {
        // A wait refused after the step was opened for the host: the host has its step all the same.
        if (UndoRedoStep* opened = withdrawRequest())
            return opened;
        throw;
    }
}

void UndoRedoManager::endHostStep(bool cancel)
{
    UndoRedoStep* step = nullptr;
    {
        const HistoryLock lock(mutex(), historyOwner, "endUndoRedoStep", movingActivity.load(std::memory_order_acquire),
                               true);
        if (!openStepAutomatic.load(std::memory_order_acquire))
            step = openStep.load(std::memory_order_acquire);
    }
    endUndoRedoStep(step, cancel, true);
}

UndoRedoStep* UndoRedoManager::startUndoRedoStep(const std::string& name, const std::string& userData,
                                                 bool automatic)
{
    if (!enabled.load(std::memory_order_acquire) || isUndoRecordingSuspended())
        return nullptr;
    // Most calls join the open step: they need not queue for the mutex to learn it. The step does not
    // end under a caller that holds a pass: its end waits for the pass.
    if (openStep.load(std::memory_order_acquire))
        return nullptr;
    // A call inside a callback opens a step whose end comes before the callback returns: announced
    // now, while the thread holds only what it keeps until then, and refused if the end would close a
    // circle (a thread that holds a pass waits for this callback's call), before the call changed
    // anything.
    std::unique_ptr<AnnouncedEnd> announced;
    if (automatic && Common::insideHostCallback()) {
        announced = std::make_unique<AnnouncedEnd>();
        announced->target = core.getChangeGate().readerWaitTarget();
        announced->wait.emplace(*announced->target, Common::BlockingWait::kAnnounced);
        if (announced->wait->closesCircle()) {
            // Another thread's step opened meanwhile: the call joins it, and opens none.
            if (openStep.load(std::memory_order_acquire))
                return nullptr;
            Common::refuseCircle(name.c_str(), "the calls that change the session", announced->wait->circleThreads());
        }
    }
    // Taken only when the first state must be made: it reads every entity, so the changing calls of
    // other threads leave first. The gate comes before the mutex: the locks are let go to take it.
    std::optional<ChangeGate::Exclusive> gate;
    for (bool needsGate = false;; needsGate = true) {
        if (needsGate)
            gate.emplace(core.getChangeGate(), ChangeGate::Work::kRead, "startUndoRedoStep");
        const HistoryLock lock(mutex(), historyOwner);
        if (!enabled.load(std::memory_order_acquire) || openStep.load(std::memory_order_acquire) ||
            inUndoRedo.load(std::memory_order_acquire))
            return nullptr;
        // Never waits: the mutex is held, and the entity lock comes first in every other path.
        EntityTryReadLock readLock(core);
        if (!readLock.locked())
            return nullptr;
        if (!currentState) {
            if (!gate)
                continue;
            currentState = createFirstState().release();
        }
        // A host waits for its step: this call opens the host's step and joins it.
        const bool forHost = automatic && hostRequest && !hostRequest->opened.load(std::memory_order_acquire);
        const std::int32_t activity = forHost ? hostRequest->activity : Common::currentActivity();
        auto step = std::make_unique<UndoRedoStep>(forHost ? hostRequest->name : name,
                                                   forHost ? hostRequest->userData : userData, currentState, activity,
                                                   splitNextRecords);
        stopRequested.store(false, std::memory_order_release);
        stopMessageSent.store(false, std::memory_order_release);
        publishOpenRecords(step->getRecords());
        openStepAutomatic.store(automatic && !forHost, std::memory_order_release);
        openStepOpener.store(forHost ? hostRequest->thread : Common::threadNumber(), std::memory_order_release);
        openStepActivity.store(activity, std::memory_order_release);
        openStepStopped.store(false, std::memory_order_release);
        openStepStopTold.store(false, std::memory_order_release);
        openStepReplaced.store(false, std::memory_order_release);
        // Before the step is seen: an id freed in it must not go to another entity while the step's
        // rollback may still put the deleted one back under it.
        core.getDataBase().getProvider().holdRemovedIds();
        openStep.store(step.get(), std::memory_order_release);
        if (forHost) {
            // The host ends its step, outside any callback.
            hostRequest->opened.store(step.release(), std::memory_order_release);
            tellStepWaiters();
            return nullptr;
        }
        announcedEnd = std::move(announced);
        return step.release();
    }
}

void UndoRedoManager::endUndoRedoStep(UndoRedoStep* step, bool cancel, bool hostStep)
{
    if (!step)
        return;
    ChangeGate& gate = core.getChangeGate();
    // Whether the step was stopped is sealed under the mutex, once the gate is held; the gate is
    // taken for what the step looked like before, and taken again as a replacer when a stop was
    // decided in between (at most once: no stop is decided after the seal).
    bool stop =
        openStep.load(std::memory_order_acquire) == step && openStepStopped.load(std::memory_order_acquire);
    std::optional<std::string> stoppedName;
    for (;;) {
        // Taken before any lock, also for a step that looks empty: another thread's call that joined
        // the step may not have recorded its change yet. Its pass is given back only when it has, so
        // the step is judged, exported or dropped once the calls recording into it have left. A
        // stopped step is rolled back, which replaces entities: as a replacer where the thread may
        // wait for one, else (inside a callback of a call that changes entities) as a reader, which
        // waits only for the calls at work. A host's end raises where it may not wait (inside a
        // progress callback or a job); no end is refused for a circle of waits: another wait of the
        // circle is.
        const ChangeGate::Work work = stop && gate.mayHold(ChangeGate::Work::kReplace) ? ChangeGate::Work::kReplace
                                                                                       : ChangeGate::Work::kRead;
        std::optional<ChangeGate::Exclusive> hold;
        if (hostStep || gate.mayHold(work))
            hold.emplace(gate, work, "endUndoRedoStep", true);
        Notices notices;
        std::exception_ptr failure;
        {
            // The rollback needs the entity write lock, which comes before the mutex.
            std::optional<Common::WriteLock> entityLock;
            if (stop && hold)
                entityLock.emplace(core.getEntityLock());
            const HistoryLock lock(mutex(), historyOwner);
            // A host ends only a host's step, even one at the address of its own ended step.
            if (openStep.load(std::memory_order_acquire) != step ||
                (hostStep && openStepAutomatic.load(std::memory_order_acquire)))
                return;
            // Decided by the stop checks of the opener's calls, not by the request: a call that
            // returned normally keeps its change, whenever a stop arrives.
            if (step->getRecords()->seal() && !stop) {
                stop = true;
                continue;
            }
            // Consumed by the step it ends.
            if (stop)
                stopRequested.store(false, std::memory_order_release);
            // The host is told of its stopped step by its end, once the step is gone, unless one of
            // its calls told it already (that call's check, or a callback's call inside it that let
            // the stop out): a host that was told ends its step without a second raise.
            if (stop && hostStep && !openStepStopTold.load(std::memory_order_acquire))
                stoppedName = step->getName();
            // A reset or load since the step opened: its records are of entities that are gone.
            const bool replaced = openStepReplaced.load(std::memory_order_acquire);
            if (!hold) {
                // Nothing may be read or replaced here: the step goes, and with it the history its
                // changes are missing from.
                abandonLocked(*step, notices);
            } else {
                const bool clearing = std::exchange(clearRequested, false);
                try {
                    if (stop && !replaced && step->getFromState() == currentState) {
                        commitStoppedLocked(*step, cancel, notices);
                    } else if (clearing || replaced || !enabled.load(std::memory_order_acquire) ||
                               (cancel && step->isEmpty()) || step->getFromState() != currentState) {
                        // Undo went off, the session was replaced, or the step is empty: it leaves no
                        // trace, and touches nothing.
                        withdrawOpenStep();
                        delete step;
                    } else {
                        commitLocked(*step, false, notices);
                    }
                } catch (...) {
                    failure = std::current_exception();
                }
                if (clearing)
                    clearLocked(notices);
            }
        }
        notices.fire();
        if (failure)
            std::rethrow_exception(failure);
        if (stoppedName)
            raiseStopped(*stoppedName);
        return;
    }
}

void UndoRedoManager::abandonStep(UndoRedoStep* step) noexcept
{
    if (!step)
        return;
    Notices notices;
    {
        const HistoryLock lock(mutex(), historyOwner);
        if (openStep.load(std::memory_order_acquire) != step)
            return;
        if (openStepStopped.load(std::memory_order_acquire))
            stopRequested.store(false, std::memory_order_release);
        abandonLocked(*step, notices);
    }
    try {
        notices.fire();
    } catch (const Exception& error) {
        logExceptionMessage(error);
    } catch (...) {
        // The step is gone either way.
    }
}

void UndoRedoManager::abandonLocked(UndoRedoStep& step, Notices& notices)
{
    withdrawOpenStep();
    delete &step;
    clearRequested = false;
    clearLocked(notices);
}

void UndoRedoManager::commitStoppedLocked(UndoRedoStep& step, bool cancel, Notices& notices)
{
    std::shared_ptr<UndoRedoStep::Records> own = step.takeOpenerRecords();
    if (!own) {
        if (cancel && step.isEmpty()) {
            withdrawOpenStep();
            delete &step;
        } else {
            commitLocked(step, true, notices);
        }
        return;
    }
    // Other activities' calls joined the step and returned normally: what they alone recorded stays in
    // the history as a step of that name; the rest, the stopped activity's, is rolled back after it.
    const std::string userData = step.getUserData();
    // Nothing of theirs alone: no step of its own in the history.
    if (step.isEmpty()) {
        withdrawOpenStep();
        delete &step;
    } else {
        commitLocked(step, false, notices);
    }
    auto stopped = std::make_unique<UndoRedoStep>(std::move(own), userData, currentState);
    if (!currentState || stopped->isEmpty())
        return;
    commitLocked(*stopped.release(), true, notices);
}

void UndoRedoManager::commitLocked(UndoRedoStep& step, bool stop, Notices& notices)
{
    withdrawOpenStep();
    std::unique_ptr<UndoRedoStep> owned(&step);
    // The caller does not wait for the dropped branch's files: they are removed on another thread,
    // handed over once the new state's file is written, as the two would contend for the folder.
    std::vector<std::string> dropped;
    if (currentState->nextStep)
        currentState->dropRedo(&dropped);
    UndoRedoState* const reached = step.close();
    currentState->nextStep = owned.release();
    currentState = reached;
    try {
        if (!stop) {
            exportState(*reached);
        } else {
            // Rolled back at once, without log lines. Undo stays on: other threads wait for the
            // mutex and then see the history as the rollback left it; nothing records meanwhile, as
            // in any undo (inUndoRedo).
            const MoveFlags flags = flagsOf(Direction::kUndo, 1);
            CoreEventManager::get()->emitBeforeUndoRedo();
            send(kUndoStarting, flags);
            moveLocked(Direction::kUndo, 1, false, flags, notices);
            currentState->dropRedo(&dropped);
        }
    } catch (...) {
        removeLaterLocked(std::move(dropped));
        // A history whose newest state has no file, or that could not be rolled back, cannot be
        // trusted any more.
        clearLocked(notices);
        throw;
    }
    removeLaterLocked(std::move(dropped));
    notices.add([this] { emit(new Message(kChanged, false, false, false, false)); });
    notices.add([] { CoreEventManager::get()->emitUndoRedoStackChanged(); });
}

template <typename Visitor>
void UndoRedoManager::forEachStep(Direction direction, Visitor&& visitor) const
{
    for (const UndoRedoState* state = currentState; state;) {
        UndoRedoStep* const step = direction == Direction::kUndo ? state->previousStep : state->nextStep;
        // A step without the state it leads to is not closed: the history ends before it.
        if (!step || !step->getToState() || !visitor(*step))
            return;
        state = direction == Direction::kUndo ? step->getFromState() : step->getToState();
    }
}

UndoRedoManager::MoveFlags UndoRedoManager::flagsOf(Direction direction, std::uint32_t count) const
{
    MoveFlags flags;
    std::uint32_t left = count;
    forEachStep(direction, [&](const UndoRedoStep& step) {
        if (left == 0)
            return false;
        --left;
        // The lists of the state the step leads to (for undo, the state being left).
        const UndoRedoState* listed = step.getToState();
        flags.entitiesModified |= !listed->modifiedIds.empty();
        flags.entitiesCreated |= !listed->createdIds.empty();
        flags.entitiesDeleted |= !listed->deletedIds.empty();
        flags.propertiesChanged |= step.hasPropertyChanges();
        return true;
    });
    return flags;
}

void UndoRedoManager::undo(std::uint32_t count, bool verbose)
{
    if (verbose && !enabled.load(std::memory_order_acquire))
        return;
    move(Direction::kUndo, count, verbose);
}

void UndoRedoManager::redo(std::uint32_t count)
{
    if (!enabled.load(std::memory_order_acquire))
        return;
    move(Direction::kRedo, count, true);
}

void UndoRedoManager::move(Direction direction, std::uint32_t count, bool verbose)
{
    const char* const what = direction == Direction::kUndo ? "undo" : "redo";
    ChangeGate::checkNotInsideChange(what);
    MoveFlags flags;
    for (;;) {
        // The automatic steps of other threads' running calls end when those calls leave.
        waitForAutomaticSteps(what);
        const HistoryLock lock(mutex(), historyOwner);
        // Moving under an open step would take the state it started from away from it: a host's
        // step is left alone.
        if (!openStep.load(std::memory_order_acquire)) {
            flags = flagsOf(direction, count);
            break;
        }
        if (!automaticStepOpen())
            return;
    }
    CoreEventManager::get()->emitBeforeUndoRedo();
    send(direction == Direction::kUndo ? kUndoStarting : kRedoStarting, flags);
    Notices notices;
    std::exception_ptr failure;
    for (bool moved = false; !moved;) {
        {
            EntityWriteLock entityLock(core, what);
            const HistoryLock lock(mutex(), historyOwner);
            if (openStep.load(std::memory_order_acquire)) {
                if (!automaticStepOpen())
                    return;
            } else {
                moved = true;
                try {
                    moveLocked(direction, count, verbose, flags, notices);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
        }
        // A call that opened its step meanwhile ends it once the gate is let go.
        if (!moved)
            waitForAutomaticSteps(what);
    }
    notices.fire();
    if (failure)
        std::rethrow_exception(failure);
}

void UndoRedoManager::moveLocked(Direction direction, std::uint32_t count, bool verbose, const MoveFlags& flags,
                                 Notices& notices)
{
    const bool undoing = direction == Direction::kUndo;
    CoreEventManager* const events = CoreEventManager::get();
    // Every way out of the section: recording and the unsafe mode end, then kUndoLeaving (kRedoLeaving)
    // and LeavingUnsafeMode.
    auto leave = [&] {
        movingActivity.store(-1, std::memory_order_release);
        inUndoRedo.store(false, std::memory_order_release);
        core.setUnsafeMode(false);
        send(undoing ? kUndoLeaving : kRedoLeaving, flags);
        events->emitLeavingUnsafeMode();
    };
    std::uint32_t moved = 0;
    auto stackChanged = [] { CoreEventManager::get()->emitUndoRedoStackChanged(); };
    inUndoRedo.store(true, std::memory_order_release);
    movingActivity.store(Common::currentActivity(), std::memory_order_release);
    try {
        core.setUnsafeMode(true);
        events->emitEnteringUnsafeMode();
        send(undoing ? kUndoEntered : kRedoEntered, flags);
        for (; moved < count; ++moved) {
            UndoRedoStep* const step =
                !currentState ? nullptr : (undoing ? currentState->previousStep : currentState->nextStep);
            if (!step || !step->getToState())
                throw ExceptionCore(undoing ? "can't undo : empty stack" : "can't redo : empty stack", "", "", 0);
            if (undoing) {
                if (verbose)
                    Common::logInfo("Undo step : \"%s\"\n", step->getName().c_str());
                step->undo();
                currentState = step->getFromState();
            } else {
                Common::logInfo("Redo step : \"%s\"\n", step->getName().c_str());
                step->redo();
                currentState = step->getToState();
            }
        }
    } catch (const Exception& error) {
        const Exception plain(error);
        leave();
        // The stacks changed even though the move failed: a host's view must not go stale.
        if (moved > 0)
            notices.add(stackChanged);
        throw plain;
    } catch (...) {
        leave();
        if (moved > 0)
            notices.add(stackChanged);
        throw;
    }
    leave();
    notices.add([events] { events->emitAfterUndoRedo(); });
    notices.add([this, undoing, flags] { send(undoing ? kUndoDone : kRedoDone, flags); });
    notices.add(stackChanged);
}

UndoRedoStep* UndoRedoManager::stepAt(Direction direction, std::uint32_t index) const
{
    UndoRedoStep* found = nullptr;
    forEachStep(direction, [&](UndoRedoStep& step) {
        if (index == 0) {
            found = &step;
            return false;
        }
        --index;
        return true;
    });
    return found;
}

std::vector<std::string> UndoRedoManager::stackOf(Direction direction) const
{
    std::vector<std::string> names;
    if (!enabled.load(std::memory_order_acquire))
        return names;
    const HistoryLock lock(mutex(), historyOwner, direction == Direction::kUndo ? "getUndoStack" : "getRedoStack",
                           movingActivity.load(std::memory_order_acquire));
    forEachStep(direction, [&](const UndoRedoStep& step) {
        names.push_back(step.getName());
        return true;
    });
    return names;
}

std::vector<std::string> UndoRedoManager::getUndoStack() const
{
    return stackOf(Direction::kUndo);
}

std::vector<std::string> UndoRedoManager::getRedoStack() const
{
    return stackOf(Direction::kRedo);
}

UndoRedoStep* UndoRedoManager::getUndoStep(std::uint32_t index) const
{
    if (!enabled.load(std::memory_order_acquire))
        return nullptr;
    const HistoryLock lock(mutex(), historyOwner);
    return stepAt(Direction::kUndo, index);
}

UndoRedoStep* UndoRedoManager::getRedoStep(std::uint32_t index) const
{
    if (!enabled.load(std::memory_order_acquire))
        return nullptr;
    const HistoryLock lock(mutex(), historyOwner);
    return stepAt(Direction::kRedo, index);
}

std::string UndoRedoManager::getUndoStepUserData(std::uint32_t index) const
{
    const HistoryLock lock(mutex(), historyOwner, "getUndoStepUserData", movingActivity.load(std::memory_order_acquire));
    const UndoRedoStep* step = getUndoStep(index);
    return step ? step->getUserData() : std::string();
}

std::string UndoRedoManager::getRedoStepUserData(std::uint32_t index) const
{
    const HistoryLock lock(mutex(), historyOwner, "getRedoStepUserData", movingActivity.load(std::memory_order_acquire));
    const UndoRedoStep* step = getRedoStep(index);
    return step ? step->getUserData() : std::string();
}

std::string UndoRedoManager::getOpenStepName() const
{
    const std::shared_ptr<UndoRedoStep::Records> records = std::atomic_load(&openRecords);
    return records ? records->getName() : std::string();
}

namespace {
// The recording call belongs to another activity than the one that opened the step.
bool joins(const UndoRedoStep::Records& records)
{
    return records.getOpenerActivity() != Common::currentActivity();
}
} // namespace

void UndoRedoManager::publishOpenRecords(std::shared_ptr<UndoRedoStep::Records> records)
{
    std::atomic_store(&openRecords, std::move(records));
    // After the store: a recorder that reads the new version finds the new records.
    openRecordsVersion.store(nextRecordsVersion(), std::memory_order_release);
}

UndoRedoStep::Records* UndoRedoManager::recordingTarget() const
{
    // The cheap tests first: most changes happen with no step open.
    if (!openStep.load(std::memory_order_acquire) || inUndoRedo.load(std::memory_order_acquire) ||
        isUndoRecordingSuspended())
        return nullptr;
    const std::uint64_t version = openRecordsVersion.load(std::memory_order_acquire);
    if (recordsSeen.version != version) {
        // Records newer than the version, at worst: the next call takes them again.
        recordsSeen.records = std::atomic_load(&openRecords);
        recordsSeen.version = version;
    }
    // Records taken just before the step ended are closed: a record made in them is dropped.
    return recordsSeen.records.get();
}

void UndoRedoManager::recordCreatedEntity(std::uint32_t id)
{
    if (UndoRedoStep::Records* const records = recordingTarget())
        records->recordCreated(id, joins(*records));
}

void UndoRedoManager::recordPropertyChanging(PropertiesOwner* owner, const std::string& propertyName,
                                             const PropertyContainer* property, const std::string* valueText)
{
    Entity* const entity = owner ? owner->asEntity() : nullptr;
    if (!entity)
        return;
    if (UndoRedoStep::Records* const records = recordingTarget())
        records->recordPropertyChanging(*owner, entity->getId(), propertyName, joins(*records), property, valueText);
}

void UndoRedoManager::recordPropertyChanged(PropertiesOwner* owner, const std::string& propertyName,
                                            const PropertyContainer* property)
{
    Entity* const entity = owner ? owner->asEntity() : nullptr;
    if (!entity)
        return;
    if (UndoRedoStep::Records* const records = recordingTarget())
        records->recordPropertyChanged(*owner, entity->getId(), propertyName, property);
}

void UndoRedoManager::recordDeletedEntity(Entity* entity)
{
    if (!entity)
        return;
    UndoRedoStep::Records* const records = recordingTarget();
    if (records && core.getDataBase().isPublic(entity))
        records->recordDeleted(entity->getId(), joins(*records));
}

void UndoRedoManager::recordModifiedEntity(Entity* entity)
{
    if (!entity)
        return;
    UndoRedoStep::Records* const records = recordingTarget();
    if (records && core.getDataBase().isPublic(entity))
        records->recordModified(entity->getId(), joins(*records));
}

void UndoRedoManager::requestStop()
{
    stopRequested.store(true, std::memory_order_release);
    // The records keep the name alive even if the step ends meanwhile.
    if (const std::shared_ptr<UndoRedoStep::Records> records = std::atomic_load(&openRecords)) {
        const std::string& name = records->getName();
        Common::logInfo("Stopping the execution: %s execution will be stopped at the end of the current step\n",
                        name.empty() ? "Script" : name.c_str());
    }
}

namespace {
std::atomic<void (*)()> stopCheckedHook{nullptr};

// The stop of the step of that name, as its calls and its end raise it.
ExceptionStopScript stopOf(const std::string& stepName)
{
    return ExceptionStopScript("%s execution has been stopped.", "", "", 0,
                               stepName.empty() ? "Script" : stepName.c_str());
}

[[noreturn]] void raiseStopped(const std::string& stepName)
{
    throw stopOf(stepName);
}
} // namespace

void UndoRedoManager::setStopCheckedHook(void (*hook)())
{
    stopCheckedHook.store(hook, std::memory_order_release);
}

void UndoRedoManager::checkStopRequest()
{
    decideStop();
    if (void (*hook)() = stopCheckedHook.load(std::memory_order_acquire))
        hook();
}

bool UndoRedoManager::stopDecidedForCaller() const
{
    // The step first: its flags are written before it is published, so they are read as its own.
    return openStep.load(std::memory_order_acquire) && openStepStopped.load(std::memory_order_acquire) &&
           openStepActivity.load(std::memory_order_acquire) == Common::currentActivity();
}

void UndoRedoManager::raiseIfStopped() const
{
    if (stopDecidedForCaller())
        raiseStopped(getOpenStepName());
}

void UndoRedoManager::noteStopTold(const std::string* message)
{
    if (!stopDecidedForCaller())
        return;
    // What a callback let through may be another session's stop, or an exception of the host's own.
    if (message && *message != stopOf(getOpenStepName()).getMessage())
        return;
    openStepStopTold.store(true, std::memory_order_release);
}

void UndoRedoManager::stopBeforeCall()
{
    // Every later call of a stopped activity raises before its work: a stopped delete's entity is
    // not looked for, and nothing is changed that the step's end would have to take back.
    raiseIfStopped();
    if (!openStepReplaced.load(std::memory_order_acquire) || !stopRequested.load(std::memory_order_acquire))
        return;
    // A replaced step's end rolls nothing back: its opener's stop is decided here, before the work.
    const std::shared_ptr<UndoRedoStep::Records> records = std::atomic_load(&openRecords);
    if (records && records->getOpenerActivity() == Common::currentActivity() && records->stop(openStepStopped))
        raiseStopped(records->getName());
}

void UndoRedoManager::decideStop()
{
    // A replaced step's stops are decided before the calls' work (stopBeforeCall): a call that got
    // this far keeps its change, which no rollback would take back.
    const bool replaced =
        openStepReplaced.load(std::memory_order_acquire) && openStep.load(std::memory_order_acquire);
    // A step stopped in one call of its opener's activity stays stopped for every later one: its end
    // rolls their changes back, so they all raise, whatever became of the request.
    if (!replaced)
        raiseIfStopped();
    const std::int32_t activity = Common::currentActivity();
    if (!enabled.load(std::memory_order_acquire))
        return;
    // Read before the exchange: every call passes here, and a write would bounce the line between
    // the threads' cores.
    if (!stopMessageSent.load(std::memory_order_acquire) && !stopMessageSent.exchange(true, std::memory_order_acq_rel))
        send(kStopChecked, MoveFlags());
    if (!stopRequested.load(std::memory_order_acquire))
        return;
    // Decided on the open step's records, not under the history's mutex: a thread that reads the
    // history meanwhile must not make the check decide nothing.
    const std::shared_ptr<UndoRedoStep::Records> records = std::atomic_load(&openRecords);
    if (!records) {
        stopRequested.store(false, std::memory_order_release);
        return;
    }
    // The stop is the opener's: another activity's call that joined the step goes on, and what it
    // recorded stays when the step is rolled back.
    if (replaced || records->getOpenerActivity() != activity)
        return;
    // The step's end came first and decided without this call: the call keeps its change.
    if (!records->stop(openStepStopped))
        return;
    raiseStopped(records->getName());
}

UndoRedoStepGuard::UndoRedoStepGuard(UndoRedoManager& manager, const std::string& name,
                                     const std::string& userData, bool cancel)
    : manager(manager), step(manager.startUndoRedoStep(name, userData)), cancel(cancel)
{
}

UndoRedoStepGuard::~UndoRedoStepGuard()
{
    try {
        manager.endUndoRedoStep(step, cancel);
    } catch (const Exception& error) {
        logExceptionMessage(error);
    } catch (...) {
        // A destructor never throws.
    }
}

} // namespace Halvo::Core
