#pragma once

#include <algorithm>
#include <condition_variable>
#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/Emitter.h"
#include "common/Session.h"
#include "common/SessionSingleton.h"
#include "common/thread/Mutex.h"
#include "core/parallel/Completion.h"
#include "core/parallel/ProgressDelivery.h"

// Progress reporting: a tree of progress objects per session. The first progress started in a session
// is the root; a later one becomes the child of the innermost progress current for the calling thread.
// The session's ProgressManager turns the root's completion into a percentage, fires the public
// progress events and draws the console's progress line.
//
// Locks, outermost first: a job group's mutex, the manager's mutex, the progress mutexes (parent before
// child), the console's. Every change of a link in the tree (root slot, parent and child links) is
// made under the manager's mutex, so a progress that ends never races with a walk of the tree, and a
// parent that ends first cuts its children loose before it is freed.
namespace Halvo::Core {

class ProgressManager;
class ParallelProgress;

// One node of a progress tree. A progress reports to the manager of the session in which it was made,
// whatever session the thread that steps or ends it serves later.
class ProgressBase : public Common::ThreadSafe, public Emitter
{
public:
    // Told to the progress's own receivers when its percentage changed.
    class ProgressionChanged : public IEmitter::IMessage
    {
    public:
        explicit ProgressionChanged(std::int32_t percent) : percent(percent) {}
        const std::int32_t percent;
    };

    ProgressBase(const ProgressBase&) = delete;
    ProgressBase& operator=(const ProgressBase&) = delete;
    // The most derived class ends the progress first (finish).
    ~ProgressBase() override;

    // Adds n done steps (a progress of unknown steps becomes complete) and reports the root's percent.
    // Ignored while a child is attached. Once the progress has ended (finish, possibly on another
    // thread while this step runs) it reports nothing.
    void step(int n = 1);
    // Leaves the tree: detaches from the parent (which counts it as one step), frees the root slot and
    // cuts the children loose. Unmuted, it reports: the root's end fires ProgressChanged with -1 and
    // ProgressStepFinished and clears the console's line. Runs once; later calls do nothing.
    void finish();

    // Under the manager's mutex only (ProgressManager::attach).
    virtual void attachChild(ProgressBase* newChild) = 0;
    // Detaches a child that ends: it counts as one step of this progress.
    virtual void detachChild(ProgressBase* oldChild) = 0;
    // The completion in [0, 1], children included. Emits ProgressionChanged when receivers listen.
    double value() { return completion().toDouble(); }
    // value, exact where the totals of the tree allow it.
    virtual Completion completion() = 0;
    // The innermost progress current for the calling thread, or null when there is none.
    virtual ProgressBase* currentProgress() = 0;
    virtual bool isParallel() const = 0;

    const std::string& getName() const { return name; }
    std::int32_t getTotalSteps() const { return totalSteps; }
    std::int32_t getDoneSteps() const;
    // False while a child is attached (and after a refused child, see Progress::attachChild).
    bool isActive() const { return active.load(std::memory_order_acquire); }
    // finish has begun: the progress has left, or is leaving, the tree.
    bool hasEnded() const { return ended.load(std::memory_order_acquire); }
    ProgressBase* getParent() const { return parent.load(std::memory_order_acquire); }

protected:
    // Takes the calling thread's session's manager; the most derived constructor attaches.
    ProgressBase(std::int32_t totalSteps, std::string name);

    // Removes the child under the child lock and counts the step it gives; false when it was not
    // attached here. Under the manager's mutex.
    virtual bool unlinkChild(ProgressBase* oldChild) = 0;
    // Clears the parent link of every attached child; the progress is ending. Under the manager's mutex.
    virtual void releaseChildren() = 0;

    // One step given by an ended child: complete for unknown steps, else one more.
    void countStep();
    // doneSteps + n, saturated; total for unknown steps.
    void addDone(int n);
    // Adds n done steps unless a child is attached; whether it did.
    bool addSteps(int n);
    // Emits ProgressionChanged for a new percent when receivers listen, then limits the completion
    // to [0, 1].
    Completion conclude(const Completion& completion);
    // Sets the child's parent link.
    static void link(ProgressBase* child, ProgressBase* newParent)
    {
        child->parent.store(newParent, std::memory_order_release);
    }

