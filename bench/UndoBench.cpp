// The undo history with the test kit's scene nodes, each beside its baseline in the same run:
// - undo of a step that changed one property, in a session of 1K nodes and in one of 1M nodes (the
//   redo that brings the step back runs untimed between iterations): the cost follows what the step
//   changed, not the session's size, so the 1M figure stays within 1.5 times the 1K one;
// - a recorded step of one property change (start, set, end with its state file) against the same
//   set with no step open (the undo between recorded steps runs untimed), and against its floor:
//   making, writing ~60 bytes to and removing one small file in the session's undo folder, as the
//   step's state file is made and the one of the step it replaces removed; goal 1.5 times the floor;
// - the end of such a step alone (its start and set untimed), where the cost of closing the records
//   shows beside the state file's;
// - the sets inside an open step (its start, end and undo untimed) against the same sets with no
//   step, per set; goal 3 times.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/HalvoCommon.h"
#include "common/Session.h"
#include "bench/BenchTemporaryRoot.h"
#include "core/entity/DataBase.h"
#include "core/parallel/Progress.h"
#include "core/property/PropertyContainer.h"
#include "core/session/HalvoCore.h"
#include "core/undo/UndoRedoManager.h"
#include "support/SceneEntities.h"
#include "support/SceneModule.h"

namespace {

using Halvo::Common::Session;
using Halvo::Core::HalvoCore;
using Halvo::Core::PropertyContainer;
using Halvo::Core::UndoRedoManager;
using Halvo::Testing::Node;
using Halvo::Testing::SceneModule;


// A session of count nodes with undo on, its scene module loaded; built once per size and kept for
// the whole run, so that repeated runs of a benchmark measure and do not rebuild.
class UndoFixture
{
public:
    static UndoFixture& of(std::int64_t count)
    {
        static std::map<std::int64_t, std::unique_ptr<UndoFixture>> fixtures;
        std::unique_ptr<UndoFixture>& fixture = fixtures[count];
        if (!fixture)
            fixture.reset(new UndoFixture(count));
        Halvo::Common::bindSession(fixture->session);
        return *fixture;
    }

    UndoRedoManager& history() { return core->getUndoRedoManager(); }
    std::string undoFolder() { return core->makeTempDirectory() + "/undo"; }
    PropertyContainer count(std::uint32_t id) { return core->getDataBase().findEntity(id)->findProperty("Count"); }

private:
    explicit UndoFixture(std::int64_t count) : session(Halvo::Common::SessionManager::get()->createSession())
    {
        Halvo::Common::bindSession(session);
        core = HalvoCore::get();
        // The undo log lines and progress are not what is measured.
        Halvo::Common::HalvoCommon::get()->consoleMask.store(0);
        scene.load();
        for (std::int64_t index = 0; index < count; ++index)
            Node::create();
        core->getUndoRedoManager().setEnabled(true);
    }

