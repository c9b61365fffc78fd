#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/thread/Behalf.h"
#include "common/thread/WaitFor.h"

namespace Halvo::Core {

// Orders a session's calls that change entities against the work that reads or replaces the entities
// of every thread: undo-state exports and saves read them, loads, undo, redo and resets replace them.
//
// Who holds what. A changing call (a logged method with an undo step, a host job) holds a pass for its
// whole length; passes do not exclude each other. An exclusive holder closes the gate, waits until the
// passes counted before have been given back (a reader: those at work; a replacer: all) and works
// while new passes wait at the gate; holders work one at a time.
//
// Standing belongs to an activity, not to a thread. Work done on behalf of a call or a job stands where
// it stands: a job submitted, or a library thread started, by a thread that holds a pass or the gate
// carries that standing (Common::standingToHandOn), and a pass it asks for while its lender still
// stands is granted at once, counted as its own. A thread that waits for a job group lends its standing
// to the group's jobs, also to those that started before it stood (Common::waiterStanding); the jobs
// it runs itself stand on its own. Requests of a thread that already stands nest and are granted at
// once.
//
// A pass at rest. A thread inside a host callback (its call goes on after the callback) that asks
// for the gate exclusively, of this session or another, keeps its passes counted, but at rest: it
// changes nothing while it waits and works. Every holder waits for the other threads' passes at
// rest too: their calls still run, and a step's end or a save would take half of one. A reader
// passes only its own thread's pass at rest; a replacer is never asked for from inside a callback
// of a standing call (refused), nor from work done on a standing's behalf. Outside callbacks (a
// host job between its calls, a call at its end) a thread's pass is given up while it waits for the
// gate and taken back before the gate opens.
//
// Read-only passes. A pass granted inside a progress callback while the gate is held (kept from the
// time reports held the progress lock), or on the behalf of an exclusive holder (the pool jobs and
// the consumer of a save or a load), lets its call read but not change: changes raise
// (checkMayChange) and the call opens no undo step.
//
// Work on behalf of a holder (a save, a load, an undo, a redo, a step's end): a job its callbacks wait
// for gets the same answer whichever thread runs it. On a pool thread its pass is borrowed read-only;
// on the holder's own thread, running the job while it waits for the group, the pass nested in the
// holder's is read-only too. It may read entities; it never changes them, never asks for the gate
// exclusively (refused), and never waits for the undo history's mutex that an undo or redo holds
// across its callbacks (UndoRedoManager refuses the history's methods to the jobs of the activity that
// moves, Common::currentActivity).
//
// A call's step always ends. Its end asks for the gate only as mayHold allows: a stopped step's
// rollback replaces entities, as a replacer where the thread may wait for one, else (inside a callback
// of a standing call, whose pass is at rest) as a reader, which passes that pass of its own thread.
// An end waits for the other passes, at work and at rest; it is never refused for a circle (kNever):
// the record refuses another wait of the circle, one whose work has not begun.
//
// What waits for what, checked where it blocks. Every wait of a thread at a gate enters the wait-for
// record (Common::BlockingWait) with what the thread holds of every gate, and walks it first: a wait
// that would close a circle of blocked threads is refused to the thread that closes it, "<what> is
// refused: waiting for <what it waited for> would close a circle of waiting threads (<threads>)",
// before it changed anything (its pass given back, a holder's closing undone, the passes it set
// aside back at work). Jobs' group waits, the undo history's mutex and the removal of a callback
// enter the same record, so a circle through them is found too. The edges, as the code checks them:
// - take (a pass at a closed gate) waits for the gate's holders, working or waiting to work, unless
//   a lender of the thread stands there (the pass is then granted on its standing). Not refused when
//   a pass set aside is taken back (unpark): those happen in releases;
// - lockExclusive waits for the holder at work and the passes counted, at work and at rest (but for
//   a reader's own);
// - wake waits for the holder at work (the thread's own reader); recorded, not refused;
// - a group's waiter waits for the threads that run the group's jobs (recorded, not refused: its jobs
//   run already and borrow its standing, so a wait of theirs is what the record refuses).
// The rules below keep most circles from forming at all, so that refusals stay rare:
// - a thread waiting for a gate has its passes at rest or given up: lockExclusive and waitGivingUp
//   set all of them aside, take those of other gates (setAllAside); what it cannot set aside is a
//   gate it holds exclusively, and a circle through that is refused;
// - progress callbacks never wait at a gate: their passes are granted read-only, their exclusive
//   requests refused (progress reports are queued and delivered outside every lock, so this is a
//   rule kept, not a lock's need);
// - a thread inside a callback of a standing call, or working for a standing, never asks for a
//   replacer's turn (refused), so no replacer waits for a thread that waits for a replacer of the
//   same gate; a job never asks for the gate exclusively;
// - waitGivingUp (undo, redo, a host's undo step, waiting for other threads' automatic steps) waits
//   with every pass of the thread given up and no lock held, never from inside a callback of a
//   standing call, another session's included, nor from work done for one (refused).
// Left to the host: its own locks, which the record cannot see.
//
// Lock order: the gate before the core's entity lock and the undo manager's mutex. A thread asks for
// a pass or for the gate exclusively only when it holds none of the session's locks.
class ChangeGate
{
public:
    // What an exclusive holder does to the entities of every thread.
    enum class Work
    {
        kRead,
        kReplace,
    };

