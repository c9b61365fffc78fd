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

void mutexLockUnlock(benchmark::State& state)
{
    Mutex mutex;
    for (auto _ : state) {
        ThreadLock lock(mutex);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(mutexLockUnlock);

void stdRecursiveMutexLockUnlock(benchmark::State& state)
{
    std::recursive_mutex mutex;
    for (auto _ : state) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(stdRecursiveMutexLockUnlock);

void rwMutexReadLock(benchmark::State& state)
{
    RWMutex mutex;
    for (auto _ : state) {
        ReadLock lock(mutex);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(rwMutexReadLock);

void stdSharedMutexShared(benchmark::State& state)
{
    std::shared_mutex mutex;
    for (auto _ : state) {
        std::shared_lock<std::shared_mutex> lock(mutex);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(stdSharedMutexShared);

void rwMutexWriteLock(benchmark::State& state)
{
    RWMutex mutex;
    for (auto _ : state) {
        WriteLock lock(mutex);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(rwMutexWriteLock);

void stdSharedMutexExclusive(benchmark::State& state)
{
    std::shared_mutex mutex;
    for (auto _ : state) {
        std::unique_lock<std::shared_mutex> lock(mutex);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(stdSharedMutexExclusive);

} // namespace