    ProgressManager& manager;
    std::atomic<bool> active{true};

private:
    std::atomic<ProgressBase*> parent{nullptr};
    const std::string name;
    const std::int32_t totalSteps;
    // A step is one atomic change, so that reading the tree under the manager's mutex never waits
    // for the threads stepping it.
    std::atomic<std::int32_t> doneSteps{0};
    // Guarded by the ThreadSafe mutex.
    std::int32_t lastPercent = -1;
    std::atomic<bool> ended{false};
};

// The step count of a progress over count items: a progress counts at most INT32_MAX steps, and a
// larger count is capped there rather than read as unknown.
inline std::int32_t cappedProgressSteps(std::uint64_t count)
{
    return static_cast<std::int32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::int32_t>::max()));
}

// A progress with at most one child.
class Progress final : public ProgressBase
{
public:
    // totalSteps -1: an unknown number of steps (complete after its first step; takes no child).
    Progress(std::int32_t totalSteps, const std::string& name);
    ~Progress() override;

    // Takes the child unless one is attached or this progress is full; either way its own steps are
    // ignored from now on (until an attached child ends).
    void attachChild(ProgressBase* newChild) override;
    void detachChild(ProgressBase* oldChild) override;
    Completion completion() override;
    ProgressBase* currentProgress() override;
    bool isParallel() const override { return false; }

    ProgressBase* getChild() const;

private:
    bool unlinkChild(ProgressBase* oldChild) override;
    void releaseChildren() override;

    mutable Common::Mutex childMutex;
    // Changed under childMutex; read without it only to see that there is none.
    std::atomic<ProgressBase*> child{nullptr};
};

// The progress of a job group: one child per thread (keyed by threadNumber), the progress that a job
// started on that thread. Made by the job group only.
class ParallelProgress final : public ProgressBase
{
public:
    ParallelProgress(std::int32_t totalSteps, const std::string& name);
    ~ParallelProgress() override;

    // Stores the child for the calling thread (a child stored there before is cut loose).
    void attachChild(ProgressBase* newChild) override;
    void detachChild(ProgressBase* oldChild) override;
    Completion completion() override;
    // Answers for the group progress on top of the calling thread's group-progress stack (null when
    // none, or when it reports to another session's manager): its child for this thread, else itself.
    ProgressBase* currentProgress() override;
    bool isParallel() const override { return true; }

    std::map<std::int32_t, ProgressBase*> getChildren() const;

private:
    bool unlinkChild(ProgressBase* oldChild) override;
    void releaseChildren() override;
    // The child of the calling thread's current progress, or this one.
    ProgressBase* ownCurrentProgress();

    mutable Common::Mutex childrenMutex;
    std::map<std::int32_t, ProgressBase*> children;
};

// Wakes a thread that holds a delivery's turn and waits for work of that delivery (a job group its
// progress callback runs): a report of that work, made on another thread, is handed to it.
class HandedReportsWaker
{
public:
    virtual ~HandedReportsWaker() = default;
    // Called under the manager's leaf reports lock: takes no lock but the waiter's own.
    virtual void wake() = 0;
};

// One per session: the root of the session's progress tree, the percentage last reported, and the
// reports (events and console line). Reports are made under its mutex and delivered after it, with no
// lock of the library held, one thread at a time (the thread holding the turn), in the order they were
// made, each on a thread bound to the manager's session for its duration:
// - a thread delivers the reports it made when the turn is free, and those made before them;
// - reports made by the holder's own delivery (its callback, the jobs the callback added, on any
//   thread) are delivered by the holder, inside that delivery, and with them every report made
//   before them (left to the turn, or whose maker has not delivered it yet or waits to): a holder
//   that waits for such work is woken to deliver them (HandedReportsWait), so they all come before
//   its wait returns;
// - a thread that finds the turn held leaves up to kLeftPerTurn reports per turn to its holder and
//   goes on (they may be delivered after its call returned); beyond those it waits for the turn, in
//   the wait-for record. That wait yields: where it would close a circle (a callback waiting for work
//   that reports), its reports are left to the holder instead.
// So the reports reach the callbacks in the order they were made, a delivery ends in a time bounded
// by the reports made before its own and kLeftPerTurn per other reporting thread, and the reports
// waiting stay bounded however fast threads report.
class ProgressManager : public Common::SessionSingleton<ProgressManager>, public Common::ThreadSafe
{
public:
    // The reports a thread leaves to the turn's holder in one turn before it waits for the turn itself.
    static constexpr int kLeftPerTurn = 16;

