// Uncontended cost of the locks against their standard counterparts, in the same run.
#include <benchmark/benchmark.h>

#include <mutex>
#include <shared_mutex>

#include "common/Mutex.h"
#include "common/RWMutex.h"

namespace {

using Halvo::Common::Mutex;
using Halvo::Common::ReadLock;
using Halvo::Common::RWMutex;
using Halvo::Common::ThreadLock;
using Halvo::Common::WriteLock;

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

} // namespace
