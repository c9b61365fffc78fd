// Property calls through the exported interface, each beside the core's direct work on the same
// fixture entity in the same run:
// - getProperty through CoreInterface (bind, handle check, remote test, translation, String copy)
//   against findProperty + getValue; goal at most 2x;
// - hasProperty, a logged call with every logger switch off, against ownerHasProperty; goal at most 2x;
// - getProperties over 10k entities against 10k single getProperty calls.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "HalvoCore/interface/detail/CoreLocalShared.h"
#include "core/entity/DataBase.h"
#include "core/session/HalvoCore.h"
#include "support/SceneEntities.h"
#include "support/SceneModule.h"

namespace {

using Halvo::CoreI::CoreInterface;
using Halvo::CoreI::List;
using Halvo::Testing::Node;

constexpr int kBatch = 10000;

// One session for the whole program, bound to the benchmark thread, with the Scene module loaded,
// one fixture node and kBatch nodes for the batch reads.
struct Fixture
{
    Fixture() : core(Halvo::CoreI::createCoreInterface())
    {
        core.configureInterfaceLogger(false, false, false);
        scene.load();
        node = core.createEntity(Node::kType);
        core.setProperty(node, "Count", "12345");
        entity = Halvo::Core::HalvoCore::get()->getDataBase().findEntity(node);
        batch = List<unsigned>(kBatch);
        for (int i = 0; i < kBatch; ++i)
            batch.data[i] = core.createEntity(Node::kType);
    }

    CoreInterface core;
    Halvo::Testing::SceneModule scene;
    unsigned node = 0;
    Halvo::Core::Entity* entity = nullptr;
    List<unsigned> batch;
};

Fixture& fixture()
{
    static Fixture* const shared = new Fixture(); // never destroyed: sessions outlive the run
    return *shared;
}

void BM_InterfaceGetProperty(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.core.getProperty(f.node, "Count"));
}

void BM_CoreFindPropertyGetValue(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.entity->findProperty("Count").getValue());
}

void BM_InterfaceHasPropertyLoggerOff(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.core.hasProperty(f.node, "Count"));
}

void BM_CoreOwnerHasProperty(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(Halvo::Core::ownerHasProperty(*f.entity, "Count"));
}

void BM_InterfaceGetProperties10k(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.core.getProperties(f.batch, "Count", ""));
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_InterfaceGetProperty10kSingle(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        for (int i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(f.core.getProperty(f.batch.data[i], "Count"));
    state.SetItemsProcessed(state.iterations() * kBatch);
}

} // namespace

BENCHMARK(BM_InterfaceGetProperty);
BENCHMARK(BM_CoreFindPropertyGetValue);
BENCHMARK(BM_InterfaceHasPropertyLoggerOff);
BENCHMARK(BM_CoreOwnerHasProperty);
BENCHMARK(BM_InterfaceGetProperties10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterfaceGetProperty10kSingle)->Unit(benchmark::kMillisecond);
