// Steps per second of T threads stepping one session's progression at full speed, every step a report
// (+1 then -1 on a progression of 100 steps, so each step moves the percent) with a trivial
// ProgressChanged callback: T = 1, 4, 8 and 16 on one session, and 16 threads with a session each,
// the floor where no thread waits for another's reports. Reports in order must cost many reporting
// threads no speed: a delivery wakes only the reporter whose reports it delivered.
//
// Only the exported interface and bench/StuckGuard.h, so that the file builds against older trees as
// well (with that header copied along).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "bench/StuckGuard.h"
#if __has_include("bench/BenchTemporaryRoot.h")
#include "bench/BenchTemporaryRoot.h"
#endif

namespace {

using Halvo::CoreI::CoreInterface;
using Halvo::Testing::StuckGuard;

using Clock = std::chrono::steady_clock;

constexpr int kMostThreads = 16;
// HALVO_STEP_WINDOW_MS sets it, for side-by-side runs.
const std::chrono::milliseconds kWindow{[] {
    const char* set = std::getenv("HALVO_STEP_WINDOW_MS");
    const long milliseconds = set != nullptr ? std::atol(set) : 0;
    return milliseconds > 0 ? milliseconds : 1500L;
}()};
constexpr std::chrono::seconds kStuck{120};

// One count per session, each on a line of its own: the callbacks of threads with a session each
// share nothing.
struct alignas(64) ReportCount
{
    std::atomic<long> calls{0};
};
ReportCount reportCounts[kMostThreads];

void countReport(void* data, const int&)
{
    static_cast<ReportCount*>(data)->calls.fetch_add(1, std::memory_order_relaxed);
}

long reportsSoFar()
{
    long reports = 0;
    for (const ReportCount& count : reportCounts)
        reports += count.calls.load();
    return reports;
}

// Sessions are never freed: made once, each on a thread of its own so that the benchmark thread
// keeps its binding, with the trivial callback and no log lines.
std::vector<CoreInterface>& sessions()
{
    static std::vector<CoreInterface>* const made = [] {
        auto* all = new std::vector<CoreInterface>();
        for (int index = 0; index < kMostThreads; ++index) {
            std::thread([all, index] {
                CoreInterface core = Halvo::CoreI::createCoreInterface();
                core.configureInterfaceLogger(false, false, false);
                core.removeConsoleVerbose(Halvo::CoreI::Verbose::INFO);
                core.removeLogFileVerbose(Halvo::CoreI::Verbose::INFO);
                core.removeSessionLogFileVerbose(Halvo::CoreI::Verbose::INFO);
                core.addProgressChangedCallback(&countReport, &reportCounts[index]);
                all->push_back(core);
            }).join();
        }
        return all;
    }();
    return *made;
}

// range(0): the stepping threads; range(1): 1 when each has a session of its own.
void BM_StepsPerSecond(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const bool ownSessions = state.range(1) != 0;
    std::vector<CoreInterface>& all = sessions();
    const int progressions = ownSessions ? threads : 1;
    long steps = 0;
    double seconds = 0;
    const long callsBefore = reportsSoFar();
    for (auto _ : state) {
        StuckGuard guard("progression steps", kStuck);
        for (int index = 0; index < progressions; ++index)
            all[index].pushProgression(100, "steps");
        std::atomic<long> made{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> steppers;
        for (int index = 0; index < threads; ++index) {
            CoreInterface core = all[ownSessions ? index : 0];
            steppers.emplace_back([core, &made, &go]() mutable {
                while (!go.load(std::memory_order_acquire))
                    std::this_thread::yield();
                const Clock::time_point end = Clock::now() + kWindow;
                long mine = 0;
                while (Clock::now() < end) {
                    core.stepProgression(1);
                    core.stepProgression(-1);
                    mine += 2;
                }
                made.fetch_add(mine);
            });
        }
        const Clock::time_point start = Clock::now();
        go.store(true, std::memory_order_release);
        for (std::thread& stepper : steppers)
            stepper.join();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        steps += made.load();
        for (int index = 0; index < progressions; ++index)
            all[index].popProgression();
    }
    state.counters["steps_per_s"] = seconds > 0 ? static_cast<double>(steps) / seconds : 0;
    state.counters["reports"] = static_cast<double>(reportsSoFar() - callsBefore);
}
BENCHMARK(BM_StepsPerSecond)
    ->ArgNames({"threads", "own_sessions"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({16, 0})
    ->Args({16, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace
