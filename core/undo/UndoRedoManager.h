#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/Emitter.h"
#include "common/thread/Mutex.h"
#include "common/thread/WaitFor.h"
#include "core/undo/UndoRedoStep.h"

namespace Halvo::Core {

class Entity;
class HalvoCore;
class PropertiesOwner;
class PropertyContainer;
class UndoRedoState;

// The session's undo and redo history: the chain of states joined by steps, the one step that
// records at a time, the moves along the chain, and the request to stop a running script at the end
// of its step. The history has no length limit.
//
// Locks: the core's change gate before its entity lock before the manager's (re-entrant) mutex, never
// the other way round. startUndoRedoStep holds the mutex and only tries the entity read lock; it
// takes the gate exclusively first when it makes the first state. undo, redo and the end of a stopped
// step take the entity write lock (gate included) first; a step's end takes the gate exclusively
// before the mutex when it may commit, so that its state is written while no other call changes
// entities. EnteringUnsafeMode, LeavingUnsafeMode, kUndoEntered, kUndoLeaving, kRedoEntered,
// kRedoLeaving, kStopChecked and the property events of an undo or redo fire inside the locked
// section; BeforeUndoRedo, kUndoStarting and kRedoStarting before it (unless a stopped step's rollback
// runs, which is inside); AfterUndoRedo, UndoRedoStackChanged, kChanged, kUndoDone and kRedoDone once
// the mutex is released.
//
// Work done on behalf of an undo or redo (a job its callbacks wait for, on any thread, the waiting one
// included: it belongs to the undo's activity, Common::currentActivity) may read entities but not
// change them (its pass is read-only), and the history's methods refuse it ("%s is refused inside a
// job of an undo or redo"): the undo holds the mutex while it waits for that work.
//
// Stops. The stop check of a call decides, once, whether the call stops; the step's end reads that
// decision, never the request. A stopped step is rolled back as far as its opener's activity recorded
// it; the calls of other activities that joined it returned normally and keep their changes.
//
// The open step is reached without the mutex by the recorders (any thread), requestStop and
// getOpenStep: its records are shared-owned, so that each of them sees a live step or none, and a
// record that reaches a step already closed is dropped.
class UndoRedoManager : public Common::ThreadSafe, public Emitter
{
public:
    // What the manager tells its receivers. The flags describe the steps that an undo or redo goes
    // over; they are false in kChanged and kStopChecked.
    class Message : public IEmitter::IMessage
    {
    public:
        Message(std::int32_t code, bool entitiesModified, bool entitiesCreated, bool entitiesDeleted,
                bool propertiesChanged)
            : code(code), entitiesModified(entitiesModified), entitiesCreated(entitiesCreated),
              entitiesDeleted(entitiesDeleted), propertiesChanged(propertiesChanged)
        {
        }
        const std::int32_t code;
        const bool entitiesModified;
        const bool entitiesCreated;
        const bool entitiesDeleted;
        const bool propertiesChanged;
    };
    enum MessageCode : std::int32_t
    {
        // A step was committed; the history was cleared.
        kChanged = 0,
        // Undo: before any lock; after EnteringUnsafeMode; at the end, after AfterUndoRedo; before
        // LeavingUnsafeMode, also on failure.
        kUndoStarting = 1,
        kUndoEntered = 2,
        kUndoDone = 3,
        kUndoLeaving = 4,
        // The same four for redo.
        kRedoStarting = 5,
        kRedoEntered = 6,
        kRedoDone = 7,
        kRedoLeaving = 8,
        // The first stop check after a step was opened.
        kStopChecked = 9,
    };

    explicit UndoRedoManager(HalvoCore& core);
    UndoRedoManager(const UndoRedoManager&) = delete;
    UndoRedoManager& operator=(const UndoRedoManager&) = delete;
    // Deletes the chain (and so the state files) and the open step, telling no one.
    ~UndoRedoManager() override;

    // Switches undo and redo on or off under the mutex; switching off clears the history (when the
    // step is open, at its end). Clears the stop request.
    void setEnabled(bool on);
    // setEnabled(false) for a reset or a load, the entity write lock held, before the entities go: the
    // open step, if any, is replaced. What it recorded belongs to entities that are gone, so its end
    // rolls nothing back (the step goes with the history), and a stop of its opener is decided before
    // a call's work from now on, so that a stopped call changes nothing that no rollback could take
    // back.
    void switchOffForReplacement();
    bool isEnabled() const { return enabled.load(std::memory_order_acquire); }
    // With a step open: the history is cleared when it ends. Otherwise deletes every step and state
    // (and their files); when there was a history, kChanged and UndoRedoStackChanged.
    void clear();

    // Opens a step and returns it, or returns null and opens nothing: undo off, a step already open,
    // an undo or redo running, recording suspended on the calling thread, or the entity read lock not
    // free at once. With an empty history the first state (a snapshot of every public entity) is made
    // first; when its export fails the exception leaves and nothing is opened.
    // automatic: the step of one call (the call's logger, the library's own), ended when the call
    // leaves; otherwise a host's, which other threads' changes join until the host ends it.
    UndoRedoStep* startUndoRedoStep(const std::string& name, const std::string& userData, bool automatic = true);
    // The host's step: first waits until no other thread's automatic step is open (they end when
    // their calls leave; the calling thread's pass, if any, is given up meanwhile), then opens a
    // step as startUndoRedoStep does. Automatic steps that would open while it waits open the
    // host's step instead (their calls join it), so the host waits only for the steps open when it
    // asked. Raises ExceptionCore "startUndoRedoStep is refused inside a callback or job of a call
    // that changes entities" there, where the wait could never end.
    UndoRedoStep* startHostStep(const std::string& name, const std::string& userData);
    // Ends the step when it is the open one; any other pointer, null included, ends nothing (null
    // takes no lock). The step is dropped when a reset or load replaced the session meanwhile
    // (stopped or not: nothing is rolled back), when a clear was asked meanwhile (the history is
    // cleared now, after a stopped step's rollback), when undo went off, or when cancel is set and it
    // recorded nothing. Otherwise it is
    // committed: the redo side goes, the step becomes the current state's next step and its new
    // state the current one, then kChanged and UndoRedoStackChanged. A stopped step
    // (checkStopRequest) is committed and rolled back at once (an undo of one step, without log
    // lines) and dropped with the redo side, which consumes the stop request; what other
    // activities' calls alone recorded in it is first committed as a step of its own and stays. The
    // rollback waits at the gate as a replacer, or as a reader inside a callback of a call that
    // changes entities (where a replacer would wait for that call); no end is refused for a circle
    // of waits (another wait of the circle is), and a call's own end is never refused at all. Ids
    // freed while the step was open are reused only from its end on. The history stays on while the
    // stopped step is rolled back. Should the state's file fail to be written, or the rollback
    // fail, the step is dropped, the whole history cleared (files, kChanged, UndoRedoStackChanged)
    // and the exception raised. A host's end (hostStep) of a stopped step raises ExceptionStopScript
    // once all that is done and told, unless a call of the host already raised that stop to it
    // (noteStopTold), whatever raised it inside that call: the host hears of a stop decided only in
    // its jobs, or in callbacks that kept it where no call of the host checks, and hears of it once.
    void endUndoRedoStep(UndoRedoStep* step, bool cancel, bool hostStep = false);
    // The host's end of its step: ends the open step when a host opened it; an automatic step (of
    // another thread's running call) is left to its call.
    void endHostStep(bool cancel);
    // The last resort of a call whose step's end raised: when the step is still the open one, drops it
    // and clears the history (its changes are missing from it), without waiting at the gate. No call
    // leaves its step open.
    void abandonStep(UndoRedoStep* step) noexcept;

    // Moves count steps back. With verbose nothing happens while undo is off, and "Undo step :
    // \"%s\"\n" is logged at INFO per step. The automatic steps of other threads' running calls are
    // waited for first (as startHostStep does, with the same refusal, "undo" or "redo"); nothing
    // happens while a host's step is open. Raises "can't undo :
    // empty stack" after moving over the steps there were, when there were fewer than count. A
    // failure raises as a plain Exception; LeavingUnsafeMode fires whatever happens, AfterUndoRedo
    // only on success, UndoRedoStackChanged on success and after a failure that moved a step.
    void undo(std::uint32_t count, bool verbose);
    // The same forwards: nothing while undo is off, "Redo step : \"%s\"\n" always logged, "can't
    // redo : empty stack".
    void redo(std::uint32_t count);

    // The names of the steps behind the current state, nearest first; empty while undo is off.
    std::vector<std::string> getUndoStack() const;
    // The names of the steps ahead, nearest first (only closed steps); empty while undo is off.
    std::vector<std::string> getRedoStack() const;
    // The step index places behind (ahead of) the current state, 0 the nearest; null while undo is off
    // or past the end. Only meaningful while the caller holds the manager's mutex: another thread may
    // drop the step as soon as it is released.
    UndoRedoStep* getUndoStep(std::uint32_t index) const;
    UndoRedoStep* getRedoStep(std::uint32_t index) const;
    // The user data of those steps, copied under the mutex; "" when there is no such step.
    std::string getUndoStepUserData(std::uint32_t index) const;
    std::string getRedoStepUserData(std::uint32_t index) const;

    // The open step, read without the mutex: compare it, or pass it to endUndoRedoStep; never read
    // through it.
    UndoRedoStep* getOpenStep() const { return openStep.load(std::memory_order_acquire); }
    bool hasOpenStep() const { return getOpenStep() != nullptr; }
    // The name of the open step ("" with none), safe from any thread.
    std::string getOpenStepName() const;

    // The recorders: each records into the open step only when one is open, no undo or redo runs and
    // recording is not suspended on the calling thread. A public entity just registered under the id.
    void recordCreatedEntity(std::uint32_t id);
    // Before and after a property change of a public entity.
    // The property may be given when the caller holds it: it is read instead of looked up by name;
    // with it the text its valueToString() gives now, when the caller has it.
    void recordPropertyChanging(PropertiesOwner* owner, const std::string& propertyName,
                                const PropertyContainer* property = nullptr, const std::string* valueText = nullptr);
    void recordPropertyChanged(PropertiesOwner* owner, const std::string& propertyName,
                               const PropertyContainer* property = nullptr);
    // Told by the entity types, for public entities: one about to be deleted (an entity created and
    // deleted in one step leaves no trace), one whose content changed other than through a property.
    void recordDeletedEntity(Entity* entity);
    void recordModifiedEntity(Entity* entity);

    // From any thread, without the mutex: asks the running script to stop at the end of its step
    // (logged at INFO while a step is open).
    void requestStop();
    bool isStopRequested() const { return stopRequested.load(std::memory_order_acquire); }
    // Run after each logged interface call; decides once whether the call stops. A call of the
    // activity (Common::currentActivity) that opened the step raises ExceptionStopScript "%s execution
    // has been stopped." (the open step's name, "Script" when empty) when a stop was requested, and
    // from then on every later call of that activity in the step raises too (checkStopBeforeCall): the
    // step is stopped, and its end rolls back what that activity recorded. In a step that a reset or
    // load replaced it decides nothing: those stops are decided before the work. Otherwise: nothing while undo is off;
    // kStopChecked on the first check after a step opened; a request is dropped without a step open,
    // and left for the opener's own check when another activity's step is open (joined calls go on).
    // Decided on the open step's records without the mutex, whatever other threads hold: only the
    // step's end, which seals the records, comes before it.
    void checkStopRequest();
    // For tests: runs on the calling thread after each stop check that let its call go on, before the
    // call's step ends (the window where a stop arrives too late for the call). Null for none.
    static void setStopCheckedHook(void (*hook)());
    // Run before the work of each logged interface call: raises ExceptionStopScript, before the call
    // changed anything, when the stop of the calling activity in the open step is decided already, or
    // (in a replaced step) when a stop was requested, which is then decided here.
    void checkStopBeforeCall()
    {
        // Most calls see neither: two reads of lines that are seldom written.
        if (openStepStopped.load(std::memory_order_acquire) ||
            (stopRequested.load(std::memory_order_acquire) && openStepReplaced.load(std::memory_order_acquire)))
            stopBeforeCall();
    }
    // Raises ExceptionStopScript when the stop of the calling activity in the open step is decided.
    void raiseIfStopped() const;
    // A call of the host's own (outside callbacks and jobs) raised the calling activity's stop to the
    // host: the end of its stopped step raises nothing more for it. That is the call's own stop
    // (message null), or an InterruptException that a callback, or a callback's job through the
    // callback's next call, let out of the call: it tells only when message is the stop's own text.
    void noteStopTold(const std::string* message = nullptr);

    // For tests: a host waits for its step (startHostStep), which the next automatic step to open
    // opens in its place.
    bool isHostStepAsked() const { return hostAsking.load(std::memory_order_acquire); }

    // True while an undo or redo runs.
    bool isUndoingOrRedoing() const { return inUndoRedo.load(std::memory_order_acquire); }

    // The calling thread's undo-suspension count: while it is above 0 the thread opens no step and
    // records nothing. Per thread, whatever the session.
    static void suspendUndoRecording();
    static void resumeUndoRecording();
    static bool isUndoRecordingSuspended();

private:
    // What is told once the mutex is released, in order.
    class Notices;
    // The four flags of the messages of an undo or redo.
    struct MoveFlags
    {
        bool entitiesModified = false;
        bool entitiesCreated = false;
        bool entitiesDeleted = false;
        bool propertiesChanged = false;
    };
    enum class Direction
    {
        kUndo,
        kRedo
    };

    // Emits a message of the code (built only when a receiver listens).
    void send(std::int32_t code, const MoveFlags& flags);
    // Under the mutex: the flags of the next count steps in the direction.
    MoveFlags flagsOf(Direction direction, std::uint32_t count) const;
    // BeforeUndoRedo and the first message; then, with the locks taken, the move itself.
    void move(Direction direction, std::uint32_t count, bool verbose);
    // A host's request for its step, waiting for the automatic steps open when it asked: the next
    // automatic step to open is this one, in the host's name. Under the mutex.
    struct HostRequest
    {
        HostRequest(std::string name, std::string userData, std::int32_t activity, std::int32_t thread)
            : name(std::move(name)), userData(std::move(userData)), activity(activity), thread(thread)
        {
        }
        const std::string name;
        const std::string userData;
        const std::int32_t activity;
        const std::int32_t thread;
        // Set under the mutex when another thread's call opened it; read by the host.
        std::atomic<UndoRedoStep*> opened{nullptr};
    };
    // Makes the calling host's request unless another host's stands; whether it did.
    bool askForHostStep(const std::string& name, const std::string& userData);
    // Wakes the threads waiting for the open step to change.
    void tellStepWaiters();
    // Waits until no automatic step is open (see startHostStep); what names the caller in a refusal.
    void waitForAutomaticSteps(const char* what);
    // An automatic step of another thread's call is open.
    bool automaticStepOpen() const;
    // With the entity write lock and the mutex held: the locked section of an undo or redo. What
    // fires after the locks is left in notices; a failure raises once the section was left.
    void moveLocked(Direction direction, std::uint32_t count, bool verbose, const MoveFlags& flags,
                    Notices& notices);
    // Under the mutex: commits the open step (the stop path included).
    void commitLocked(UndoRedoStep& step, bool stop, Notices& notices);
    // Under the mutex: ends the stopped open step. What other activities' calls alone recorded is
    // committed as a step; the rest is committed and rolled back at once.
    void commitStoppedLocked(UndoRedoStep& step, bool cancel, Notices& notices);
    // Under the mutex: drops the open step and clears the history.
    void abandonLocked(UndoRedoStep& step, Notices& notices);
    // setEnabled, and switchOffForReplacement with replacing.
    void switchTo(bool on, bool replacing);
    // checkStopRequest without its test hook.
    void decideStop();
    // checkStopBeforeCall once one of its flags is seen.
    void stopBeforeCall();
    // The stop of the calling activity in the open step is decided.
    bool stopDecidedForCaller() const;
    // Under the mutex: clear, telling through notices.
    void clearLocked(Notices& notices);
    // Under the mutex: the open step is no longer reachable; the caller deletes or keeps it.
    void withdrawOpenStep();
    // Under the mutex: deletes the chain, telling no one. Its files are all gone on return, those of
    // the redo branches dropped before included.
    void deleteChainLocked() noexcept;
    // Under the mutex: hands the files of dropped states to the StateFileRemover.
    void removeLaterLocked(std::vector<std::string> files) noexcept;
    // The recording target: the open step's records when recording is allowed on this thread, else
    // null. Kept alive by the thread until its next call of recordingTarget.
    UndoRedoStep::Records* recordingTarget() const;
    // Under the mutex: makes records (null for none) the open step's.
    void publishOpenRecords(std::shared_ptr<UndoRedoStep::Records> records);
    // Under the mutex: hands the closed steps from the current state in the direction, nearest first,
    // to visitor (bool(UndoRedoStep&)) until it returns false. The one walk along the history.
    template <typename Visitor>
    void forEachStep(Direction direction, Visitor&& visitor) const;
    // Under the mutex: the closed step index places from the current state in the direction, or null.
    UndoRedoStep* stepAt(Direction direction, std::uint32_t index) const;
    // Takes the mutex: the names of the closed steps in the direction; empty while undo is off.
    std::vector<std::string> stackOf(Direction direction) const;

