// The core's property reads and entity registry with the test kit's scene entities, each beside a
// standard baseline in the same run:
// - reading a held Node's Count as text (PropertyContainer::getValue) against a plain struct's int
//   turned into the same text with intToString; the read through findProperty is shown as well;
// - creating and registering nodes against creating them and entering them in an
//   std::unordered_map<uint32_t, Entity*>;
// - finding entities by random ids against unordered_map::find, at 1K, 64K and 1M entities.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/Session.h"
#include "common/Text.h"
#include "core/entity/DataBase.h"
#include "core/session/HalvoCore.h"
#include "support/SceneEntities.h"
#include "support/SessionJournal.h"

namespace {

using Halvo::Common::Session;
using Halvo::Core::DataBase;
using Halvo::Core::Entity;
using Halvo::Core::HalvoCore;
using Halvo::Core::PropertyContainer;
using Halvo::Testing::Node;
// Held by every benchmark of the kit's nodes: the kit's journal line per destroyed node is the kit's cost, not the
// library's.
using JournalOff = Halvo::Testing::SessionJournal::Disabled;

using Map = std::unordered_map<std::uint32_t, Entity*>;

constexpr std::int32_t kCount = 12345;

// A session of its own for each use, so that one benchmark's entities never meet another's. The
// calling thread is bound to it on return.
Session* bindNewSession()
{
    return Halvo::Common::SessionManager::get()->createSession();
}

void BM_NodeCountGetValue(benchmark::State& state)
{
    const JournalOff journalOff;
    bindNewSession();
    Node node;
    node.count.set(kCount);
    const PropertyContainer count = node.findProperty("Count");
    for (auto _ : state)
        benchmark::DoNotOptimize(count.getValue());
}

struct PlainNode
{
    std::int32_t count = kCount;
};

void BM_PlainFieldIntToString(benchmark::State& state)
{
    PlainNode node;
    for (auto _ : state) {
        benchmark::DoNotOptimize(node.count);
        benchmark::DoNotOptimize(Halvo::Common::intToString(node.count));
    }
}

void BM_NodeCountFindPropertyGetValue(benchmark::State& state)
{
    const JournalOff journalOff;
    bindNewSession();
    Node node;
    node.count.set(kCount);
    for (auto _ : state)
        benchmark::DoNotOptimize(node.findProperty("Count").getValue());
}

// state.range(0) nodes made and registered per iteration. They are freed untimed, as the baseline
// frees its own: deleted in id order and the registry emptied (pages kept, as a reset does).
void BM_NodeCreateRegister(benchmark::State& state)
{
    const JournalOff journalOff;
    bindNewSession();
    DataBase& dataBase = HalvoCore::get()->getDataBase();
    const auto count = std::uint32_t(state.range(0));
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < count; ++i)
            benchmark::DoNotOptimize(Node::create());
        state.PauseTiming();
        for (Entity* entity : dataBase.getAllEntities(true))
            delete entity;
        dataBase.getProvider().clearKeepingPages();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_NodeCreateUnorderedMap(benchmark::State& state)
{
    const JournalOff journalOff;
    const auto count = std::uint32_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto map = std::make_unique<Map>();
        state.ResumeTiming();
        for (std::uint32_t id = 1; id <= count; ++id)
            map->emplace(id, new Node());
        state.PauseTiming();
        for (const auto& entry : *map)
            delete entry.second;
        map.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// count registered nodes in a session of their own, the same nodes in a map by id, and their ids
// in a fixed random order. Made once per count and kept for the run.
struct Population
{
    Session* session = nullptr;
    Map map;
    std::vector<std::uint32_t> ids;
};

Population& population(std::uint32_t count)
{
    static std::map<std::uint32_t, std::unique_ptr<Population>> made;
    std::unique_ptr<Population>& entry = made[count];
    if (!entry) {
        entry = std::make_unique<Population>();
        entry->session = bindNewSession();
        entry->map.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            Node* node = Node::create();
            entry->map.emplace(node->getId(), node);
            entry->ids.push_back(node->getId());
        }
        std::mt19937 random(12345);
        std::shuffle(entry->ids.begin(), entry->ids.end(), random);
    }
    Halvo::Common::bindSession(entry->session);
    return *entry;
}

// The public look-up: the calling thread's session core, then its registry.
void BM_FindEntityById(benchmark::State& state)
{
    const JournalOff journalOff;
    const Population& nodes = population(std::uint32_t(state.range(0)));
    for (auto _ : state) {
        for (std::uint32_t id : nodes.ids)
            benchmark::DoNotOptimize(Halvo::Core::findEntityById(id));
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(nodes.ids.size()));
}

// The registry's own look-up, the session already found: where the time of the public one goes.
void BM_DataBaseFindEntity(benchmark::State& state)
{
    const JournalOff journalOff;
    const Population& nodes = population(std::uint32_t(state.range(0)));
    const DataBase& dataBase = HalvoCore::get()->getDataBase();
    for (auto _ : state) {
        for (std::uint32_t id : nodes.ids)
            benchmark::DoNotOptimize(dataBase.findEntity(id));
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(nodes.ids.size()));
}

void BM_UnorderedMapFindEntity(benchmark::State& state)
{
    const JournalOff journalOff;
    const Population& nodes = population(std::uint32_t(state.range(0)));
    for (auto _ : state) {
        for (std::uint32_t id : nodes.ids) {
            const auto found = nodes.map.find(id);
            benchmark::DoNotOptimize(found == nodes.map.end() ? nullptr : found->second);
        }
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(nodes.ids.size()));
}

} // namespace

BENCHMARK(BM_NodeCountGetValue);
BENCHMARK(BM_PlainFieldIntToString);
BENCHMARK(BM_NodeCountFindPropertyGetValue);
BENCHMARK(BM_NodeCreateRegister)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(BM_NodeCreateUnorderedMap)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(BM_FindEntityById)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_DataBaseFindEntity)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_UnorderedMapFindEntity)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
