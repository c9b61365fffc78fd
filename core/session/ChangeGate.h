#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Halvo::Core {

// Orders a session's calls that change entities against the work that reads or replaces the entities
// of every thread: undo-state exports, saves, loads, undo, redo and resets. A changing call holds a
// pass for its whole length; passes do not exclude each other. An exclusive holder closes the gate,
// waits until the passes taken before have been given back and works while new passes wait at the
// gate. So the library never reads or frees an entity while a call of another thread may be changing
// it, and a host that keeps one owner per entity needs no lock of its own for that.
//
// A thread's passes and exclusive holds nest. A thread that holds a pass when it asks for the gate
// exclusively gives the pass up while it waits (it changes nothing meanwhile) and takes it back before
// the gate opens again, so two such threads never wait for each other. A pass asked for by the thread
// that holds the gate exclusively is granted at once.
//
// Lock order: the gate before the core's entity lock and the undo manager's mutex. A thread asks for
// a pass or for the gate exclusively only when it holds none of the session's locks.
class ChangeGate
{
public:
    ChangeGate() = default;
    ChangeGate(const ChangeGate&) = delete;
    ChangeGate& operator=(const ChangeGate&) = delete;

    void enter();
    void leave();
    void lockExclusive();
    void unlockExclusive();

    // For tests: the threads waiting for the gate exclusively.
    std::uint32_t countWaitingHolders() const { return waitingHolders.load(std::memory_order_acquire); }

    // A pass for the scope.
    class Pass
    {
    public:
        explicit Pass(ChangeGate& gate) : gate(gate) { gate.enter(); }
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
        explicit Exclusive(ChangeGate& gate) : gate(gate) { gate.lockExclusive(); }
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;
        ~Exclusive() { gate.unlockExclusive(); }

    private:
        ChangeGate& gate;
    };

private:
    struct ThreadState;
    // The calling thread's entry for this gate. Valid until the thread asks for another gate's.
    ThreadState& threadState();
    static thread_local std::vector<ThreadState> threadStates;

    // Counts one pass, waiting while the gate is closed.
    void take();
    // Gives one counted pass back and tells a waiting holder.
    void give();

    // The passes counted: taken and not given back, not counting those given up by waiting holders.
    std::atomic<std::uint32_t> passes{0};
    // Set while a holder waits for the passes or works.
    std::atomic<bool> closed{false};
    // Guards the waits on changed.
    std::mutex mutex;
    std::condition_variable changed;
    // Held by the exclusive holder from its request to its release: one holder at a time.
    std::mutex holder;
    std::atomic<std::uint32_t> waitingHolders{0};
};

} // namespace Halvo::Core
