// Saves of the process thread beside another host thread that pushes, steps and pops progressions of
// its own, whose ProgressChanged callback lists the session (slower than the steps): saves per 10 s
// (items scaled), beside the same saves with no progressions. A save's reporting must end whatever
// another thread keeps reporting.
//
// Only the exported interface, the test kit's Scene module and bench/StuckGuard.h, so that the file
// builds against older trees as well (with that header copied along).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "HalvoCore/interface/CoreInterface.h"
#include "bench/StuckGuard.h"
#include "interface/SceneInterfaceSupport.h"
#if __has_include("bench/BenchTemporaryRoot.h")
#include "bench/BenchTemporaryRoot.h"
#endif

namespace {

using Halvo::CoreI::CoreInterface;
using Halvo::Testing::StuckGuard;

using Clock = std::chrono::steady_clock;

constexpr int kNodes = 5000;
// HALVO_PROGRESS_WINDOW_MS sets it; the figure is scaled to 10 s.
const std::chrono::milliseconds kWindow{[] {
    const char* set = std::getenv("HALVO_PROGRESS_WINDOW_MS");
    const long milliseconds = set != nullptr ? std::atol(set) : 0;
    return milliseconds > 0 ? milliseconds : 3000L;
}()};
constexpr std::chrono::seconds kStuck{120};

struct SavingSession
{
    CoreInterface core;
    std::string file;
};

SavingSession& savingSession()
{
    static SavingSession* const made = [] {
        SavingSession* session = nullptr;
        std::thread([&session] {
            CoreInterface core = Halvo::CoreI::createCoreInterface();
            (new Halvo::Testing::SceneModule())->load();
            core.configureInterfaceLogger(false, false, false);
            core.removeConsoleVerbose(Halvo::CoreI::Verbose::INFO);
            core.removeLogFileVerbose(Halvo::CoreI::Verbose::INFO);
            core.removeSessionLogFileVerbose(Halvo::CoreI::Verbose::INFO);
            for (int index = 0; index < kNodes; ++index)
                core.createEntity(Halvo::Testing::Node::kType);
            const std::string file = std::string(core.getTempDirectory().c_str()) + "/progress.hvo";
            session = new SavingSession{core, file};
        }).join();
        return session;
    }();
    return *made;
}

void BM_SavesBesideProgressions(benchmark::State& state)
{
    const bool progressions = state.range(0) != 0;
    SavingSession& session = savingSession();
    CoreInterface& core = session.core;
    struct Listing
    {
        CoreInterface* core;
        std::atomic<long> calls{0};
    } listing{&core};
    const unsigned id = core.addProgressChangedCallback(
        [](void* data, const int&) {
            Listing& listing = *static_cast<Listing*>(data);
            listing.core->getEntitiesByType(Halvo::Testing::Node::kType, false);
            listing.calls.fetch_add(1, std::memory_order_relaxed);
        },
        &listing);
    long saves = 0;
    double seconds = 0;
    for (auto _ : state) {
        StuckGuard guard(progressions ? "saves beside progressions" : "saves alone", kStuck);
        std::atomic<bool> saving{true};
        std::thread stepper;
        if (progressions) {
            stepper = std::thread([&] {
                while (saving.load(std::memory_order_relaxed)) {
                    core.pushProgression(100, "host work");
                    for (int step = 0; step < 100 && saving.load(std::memory_order_relaxed); ++step)
                        core.stepProgression(1);
                    core.popProgression();
                }
            });
        }
        std::thread saver([&] {
            core.setCurrentThreadAsProcessThread();
            const Clock::time_point start = Clock::now();
            const Clock::time_point end = start + kWindow;
            while (Clock::now() < end) {
                core.save(session.file);
                ++saves;
            }
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
        });
        saver.join();
        saving = false;
        if (stepper.joinable())
            stepper.join();
    }
    core.removeProgressChangedCallback(id);
    state.counters["saves_per_10s"] = seconds > 0 ? saves * 10.0 / seconds : 0;
    state.counters["callbacks"] = static_cast<double>(listing.calls.load());
}
BENCHMARK(BM_SavesBesideProgressions)->ArgName("progressions")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