    ProgressManager();
    ~ProgressManager() override;

    // Places a new progress: nothing on a muted thread; the root when there is none (ProgressStepStart,
    // line at 0); else under the current progress, when there is one.
    void attach(ProgressBase* progress);
    // Reports the root's percent when it changed (-1 and a cleared line when there is no root).
    void update();
    // update for a step of the progress, unless the progress has ended.
    void updateFor(const ProgressBase& stepped);

    ProgressBase* getRoot() const;
    std::int32_t getLastPercent() const;

private:
    friend class ProgressBase;

    // update, under the mutex.
    void updateLocked();
    // The manager's part of a progress's end, under its mutex.
    void ended(ProgressBase* progress, bool muted);
    // Under the mutex: queue a report, in order. Reports are delivered once the thread holds no
    // manager's mutex, so that no lock of the library is held while a host's progress callback runs.
    void reportPercent(std::int32_t percent);
    void reportStart(const std::string& name);
    void reportFinished();

    // A report waiting for its delivery, in the order of its ticket.
    struct Report
    {
        enum class Kind
        {
            kPercent,
            kStart,
            kFinished,
        };
        // What its maker does about it (see deliver).
        enum class Fate
        {
            // Made under the manager's mutex; its maker has not reached deliver yet.
            kPending,
            // Its maker waits for the turn to deliver it.
            kWaiting,
            // Left for the turn's holder: its maker went on.
            kLeft,
            // For the turn's holder to deliver at once: its own work made it.
            kHolders,
        };
        Kind kind;
        std::int32_t percent;
        std::string name;
        std::uint64_t ticket;
        std::int32_t maker;
        // Where its maker stood in makers when it was made.
        std::size_t makerSlot;
        Fate fate;
    };
    void queue(Report::Kind kind, std::int32_t percent, std::string name);
    // With no manager's mutex held by the thread: sees that the reports it made are delivered, in
    // the turn of delivering (one thread at a time), and that what its own delivery's work made is
    // delivered inside that delivery.
    void deliver();
    friend class HandedReportsWait;
    // The turn's holder delivers, under reportsLock, in the order the reports were made: everything up
    // to its duty's end, reports left for it and its own work's, and whatever precedes a report of its
    // own work; inside its own callback (nested) only as far as its own work's last report.
    void deliverInTurn(std::unique_lock<std::mutex>& reportsLock, bool nested);
    void deliverOne(const Report& report);
    // The console's progress line: a percent, or kLineEnds for its end (a percent is never below -1).
    static constexpr std::int32_t kLineEnds = -2;
    void drawLine(std::int32_t line);
    // A thread with reports in the queue (delivered ones included until their delivery returned),
    // and its own wake-up while it waits: a delivery wakes only the maker whose reports are all
    // delivered, and the end of a turn only the maker waiting with the first report, so no reporter
    // wakes for another's report.
    struct Maker
    {
        std::int32_t thread;
        std::uint32_t queued;
        // Of those, the ones whose fate is not decided yet (kPending or kWaiting).
        std::uint32_t undecided;
        std::uint64_t lastTicket;
        std::condition_variable* waiting;
    };
    static bool isUndecided(Report::Fate fate)
    {
        return fate == Report::Fate::kPending || fate == Report::Fate::kWaiting;
    }
    // The thread's maker, looked for at slot first; null when it has none.
    Maker* makerOf(std::int32_t thread, std::size_t slot);
    // makerOf for the calling thread, at the slot where it was found last.
    Maker* ownMaker(std::int32_t self);
    struct OwnMaker
    {
        const ProgressManager* manager;
        std::size_t slot;
    };
    static thread_local OwnMaker lastOwnMaker;
    bool hasReportsOf(std::int32_t self);
    // The report was delivered.
    void delivered(const Report& report);
    // The maker waits no more; one with nothing queued is forgotten, beyond kIdleMakersKept.
    void stopWaiting(Maker* maker);
    void setFate(std::int32_t thread, Report::Fate fate);
    void takeTurn(std::int32_t thread);

