// How one session with undo on scales with the threads that change it, each beside its floor in the
// same run:
// - T threads set a property on their own nodes, every call in an automatic step, for a fixed
//   window: calls per second across the threads (items), with no event callback and with an
//   AfterEntityPropertyChanged callback that reads the property back inside the call; T = 1 is the
//   floor;
// - callback registrations added and removed in a loop on one thread (items: add+remove pairs) while
//   a saver keeps closing the change gate and N editors keep waiting at it; beside the same loop with
//   no saver and no editors. A registration must not queue behind the gate. Also per second of the
//   loop thread's CPU (pairs_per_cpu_s), which faster editors do not crowd out.
// Each run lasts a fixed window rather than a fixed count, so that a slow tree still ends in time.
//
// Only the exported interface, the test kit's Scene module and bench/StuckGuard.h, so that the file
// builds against older trees as well (with that header copied along).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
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

using Clock = std::chrono::steady_clock;

constexpr int kMostThreads = 512;
// HALVO_SCALE_WINDOW_MS lengthens it for side-by-side runs, where one short window varies widely at
// hundreds of threads.
const std::chrono::milliseconds kWindow{[] {
    const char* set = std::getenv("HALVO_SCALE_WINDOW_MS");
    const long milliseconds = set != nullptr ? std::atol(set) : 0;
    return milliseconds > 0 ? milliseconds : 1500L;
}()};
// A run that passes this is stuck, not slow: the program stops rather than hang.
constexpr std::chrono::seconds kStuck{120};

// One session for the file, made on a thread of its own so that the benchmark thread keeps its
// binding: one node per thread, made before the history starts, then undo on.
struct ScaleSession
{
    CoreInterface core;
    std::vector<unsigned> nodes;
    std::string file;
};

ScaleSession& scaleSession()
{
    static ScaleSession* const made = [] {
        ScaleSession* session = nullptr;
        std::thread([&session] {
            CoreInterface core = Halvo::CoreI::createCoreInterface();
            // Kept with the session: sessions outlive the run.
            (new Halvo::Testing::SceneModule())->load();
            // The call and undo log lines are not what is measured.
            core.configureInterfaceLogger(false, false, false);
            core.removeConsoleVerbose(Halvo::CoreI::Verbose::INFO);
            core.removeLogFileVerbose(Halvo::CoreI::Verbose::INFO);
            core.removeSessionLogFileVerbose(Halvo::CoreI::Verbose::INFO);
            std::vector<unsigned> nodes;
            for (int index = 0; index < kMostThreads; ++index)
                nodes.push_back(core.createEntity(Halvo::Testing::Node::kType));
            core.toggleUndoRedo();
            const std::string file = std::string(core.getTempDirectory().c_str()) + "/scale.hvo";
            session = new ScaleSession{core, nodes, file};
        }).join();
        return session;
    }();
    return *made;
}

// Threads that repeat a body until told to stop, counting the rounds that returned and those that
// raised. They start together on go(); stop() waits for the round under way on each.
class Crew
{
public:
    Crew() = default;
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;
    ~Crew() { stop(); }

    template <typename Body>
    void add(Body body)
    {
        threads.emplace_back([this, body]() mutable {
            {
                std::unique_lock<std::mutex> lock(mutex);
                started.wait(lock, [this] { return going; });
            }
            for (long round = 0; !halt.load(std::memory_order_relaxed); ++round) {
                try {
                    body(round);
                    rounds.fetch_add(1, std::memory_order_relaxed);
                } catch (const Halvo::CoreI::Exception& error) {
                    if (faults.fetch_add(1) == 0)
                        firstFault = error.message.c_str();
                }
            }
        });
    }

    void go()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            going = true;
        }
        started.notify_all();
    }

    void stop()
    {
        go();
        halt.store(true);
        for (std::thread& thread : threads) {
            if (thread.joinable())
                thread.join();
        }
    }

    long done() const { return rounds.load(); }
    long failed() const { return faults.load(); }
    // Read once the crew has stopped.
    const std::string& firstFailure() const { return firstFault; }

private:
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable started;
    bool going = false;
    std::atomic<bool> halt{false};
    std::atomic<long> rounds{0};
    std::atomic<long> faults{0};
    std::string firstFault;
};

bool reportFaults(benchmark::State& state, const char* who, const Crew& crew)
{
    if (crew.failed() == 0)
        return false;
    state.SkipWithError((std::string(who) + ": " + std::to_string(crew.failed()) + " calls raised, the first \"" +
                         crew.firstFailure() + "\"")
                            .c_str());
    return true;
}

// Reads the changed property back from inside the change, as a host's listener would.
void readBack(void* data, const unsigned& entity, const String& property, const int&)
{
    benchmark::DoNotOptimize(static_cast<CoreInterface*>(data)->getProperty(entity, property));
}

void countedChange(void* data, const unsigned&, const String&, const int&)
{
    static_cast<std::atomic<long>*>(data)->fetch_add(1, std::memory_order_relaxed);
}

