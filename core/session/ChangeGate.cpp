#include "core/session/ChangeGate.h"

#include <vector>

namespace Halvo::Core {

// What one thread holds of one gate. A thread rarely touches more than one gate (a call of one session
// made from a callback of another), so a short list per thread does. An entry holding nothing is as
// good as a new one, so entries stay, whatever becomes of their gate.
struct ChangeGate::ThreadState
{
    ChangeGate* gate;
    std::uint32_t passDepth;
    std::uint32_t exclusiveDepth;
    // The thread's pass is in the count.
    bool counted;
    // The thread gave its counted pass up to wait for the gate; it takes it back at the release.
    bool parked;
};

thread_local std::vector<ChangeGate::ThreadState> ChangeGate::threadStates;

ChangeGate::ThreadState& ChangeGate::threadState()
{
    for (ThreadState& state : threadStates) {
        if (state.gate == this)
            return state;
    }
    threadStates.push_back(ThreadState{this, 0, 0, false, false});
    return threadStates.back();
}

void ChangeGate::take()
{
    for (;;) {
        // Counted first, then the gate looked at: a holder that closes it meanwhile sees the pass.
        passes.fetch_add(1, std::memory_order_seq_cst);
        if (!closed.load(std::memory_order_seq_cst))
            return;
        give();
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return !closed.load(std::memory_order_seq_cst); });
    }
}

void ChangeGate::give()
{
    passes.fetch_sub(1, std::memory_order_seq_cst);
    if (closed.load(std::memory_order_seq_cst)) {
        // Under the mutex, so that a holder between its test and its wait does not miss it.
        std::lock_guard<std::mutex> lock(mutex);
        changed.notify_all();
    }
}

void ChangeGate::enter()
{
    ThreadState& state = threadState();
    if (state.passDepth++ > 0 || state.exclusiveDepth > 0)
        return;
    try {
        take();
    } catch (...) {
        --state.passDepth;
        throw;
    }
    state.counted = true;
}

void ChangeGate::leave()
{
    ThreadState& state = threadState();
    if (state.passDepth == 0 || --state.passDepth > 0)
        return;
    if (state.counted) {
        state.counted = false;
        give();
    }
    // A pass given up while the thread holds the gate is not taken back at the release.
    state.parked = false;
}

void ChangeGate::lockExclusive()
{
    ThreadState& state = threadState();
    if (state.exclusiveDepth++ > 0)
        return;
    if (state.counted) {
        state.counted = false;
        state.parked = true;
        give();
    }
    waitingHolders.fetch_add(1, std::memory_order_acq_rel);
    holder.lock();
    std::unique_lock<std::mutex> lock(mutex);
    closed.store(true, std::memory_order_seq_cst);
    changed.wait(lock, [this] { return passes.load(std::memory_order_seq_cst) == 0; });
    waitingHolders.fetch_sub(1, std::memory_order_acq_rel);
}

void ChangeGate::unlockExclusive()
{
    ThreadState& state = threadState();
    if (state.exclusiveDepth == 0 || --state.exclusiveDepth > 0)
        return;
    if (state.parked) {
        // Back in the count before the gate opens: the next holder waits for this call too.
        state.parked = false;
        state.counted = true;
        passes.fetch_add(1, std::memory_order_seq_cst);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed.store(false, std::memory_order_seq_cst);
    }
    changed.notify_all();
    holder.unlock();
}

} // namespace Halvo::Core