    Session* const session;
    HalvoCore* core = nullptr;
    SceneModule scene;
};

void BM_UndoOnePropertyChange(benchmark::State& state)
{
    UndoFixture& fixture = UndoFixture::of(state.range(0));
    Halvo::Core::ProgressMuteGuard quiet;
    UndoRedoManager& history = fixture.history();
    const PropertyContainer count = fixture.count(1);
    // The first state of the history (every node) is written here, outside the measure.
    static std::int64_t value = 0;
    Halvo::Core::UndoRedoStep* step = history.startUndoRedoStep("setProperty", "");
    count.setValue(std::to_string(++value));
    history.endUndoRedoStep(step, true);
    for (auto _ : state) {
        history.undo(1, true);
        state.PauseTiming();
        history.redo(1);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UndoOnePropertyChange)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// Steps of one set of a node's Count, each undone untimed; the step's start and set timed only with
// wholeStep.
void recordStepsOfOneSet(benchmark::State& state, std::uint32_t node, bool wholeStep)
{
    UndoFixture& fixture = UndoFixture::of(1000);
    Halvo::Core::ProgressMuteGuard quiet;
    UndoRedoManager& history = fixture.history();
    const PropertyContainer count = fixture.count(node);
    for (auto _ : state) {
        if (!wholeStep)
            state.PauseTiming();
        Halvo::Core::UndoRedoStep* step = history.startUndoRedoStep("setProperty", "");
        count.setValue("1");
        if (!wholeStep)
            state.ResumeTiming();
        history.endUndoRedoStep(step, true);
        state.PauseTiming();
        history.undo(1, true);
        state.ResumeTiming();
    }
}

void BM_RecordedStepOfOneSetProperty(benchmark::State& state)
{
    recordStepsOfOneSet(state, 2, true);
}
BENCHMARK(BM_RecordedStepOfOneSetProperty)->Unit(benchmark::kMicrosecond);

void BM_StepEndOfOneSetProperty(benchmark::State& state)
{
    recordStepsOfOneSet(state, 4, false);
}
BENCHMARK(BM_StepEndOfOneSetProperty)->Unit(benchmark::kMicrosecond);

void BM_SmallFileInUndoFolder(benchmark::State& state)
{
    UndoFixture& fixture = UndoFixture::of(1000);
    UndoRedoManager& history = fixture.history();
    // The folder is made by the first state of the history.
    Halvo::Core::UndoRedoStep* step = history.startUndoRedoStep("setProperty", "");
    history.endUndoRedoStep(step, true);
    const std::string path = fixture.undoFolder() + "/floor";
    const std::string record(60, 'r');
    for (auto _ : state) {
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file < 0 || ::write(file, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
            state.SkipWithError("the small file cannot be made");
            break;
        }
        ::close(file);
        ::unlink(path.c_str());
    }
}
BENCHMARK(BM_SmallFileInUndoFolder)->Unit(benchmark::kMicrosecond);

// The nodes set per iteration by the two benchmarks below, so that pausing the timer weighs nothing.
constexpr std::uint32_t kFirstSetNode = 100;
constexpr std::uint32_t kSetsPerIteration = 64;

// Time per set.
void countSets(benchmark::State& state)
{
    state.counters["per_set"] = benchmark::Counter(kSetsPerIteration, benchmark::Counter::kIsIterationInvariantRate |
                                                                         benchmark::Counter::kInvert);
}

void BM_SetPropertyInsideStep(benchmark::State& state)
{
    UndoFixture& fixture = UndoFixture::of(1000);
    Halvo::Core::ProgressMuteGuard quiet;
    UndoRedoManager& history = fixture.history();
    std::vector<PropertyContainer> counts;
    for (std::uint32_t index = 0; index < kSetsPerIteration; ++index)
        counts.push_back(fixture.count(kFirstSetNode + index));
    for (auto _ : state) {
        state.PauseTiming();
        Halvo::Core::UndoRedoStep* step = history.startUndoRedoStep("setProperty", "");
        state.ResumeTiming();
        for (const PropertyContainer& count : counts)
            count.setValue("1");
        state.PauseTiming();
        history.endUndoRedoStep(step, true);
        history.undo(1, true);
        state.ResumeTiming();
    }
    countSets(state);
}
BENCHMARK(BM_SetPropertyInsideStep)->Unit(benchmark::kMicrosecond);

void BM_SetPropertyNoStep(benchmark::State& state)
{
    UndoFixture& fixture = UndoFixture::of(1000);
    std::vector<PropertyContainer> counts;
    for (std::uint32_t index = 0; index < kSetsPerIteration; ++index)
        counts.push_back(fixture.count(kFirstSetNode + kSetsPerIteration + index));
    std::int64_t value = 0;
    for (auto _ : state) {
        const std::string text = std::to_string(1 + (++value & 1));
        for (const PropertyContainer& count : counts)
            count.setValue(text);
    }
    countSets(state);
}
BENCHMARK(BM_SetPropertyNoStep)->Unit(benchmark::kMicrosecond);

void BM_SetPropertyAlone(benchmark::State& state)
{
    UndoFixture& fixture = UndoFixture::of(1000);
    const PropertyContainer count = fixture.count(3);
    std::int64_t value = 0;
    for (auto _ : state)
        count.setValue(std::to_string(++value & 1));
}
BENCHMARK(BM_SetPropertyAlone)->Unit(benchmark::kMicrosecond);

} // namespace