    ChangeGate() = default;
    ChangeGate(const ChangeGate&) = delete;
    ChangeGate& operator=(const ChangeGate&) = delete;

    // Raises ExceptionCore "%s is refused: waiting for ... would close a circle of waiting threads"
    // (with what) where the wait at a closed gate would close one.
    void enter(const char* what = "a call");
    void leave();
    // Raises ExceptionCore "%s is refused ..." (with what) where waiting could close a circle or a
    // replacer would free what the call it runs inside still uses. With closesCircles (a step's end),
    // a circle of waits through this one is not refused here: another wait of the circle, whose work
    // has not begun, is refused instead.
    void lockExclusive(Work work, const char* what, bool closesCircles = false);
    void unlockExclusive();

    // Runs wait() (a wait for other calls to end) with the calling thread's pass of this gate given
    // up, and takes it back afterwards. Raises like lockExclusive(kReplace) where waiting could close
    // a circle.
    template <typename Wait>
    void waitGivingUp(Wait&& wait, const char* what)
    {
        beginGivingUp(what);
        try {
            wait();
        } catch (...) {
            endGivingUp();
            throw;
        }
        endGivingUp();
    }

    // Whether lockExclusive(work) may wait here: false where it would raise (the same refusals).
    bool mayHold(Work work);

    // Raises ExceptionCore "%s is refused inside a progress callback" inside one (the report's lock is
    // held), and "%s is refused inside a callback or job of a call that changes entities" when the
    // calling thread runs inside a callback of a call that stands on a gate, or works on a standing's
    // behalf: waiting for other calls or freeing entities there could hang or free what the call
    // still uses.
    static void checkNotInsideChange(const char* what);
    // Raises ExceptionCore "the session cannot be changed while it is being saved, loaded or undone"
    // when the calling thread holds a read-only pass.
    static void checkMayChange();
    // True while the calling thread holds a read-only pass.
    static bool changesRefused();

    // Wakes the threads waiting at the gate, to look at their state again: a wait of theirs refused
    // by the wait-for record after it began.
    void wakeWaiters();

    // For tests: the threads waiting for the gate exclusively.
    std::uint32_t countWaitingHolders() const { return waitingHolders.load(std::memory_order_acquire); }

    // The calling thread's passes at work, of every gate, set aside for the scope: at rest inside a
    // host callback, given up otherwise, back at work at its end. For a wait that is no gate's (the end
    // of another thread's call of a callback being removed): a holder must not wait for this thread
    // while it waits for a thread that may wait for that holder.
    class StandAside
    {
    public:
        StandAside();
        StandAside(const StandAside&) = delete;
        StandAside& operator=(const StandAside&) = delete;
        ~StandAside();
    };

