// A host's own undo steps (startUndoRedoStep, one setProperty on its node, endUndoRedoStep) per
// second while E editor threads keep setting properties on their own nodes, each call in an automatic
// step of its own; E = 0 is the floor: the same host loop alone. The host steps are the items; the
// editors' calls per second in the same window are the counter "editor_calls". A host step has to
// wait for the automatic steps of the editors' running calls to end: what matters is how long, and
// whether the editors' stream starves it (the counter "slowest_step_ms").
//
// Only the exported interface, the test kit's Scene module and bench/StuckGuard.h, so that the file
// builds against older trees as well (with that header copied along).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "bench/StuckGuard.h"
#include "interface/SceneInterfaceSupport.h"
#if __has_include("bench/BenchTemporaryRoot.h")
#include "bench/BenchTemporaryRoot.h"
#endif

namespace {

using Halvo::CoreI::CoreInterface;
using Halvo::CoreI::String;
using Halvo::Testing::StuckGuard;

constexpr int kMostEditors = 192;
// Few on purpose: a host step may wait seconds among many editors, and the editors' count is the
// point, not a precise mean of the host's.
constexpr int kHostSteps = 20;
// A run that passes this is stuck, not slow: the program stops rather than hang.
constexpr std::chrono::seconds kStuck{180};

// One session for the file, made on a thread of its own so that the benchmark thread keeps its
// binding: the host's node and one node per editor, made before the history starts, then undo on.
struct HostSession
{
    CoreInterface core;
    unsigned hostNode;
    std::vector<unsigned> editorNodes;
};

HostSession& hostSession()
{
    static HostSession* const made = [] {
        HostSession* session = nullptr;
        std::thread([&session] {
            CoreInterface core = Halvo::CoreI::createCoreInterface();
            // Kept with the session: sessions outlive the run.
            (new Halvo::Testing::SceneModule())->load();
            // The call and undo log lines are not what is measured.
            core.configureInterfaceLogger(false, false, false);
            core.removeConsoleVerbose(Halvo::CoreI::Verbose::INFO);
            core.removeLogFileVerbose(Halvo::CoreI::Verbose::INFO);
            core.removeSessionLogFileVerbose(Halvo::CoreI::Verbose::INFO);
            const unsigned host = core.createEntity(Halvo::Testing::Node::kType);
            std::vector<unsigned> editors;
            for (int index = 0; index < kMostEditors; ++index)
                editors.push_back(core.createEntity(Halvo::Testing::Node::kType));
            core.toggleUndoRedo();
            session = new HostSession{core, host, editors};
        }).join();
        return session;
    }();
    return *made;
}

void hostStep(CoreInterface& core, unsigned node, long value)
{
    core.startUndoRedoStep("host", "");
    core.setProperty(node, "Count", String(std::to_string(value)));
    core.endUndoRedoStep(false);
}

void BM_HostStepBesideEditors(benchmark::State& state)
{
    HostSession& session = hostSession();
    const int editorCount = static_cast<int>(state.range(0));
    StuckGuard guard("host steps beside " + std::to_string(editorCount) + " editors", kStuck);
    CoreInterface host = session.core;
    // A fresh history per run, and its first state (every node) written before the measure.
    host.clearUndoRedo();
    long value = 0;
    hostStep(host, session.hostNode, ++value);

    std::atomic<bool> stop{false};
    std::atomic<long> editorCalls{0};
    std::atomic<long> faults{0};
    std::vector<std::thread> editors;
    for (int index = 0; index < editorCount; ++index) {
        editors.emplace_back([&, node = session.editorNodes[index]] {
            CoreInterface editor = session.core;
            for (long round = 0; !stop.load(std::memory_order_relaxed); ++round) {
                try {
                    editor.setProperty(node, "Count", String(std::to_string(round & 0xff)));
                } catch (const Halvo::CoreI::Exception&) {
                    faults.fetch_add(1, std::memory_order_relaxed);
                }
                editorCalls.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    // The editors are all under way before the host's first measured step.
    while (editorCalls.load() < editorCount)
        std::this_thread::yield();

    const long callsBefore = editorCalls.load();
    long hostFaults = 0;
    // Starvation shows in the slowest step rather than in the mean.
    std::chrono::steady_clock::duration slowest{};
    for (auto _ : state) {
        const auto begun = std::chrono::steady_clock::now();
        try {
            hostStep(host, session.hostNode, ++value);
        } catch (const Halvo::CoreI::Exception&) {
            ++hostFaults;
        }
        slowest = std::max(slowest, std::chrono::steady_clock::now() - begun);
    }
    const long calls = editorCalls.load() - callsBefore;

    stop.store(true);
    for (std::thread& editor : editors)
        editor.join();
    state.SetItemsProcessed(state.iterations());
    state.counters["editor_calls"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
    state.counters["slowest_step_ms"] = std::chrono::duration<double, std::milli>(slowest).count();
    if (faults.load() + hostFaults > 0)
        state.SkipWithError(("calls raised: " + std::to_string(faults.load()) + " editor, " +
                             std::to_string(hostFaults) + " host")
                                .c_str());
}
BENCHMARK(BM_HostStepBesideEditors)
    ->Arg(0)
    ->Arg(1)
    ->Arg(16)
    ->Arg(kMostEditors)
    ->Iterations(kHostSteps)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
