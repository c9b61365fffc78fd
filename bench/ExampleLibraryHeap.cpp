// The live heap of a session of libHalvoCoreExample.so, the library that hosts link to try the
// package, over create+delete pairs made through CoreInterface alone: a host that runs for a long
// time on the example module keeps its heap flat. "heap_bytes_per_pair" is the growth of the live
// heap (glibc's mallinfo2, in use and mapped) over the timed pairs, per pair, "heap_growth_MB" the
// whole growth. With undo on, every pair adds two steps to the history, which a host keeps until it
// clears it: the row clears it before each reading, so that what remains is what the pairs left
// behind. A million pairs with undo off, a hundred thousand with undo on (each step writes its
// state). Each row has a session of its own.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstddef>

#include "HalvoCore/interface/CoreInterface.h"
#include "bench/BenchTemporaryRoot.h"

namespace {

using Halvo::CoreI::CoreInterface;
using Halvo::CoreI::List;

// The example module's Node type.
constexpr unsigned kNode = 12000;
constexpr int kWarmUpPairs = 10000;

double liveHeapBytes()
{
    const struct mallinfo2 heap = ::mallinfo2();
    return static_cast<double>(heap.uordblks + heap.hblkhd);
}

void createAndDelete(CoreInterface& core)
{
    List<unsigned> made(1);
    made.data[0] = core.createEntity(kNode);
    core.deleteEntities(made);
}

void BM_ExampleLibraryCreateDeleteHeap(benchmark::State& state)
{
    CoreInterface core = Halvo::CoreI::createCoreInterface();
    core.configureInterfaceLogger(false, false, false);
    if (state.range(0) != 0)
        core.toggleUndoRedo();
    // The first pairs make what a session keeps whatever it does (pages, pool, caches).
    for (int pair = 0; pair < kWarmUpPairs; ++pair)
        createAndDelete(core);
    if (state.range(0) != 0)
        core.clearUndoRedo();
    const double before = liveHeapBytes();
    for (auto _ : state)
        createAndDelete(core);
    if (state.range(0) != 0)
        core.clearUndoRedo();
    const double growth = liveHeapBytes() - before;
    state.counters["heap_growth_MB"] = growth / (1024.0 * 1024.0);
    state.counters["heap_bytes_per_pair"] = growth / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ExampleLibraryCreateDeleteHeap)->ArgName("undo")->Arg(0)->Iterations(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExampleLibraryCreateDeleteHeap)->ArgName("undo")->Arg(1)->Iterations(100000)->Unit(benchmark::kMicrosecond);

} // namespace