    // A pass for the scope.
    class Pass
    {
    public:
        explicit Pass(ChangeGate& gate, const char* what = "a call") : gate(gate) { gate.enter(what); }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        ~Pass() { gate.leave(); }

    private:
        ChangeGate& gate;
    };

    // The gate held exclusively for the scope.
    class Exclusive
    {
    public:
        Exclusive(ChangeGate& gate, Work work, const char* what, bool closesCircles = false) : gate(gate)
        {
            gate.lockExclusive(work, what, closesCircles);
        }
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;
        ~Exclusive() { gate.unlockExclusive(); }

    private:
        ChangeGate& gate;
    };

    // What a reader of the gate waits for (the holder at work and every pass counted, at rest too),
    // for a thread that announces such a wait before it makes it (Common::BlockingWait::kAnnounced).
    std::unique_ptr<Common::WaitTarget> readerWaitTarget();

    // The standing a thread hands on to jobs and threads (Common::standingToHandOn): tokens of what it
    // stands on at each gate, kept up to date by the thread.
    struct Token;
    struct ThreadState;
    class Lent;
    static Common::StandingPtr makeStanding(const Common::StandingPtr& handed);
    // Wakes the work waiting at the gates the calling thread knows: it lent its standing.
    static void tellLendees();

private:
    // The calling thread's entry for this gate; it stays valid for the thread's life.
    ThreadState& threadState();

    // Counts one pass for a thread that does not stand, waiting while the gate is closed unless a
    // lender of the thread stands or the thread is in a progress callback. Returns how it was granted.
    enum class Grant
    {
        kCounted,
        kBorrowed,
        kBorrowedReadOnly,
        kUncountedReadOnly,
    };
    // what names the call for a refusal; null where the wait is not refused (a pass taken back).
    Grant take(ThreadState& state, const char* what);
    // The rest of take once the gate was seen closed, with one pass counted.
    Grant takeAtClosedGate(ThreadState& state, const char* what);
    // Gives one counted pass back and tells a waiting holder.
    void give();
    // The standing (as a token holds it) of a lender of the calling thread on this gate, 0 for none.
    int lenderStanding() const;

    // Puts the thread's pass of this gate at rest, or out of it again (waiting while a holder works).
    void rest(ThreadState& state);
    void wake(ThreadState& state);
    // Gives the thread's counted pass up, and takes it back.
    void park(ThreadState& state);
    void unpark(ThreadState& state);
    void beginGivingUp(const char* what);
    void endGivingUp();
    // The thread's passes at work, of every gate: at rest inside a host callback, given up otherwise,
    // marked as set aside by by (false when there was none); and back at work. A thread waiting at a
    // closed gate sets them aside until its pass of that gate is given back.
    static bool setAllAside(const ChangeGate* by);
    static void bringAllBack(const ChangeGate* by);
    // Refusals common to lockExclusive and waitGivingUp.
    enum class Refusal
    {
        kNone,
        kInProgressCallback,
        kInsideSave,
        kInsideChange,
    };
    Refusal refusalOf(ThreadState& state, Work work) const;
    void checkMayWait(ThreadState& state, Work work, const char* what);
    // Tells the thread's lendees what it stands on now.
    void publish(ThreadState& state);

    // The passes counted: taken and not given back (those at rest included).
    std::atomic<std::uint32_t> passes{0};
    // Set while a holder waits for the passes or works.
    std::atomic<bool> closed{false};
    // Guards the waits on changed, working and holders.
    std::mutex mutex;
    std::condition_variable changed;
    // A holder works.
    bool working = false;
    // Holders waiting or working.
    std::uint32_t holders = 0;
    std::atomic<std::uint32_t> waitingHolders{0};
};

} // namespace Halvo::Core
