// A parallel loop over a million small items: the worker pool's parallelForEach at ThreadCount 8
// against oneTBB's parallel_for on 8 threads and a serial loop, in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "common/io/Process.h"
#include "core/parallel/Parallel.h"

namespace {

using Halvo::Core::Parallel;

constexpr std::size_t kItems = 1000000;
constexpr int kThreads = 8;

const bool processorCountShown = [] {
    benchmark::AddCustomContext("processors", std::to_string(Halvo::Common::getProcessorCount()));
    return true;
}();

// One small item of work.
inline double work(double value)
{
    return std::sqrt(value) * 1.5 + 1.0;
}

struct Items
{
    Items() : in(kItems), out(kItems)
    {
        for (std::size_t i = 0; i < kItems; ++i)
            in[i] = static_cast<double>(i);
    }
    std::vector<double> in;
    std::vector<double> out;
};

void serialLoop(benchmark::State& state)
{
    Items items;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kItems; ++i)
            items.out[i] = work(items.in[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(kItems));
}
BENCHMARK(serialLoop)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The argument is the grain: 0 cuts the range into one block per worker.
void poolParallelForEach(benchmark::State& state)
{
    // ThreadCount 8: seven workers and the waiting thread.
    Parallel::Pool::applyThreadCount(kThreads);
    const int grain = static_cast<int>(state.range(0));
    Items items;
    for (auto _ : state) {
        Parallel group;
        group.parallelForEach(
            kItems, [&items](unsigned long long i) { items.out[i] = work(items.in[i]); }, grain, false, "");
        group.wait();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(kItems));
}
BENCHMARK(poolParallelForEach)->Arg(0)->Arg(16384)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same through the std::function form, as callers that hold one use it.
void poolParallelForEachFunction(benchmark::State& state)
{
    Parallel::Pool::applyThreadCount(kThreads);
    Items items;
    const Parallel::ForEachBody body = [&items](unsigned long long i) { items.out[i] = work(items.in[i]); };
    for (auto _ : state) {
        Parallel group;
        group.parallelForEach(kItems, body, 0, false, "");
        group.wait();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(kItems));
}
BENCHMARK(poolParallelForEachFunction)->UseRealTime()->Unit(benchmark::kMicrosecond);

void tbbParallelFor(benchmark::State& state)
{
    tbb::task_arena arena(kThreads);
    Items items;
    for (auto _ : state) {
        arena.execute([&items] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kItems), [&items](const auto& range) {
                for (std::size_t i = range.begin(); i != range.end(); ++i)
                    items.out[i] = work(items.in[i]);
            });
        });
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(kItems));
}
BENCHMARK(tbbParallelFor)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