    Common::Session* const session;
    // Guarded by the ThreadSafe mutex.
    ProgressBase* root = nullptr;
    std::int32_t lastPercent = -1;
    // A leaf lock, for the reports, their makers and the turn; a waiting maker is woken under it.
    std::mutex reportsMutex;
    std::deque<Report> reports;
    std::vector<Maker> makers;
    static constexpr std::size_t kIdleMakersKept = 32;
    // The makers whose waiting is set.
    std::uint32_t waitingMakers = 0;
    std::uint64_t nextTicket = 0;
    // The last ticket ever marked for the holder to deliver at once (kHolders). Such a report keeps
    // its fate and leaves only from the front, so it is still waiting when this is not below the
    // front's ticket.
    std::uint64_t holdersThrough = 0;
    // The thread delivering (0 for none), since which turn, and the last ticket its turn must deliver.
    std::int32_t turnThread = 0;
    std::uint64_t turnNumber = 0;
    std::uint64_t dutyEnd = 0;
    // The turn's holder while it waits for its own work (HandedReportsWait), else null.
    HandedReportsWaker* holderWaker = nullptr;
    // Set while a thread that found the mutex held tries again before it sleeps (Lock): one at a time.
    std::atomic<bool> spinning{false};

public:
    // The manager's mutex for the scope; its release delivers what was reported meanwhile.
    class Lock
    {
    public:
        explicit Lock(ProgressManager& manager);
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        ~Lock();

    private:
        ProgressManager& manager;
    };
};

// For the scope of a wait for work that a delivery's callback runs (a job group): the calling thread,
// when it holds turns, is woken whenever a report of that work, made on another thread, is handed to
// it (and once at the start, for reports handed before), and delivers such reports inside its
// callback (deliver), before its wait returns. Nothing on a thread that holds no turn, or that holds
// a manager's mutex.
class HandedReportsWait
{
public:
    explicit HandedReportsWait(HandedReportsWaker& waker);
    HandedReportsWait(const HandedReportsWait&) = delete;
    HandedReportsWait& operator=(const HandedReportsWait&) = delete;
    ~HandedReportsWait();

    // Delivers what was handed to the thread's turns so far. Call it with no lock held: the reports
    // run the host's progress callbacks.
    void deliver();

private:
    struct Registration
    {
        ProgressManager* manager;
        HandedReportsWaker* former;
    };
    std::vector<Registration> registrations;
};

// Mutes progress reporting on the calling thread for its scope: a muted thread starts no progress and
// its progresses report nothing when they end. Guards nest.
class ProgressMuteGuard
{
public:
    ProgressMuteGuard() : ProgressMuteGuard(true) {}
    // Mutes only when engaged (a job runs muted when its submitter was).
    explicit ProgressMuteGuard(bool engaged);
    ProgressMuteGuard(const ProgressMuteGuard&) = delete;
    ProgressMuteGuard& operator=(const ProgressMuteGuard&) = delete;
    ~ProgressMuteGuard();

private:
    const bool engaged;
};

// The calling thread's mute count (0 on every new thread); muted while above 0.
std::int32_t progressMuteCount();
bool isProgressMuted();

// The calling thread's stack of group progresses: a job pushes its group's progress (null when the
// group has none) before its body and pops it afterwards.
void pushGroupProgress(ParallelProgress* progress);
void popGroupProgress();
// The top of the stack, null when it is empty.
ParallelProgress* topGroupProgress();

// pushGroupProgress for the scope.
class GroupProgressScope
{
public:
    explicit GroupProgressScope(ParallelProgress* progress) { pushGroupProgress(progress); }
    GroupProgressScope(const GroupProgressScope&) = delete;
    GroupProgressScope& operator=(const GroupProgressScope&) = delete;
    ~GroupProgressScope() { popGroupProgress(); }
};

} // namespace Halvo::Core
