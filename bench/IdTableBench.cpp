// Id tables against std::unordered_map<uint32_t, T*> on the same ids: add, look-up in random order,
// and remove. Each benchmark handles state.range(0) ids per iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "common/IndexProvider.h"

namespace {

using Halvo::Common::IndexProvider;

struct Value
{
    std::uint64_t payload;
};

using Map = std::unordered_map<std::uint32_t, Value*>;

// The ids 1..count, as a fresh provider hands them out, in a fixed random order.
std::vector<std::uint32_t> shuffledIds(std::uint32_t count)
{
    std::vector<std::uint32_t> ids(count);
    for (std::uint32_t i = 0; i < count; ++i)
        ids[i] = i + 1;
    // The constant seed gives the provider and the map the same order for a given count, so both
    // meet the same access pattern.
    std::mt19937 random(12345);
    std::shuffle(ids.begin(), ids.end(), random);
    return ids;
}

// Storage shared by the whole run, grown on demand and never shrunk. Growing may move the elements
// and leave pointers in earlier tables dangling, so finish with a table before asking for a larger
// count.
std::vector<Value>& values(std::uint32_t count)
{
    static std::vector<Value> storage;
    // Ids start at 1 and index the storage directly, so element 0 stays unused: 1024 ids need 1025
    // elements.
    if (storage.size() < count + 1)
        storage.resize(count + 1);
    return storage;
}

// The provider picks the ids itself, so it must be fresh: only then does element i get id i, as in
// the map.
void fill(IndexProvider<Value*>& provider, std::uint32_t count)
{
    auto& storage = values(count);
    for (std::uint32_t i = 1; i <= count; ++i)
        provider.add(&storage[i]);
}

// Nothing is reserved, so the map's rehashing while it grows counts towards the timed add.
void fill(Map& map, std::uint32_t count)
{
    auto& storage = values(count);
    for (std::uint32_t i = 1; i <= count; ++i)
        map.emplace(i, &storage[i]);
}

void BM_IndexProviderAdd(benchmark::State& state)
{
    const auto count = std::uint32_t(state.range(0));
    for (auto _ : state) {
        // Built and destroyed inside the timed loop, so the figure includes freeing the table as
        // well as the adds.
        IndexProvider<Value*> provider;
        fill(provider, count);
        benchmark::DoNotOptimize(provider.getCounter());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_UnorderedMapAdd(benchmark::State& state)
{
    const auto count = std::uint32_t(state.range(0));
    for (auto _ : state) {
        Map map;
        fill(map, count);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_IndexProviderLookup(benchmark::State& state)
{
    const auto count = std::uint32_t(state.range(0));
    IndexProvider<Value*> provider;
    fill(provider, count);
    const auto ids = shuffledIds(count);
    // Taken once outside the loop, so that only the slot reads are timed.
    const auto& table = provider.getTable();
    for (auto _ : state) {
        for (std::uint32_t id : ids)
            benchmark::DoNotOptimize(table.getSlot(id));
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_UnorderedMapLookup(benchmark::State& state)
{
    const auto count = std::uint32_t(state.range(0));
    Map map;
    fill(map, count);
    const auto ids = shuffledIds(count);
    for (auto _ : state) {
        for (std::uint32_t id : ids) {
            auto found = map.find(id);
            // Every id is present, so the null branch is not taken; the end check remains part of
            // the map's cost.
            benchmark::DoNotOptimize(found == map.end() ? nullptr : found->second);
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_IndexProviderRemove(benchmark::State& state)
{
    const auto count = std::uint32_t(state.range(0));
    const auto ids = shuffledIds(count);
    for (auto _ : state) {
        state.PauseTiming();
        // On the heap so that its destruction can fall in the untimed part; a local would be
        // destroyed after timing resumes.
        auto* provider = new IndexProvider<Value*>();
        fill(*provider, count);
        state.ResumeTiming();
        for (std::uint32_t id : ids)
            provider->remove(id);
        state.PauseTiming();
        delete provider;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_UnorderedMapRemove(benchmark::State& state)
{
    const auto count = std::uint32_t(state.range(0));
    const auto ids = shuffledIds(count);
    for (auto _ : state) {
        state.PauseTiming();
        auto* map = new Map();
        fill(*map, count);
        state.ResumeTiming();
        for (std::uint32_t id : ids)
            map->erase(id);
        state.PauseTiming();
        delete map;
        // The timer has to run again before the iteration ends, since the benchmark loop stops it
        // itself on finishing.
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

} // namespace

BENCHMARK(BM_IndexProviderAdd)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_UnorderedMapAdd)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_IndexProviderLookup)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_UnorderedMapLookup)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_IndexProviderRemove)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_UnorderedMapRemove)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