    HalvoCore& core;
    std::atomic<bool> enabled{false};
    // A clear was asked for while a step was open. Under the mutex.
    bool clearRequested = false;
    // The last step withdrawn had records of more than one thread: the next one's records are split
    // from the start, so that the threads arriving together at its opening do not queue for the
    // split. Under the mutex.
    bool splitNextRecords = false;
    // The state the session is in; null while the history is empty. Under the mutex.
    UndoRedoState* currentState = nullptr;
    // The StateFileRemover's ticket of the last redo branch dropped. Under the mutex.
    std::uint64_t lastRemoval = 0;
    // The step that records; written under the mutex, read anywhere.
    std::atomic<UndoRedoStep*> openStep{nullptr};
    // The open step is automatic, and the thread number of its opener; written under the mutex with
    // openStep.
    std::atomic<bool> openStepAutomatic{false};
    std::atomic<std::int32_t> openStepOpener{-1};
    // The activity that opened the open step, and whether one of its calls was stopped in it; written
    // with openStep.
    std::atomic<std::int32_t> openStepActivity{-1};
    std::atomic<bool> openStepStopped{false};
    // That stop has reached the host from one of its own calls (noteStopTold); written with openStep.
    std::atomic<bool> openStepStopTold{false};
    // A reset or a load replaced the entities while the step was open (switchOffForReplacement);
    // written under the mutex, read anywhere.
    std::atomic<bool> openStepReplaced{false};
    // The activity of the undo or redo that moves along the history (inUndoRedo), -1 otherwise.
    std::atomic<std::int32_t> movingActivity{-1};
    // Told when the open step goes; stepMutex is taken after the manager's mutex, never before it.
    std::mutex stepMutex;
    // Who holds the manager's mutex, for the wait-for record: every lock of it goes through it.
    mutable Common::MutexOwner historyOwner;
    std::condition_variable stepWithdrawn;
    std::unique_ptr<HostRequest> hostRequest;
    // hostRequest stands, for reads without the mutex (isHostStepAsked).
    std::atomic<bool> hostAsking{false};
    // The end of the open automatic step, announced to the wait-for record when a call opened it
    // inside a callback: the end comes before the callback returns, so a thread that waits for the
    // callback's call while holding a pass would close a circle with it. Under the mutex; let go when
    // the step is withdrawn.
    struct AnnouncedEnd
    {
        std::unique_ptr<Common::WaitTarget> target;
        std::optional<Common::BlockingWait> wait;
    };
    std::unique_ptr<AnnouncedEnd> announcedEnd;
    // Its records; accessed through std::atomic_load / std::atomic_store only.
    std::shared_ptr<UndoRedoStep::Records> openRecords;
    // Changes, to a value unique in the process, whenever openRecords does: a recorder that saw it
    // unchanged uses the records it took before, instead of every call of every thread queueing on
    // the lock that guards a shared pointer's atomic load.
    std::atomic<std::uint64_t> openRecordsVersion;
    std::atomic<bool> inUndoRedo{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> stopMessageSent{false};
};

// Suspends undo recording on the calling thread for the scope.
class UndoRecordingSuspension
{
public:
    UndoRecordingSuspension() { UndoRedoManager::suspendUndoRecording(); }
    UndoRecordingSuspension(const UndoRecordingSuspension&) = delete;
    UndoRecordingSuspension& operator=(const UndoRecordingSuspension&) = delete;
    ~UndoRecordingSuspension() { UndoRedoManager::resumeUndoRecording(); }
};

// Opens a step for the scope and ends it on the way out with the cancel flag given; the end never
// lets an exception out (an Exception is logged).
class UndoRedoStepGuard
{
public:
    UndoRedoStepGuard(UndoRedoManager& manager, const std::string& name, const std::string& userData, bool cancel);
    UndoRedoStepGuard(const UndoRedoStepGuard&) = delete;
    UndoRedoStepGuard& operator=(const UndoRedoStepGuard&) = delete;
    ~UndoRedoStepGuard();

private:
    UndoRedoManager& manager;
    UndoRedoStep* step;
    bool cancel;
};

} // namespace Halvo::Core