void setOwnNodes(benchmark::State& state, bool withCallback)
{
    ScaleSession& session = scaleSession();
    const int threadCount = static_cast<int>(state.range(0));
    StuckGuard guard(std::string("setProperty on ") + std::to_string(threadCount) + " threads" +
                     (withCallback ? " with a callback" : ""), kStuck);
    CoreInterface core = session.core;
    // A fresh history per run, its first state (every node) written before the measure.
    core.clearUndoRedo();
    core.setProperty(session.nodes[0], "Count", "0");
    CoreInterface reader = session.core;
    const unsigned registration = withCallback ? core.addAfterEntityPropertyChangedCallback(&readBack, &reader) : 0;

    for (auto _ : state) {
        Crew editors;
        for (int index = 0; index < threadCount; ++index) {
            editors.add([editor = session.core, node = session.nodes[index]](long round) mutable {
                editor.setProperty(node, "Count", String(std::to_string(round & 0xff)));
            });
        }
        const Clock::time_point begun = Clock::now();
        editors.go();
        std::this_thread::sleep_for(kWindow);
        editors.stop();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begun).count());
        state.SetItemsProcessed(editors.done());
        if (reportFaults(state, "editors", editors))
            break;
    }
    if (withCallback)
        core.removeAfterEntityPropertyChangedCallback(registration);
}

void BM_SetPropertyOwnNodes(benchmark::State& state)
{
    setOwnNodes(state, false);
}

void BM_SetPropertyOwnNodesReadBackCallback(benchmark::State& state)
{
    setOwnNodes(state, true);
}

// The thread counts, one window each, timed by the window.
void threadCounts(benchmark::internal::Benchmark* run)
{
    for (const int threads : {1, 16, 64, 256, kMostThreads})
        run->Arg(threads);
    run->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SetPropertyOwnNodes)->Apply(threadCounts);
BENCHMARK(BM_SetPropertyOwnNodesReadBackCallback)->Apply(threadCounts);

// CPU time of the calling thread, blocked time excluded.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Adds and removes a registration on the benchmark thread for the window, once the saver (when
// there is one) has saved once, beside the saver and the editors; their rates are those of the same
// window.
void addAndRemove(benchmark::State& state, Crew* saver, Crew* editors, const std::string& run)
{
    ScaleSession& session = scaleSession();
    StuckGuard guard(run, kStuck);
    CoreInterface core = session.core;
    std::atomic<long> changes{0};
    for (Crew* crew : {editors, saver}) {
        if (crew != nullptr)
            crew->go();
    }
    while (saver != nullptr && saver->done() + saver->failed() == 0)
        std::this_thread::yield();
    for (auto _ : state) {
        const long savesBefore = saver != nullptr ? saver->done() : 0;
        const long callsBefore = editors != nullptr ? editors->done() : 0;
        long pairs = 0;
        const double cpuBegun = threadCpuSeconds();
        const Clock::time_point begun = Clock::now();
        const Clock::time_point end = begun + kWindow;
        try {
            while (Clock::now() < end) {
                const unsigned id = core.addAfterEntityPropertyChangedCallback(&countedChange, &changes);
                core.removeAfterEntityPropertyChangedCallback(id);
                ++pairs;
            }
        } catch (const Halvo::CoreI::Exception& error) {
            state.SkipWithError((std::string("add or remove raised \"") + error.message.c_str() + "\"").c_str());
            break;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
        state.SetIterationTime(seconds);
        state.SetItemsProcessed(pairs);
        // The loop's own cost, apart from the share of the cores the editors leave it.
        state.counters["pairs_per_cpu_s"] = static_cast<double>(pairs) / (threadCpuSeconds() - cpuBegun);
        if (saver != nullptr)
            state.counters["saves"] = static_cast<double>(saver->done() - savesBefore) / seconds;
        if (editors != nullptr)
            state.counters["editor_calls"] = static_cast<double>(editors->done() - callsBefore) / seconds;
    }
}

// N editors on their own nodes and one saver: each save holds the change gate on its own, so the
// editors' calls and the ends of their steps keep waiting there.
void BM_CallbackAddRemoveBesideSaves(benchmark::State& state)
{
    ScaleSession& session = scaleSession();
    const int editorCount = static_cast<int>(state.range(0));
    CoreInterface core = session.core;
    core.clearUndoRedo();
    core.setProperty(session.nodes[0], "Count", "0");
    Crew editors;
    for (int index = 0; index < editorCount; ++index) {
        editors.add([editor = session.core, node = session.nodes[index]](long round) mutable {
            editor.setProperty(node, "Count", String(std::to_string(round & 0xff)));
        });
    }
    Crew saver;
    saver.add([host = session.core, file = String(session.file)](long) mutable { host.save(file); });
    addAndRemove(state, &saver, &editors,
                 "callback add and remove beside " + std::to_string(editorCount) + " editors");
    saver.stop();
    editors.stop();
    if (!reportFaults(state, "saver", saver))
        reportFaults(state, "editors", editors);
}
BENCHMARK(BM_CallbackAddRemoveBesideSaves)
    ->Arg(0)
    ->Arg(16)
    ->Arg(256)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The floor: the same loop with the gate open and nobody else in the session.
void BM_CallbackAddRemoveAlone(benchmark::State& state)
{
    addAndRemove(state, nullptr, nullptr, "callback add and remove alone");
}
BENCHMARK(BM_CallbackAddRemoveAlone)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
