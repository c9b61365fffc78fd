// Uncontended cost of the locks against their standard counterparts, in the same run.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "common/thread/Mutex.h"
#include "common/thread/RWMutex.h"
#include "core/session/ChangeGate.h"

namespace {

using Halvo::Common::Mutex;
using Halvo::Common::ReadLock;
using Halvo::Common::RWMutex;
using Halvo::Common::ThreadLock;
using Halvo::Common::WriteLock;

// glibc's mutexes skip their atomic steps while the process has never started a thread. The library
// always runs beside other threads (the pool at least), so the locks are measured as in such a process.
[[maybe_unused]] const bool threadStarted = [] {
    std::thread([] {}).join();
    return true;
}();

// One scoped lock taken and released per iteration on a lock that no other thread uses.
template <typename Lockable, typename Guard>
void lockUnlock(benchmark::State& state)
{
    Lockable mutex;
    for (auto _ : state) {
        Guard lock(mutex);
        benchmark::ClobberMemory();
    }
}

BENCHMARK_TEMPLATE(lockUnlock, Mutex, ThreadLock)->Name("mutexLockUnlock");
BENCHMARK_TEMPLATE(lockUnlock, std::recursive_mutex, std::lock_guard<std::recursive_mutex>)
    ->Name("stdRecursiveMutexLockUnlock");
BENCHMARK_TEMPLATE(lockUnlock, RWMutex, ReadLock)->Name("rwMutexReadLock");
BENCHMARK_TEMPLATE(lockUnlock, std::shared_mutex, std::shared_lock<std::shared_mutex>)
    ->Name("stdSharedMutexShared");
BENCHMARK_TEMPLATE(lockUnlock, RWMutex, WriteLock)->Name("rwMutexWriteLock");
BENCHMARK_TEMPLATE(lockUnlock, std::shared_mutex, std::unique_lock<std::shared_mutex>)
    ->Name("stdSharedMutexExclusive");

// One scoped lock per iteration again, but on kRoundLocks locks taken in turn, as code walking many
// entities' locks does: a thread that kept something per lock it used last would meet a lock it used
// kRoundLocks acquisitions ago each time.
constexpr std::size_t kRoundLocks = 64;

template <typename Lockable, typename Guard>
void roundRobinLockUnlock(benchmark::State& state)
{
    std::array<Lockable, kRoundLocks> mutexes;
    std::size_t next = 0;
    for (auto _ : state) {
        Guard lock(mutexes[next]);
        next = (next + 1) % kRoundLocks;
        benchmark::ClobberMemory();
    }
}

// Ours and its baseline next to each other in the output, reads then writes.
BENCHMARK_TEMPLATE(roundRobinLockUnlock, RWMutex, ReadLock)->Name("rwMutexReadLock64");
BENCHMARK_TEMPLATE(roundRobinLockUnlock, std::shared_mutex, std::shared_lock<std::shared_mutex>)
    ->Name("stdSharedMutexShared64");
BENCHMARK_TEMPLATE(roundRobinLockUnlock, RWMutex, WriteLock)->Name("rwMutexWriteLock64");
BENCHMARK_TEMPLATE(roundRobinLockUnlock, std::shared_mutex, std::unique_lock<std::shared_mutex>)
    ->Name("stdSharedMutexExclusive64");

// The same on one lock shared by several threads that all read: what readers pay for each other.
template <typename Lockable, typename Guard>
void sharedLockUnlock(benchmark::State& state)
{
    static Lockable mutex;
    for (auto _ : state) {
        Guard lock(mutex);
        benchmark::ClobberMemory();
    }
}

BENCHMARK_TEMPLATE(sharedLockUnlock, RWMutex, ReadLock)->Name("rwMutexReadLockShared")->Threads(4);
BENCHMARK_TEMPLATE(sharedLockUnlock, std::shared_mutex, std::shared_lock<std::shared_mutex>)
    ->Name("stdSharedMutexSharedShared")
    ->Threads(4);

// A pass of the change gate, as every logged call takes one, beside its floor: the two atomic
// operations a counter of passes needs.
void changeGatePass(benchmark::State& state)
{
    Halvo::Core::ChangeGate gate;
    for (auto _ : state) {
        Halvo::Core::ChangeGate::Pass pass(gate);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(changeGatePass)->Name("changeGatePass");

void twoAtomicOperations(benchmark::State& state)
{
    std::atomic<unsigned> passes{0};
    std::atomic<bool> closed{false};
    for (auto _ : state) {
        passes.fetch_add(1, std::memory_order_seq_cst);
        benchmark::DoNotOptimize(closed.load(std::memory_order_seq_cst));
        passes.fetch_sub(1, std::memory_order_seq_cst);
        benchmark::DoNotOptimize(closed.load(std::memory_order_seq_cst));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(twoAtomicOperations)->Name("twoAtomicOperations");

} // namespace
