// The undo history with the test kit's scene nodes, each beside its baseline in the same run:
// - undo of a step that changed one property, in a session of 1K nodes and in one of 1M nodes (the
//   redo that brings the step back runs untimed between iterations): the cost follows what the step
//   changed, not the session's size, so the 1M figure stays within 1.5 times the 1K one;
// - a recorded step of one property change (start, set, end with its state file) against the same
//   set with no step open (the undo between recorded steps runs untimed).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "common/HalvoCommon.h"
#include "common/Session.h"
#include "common/TemporaryDirectory.h"
#include "core/DataBase.h"
#include "core/HalvoCore.h"
#include "core/Progress.h"
#include "core/PropertyContainer.h"
#include "core/UndoRedoManager.h"
#include "support/SceneEntities.h"
#include "support/SceneModule.h"

namespace {

using Halvo::Common::Session;
using Halvo::Core::HalvoCore;
using Halvo::Core::PropertyContainer;
using Halvo::Core::UndoRedoManager;
using Halvo::Testing::Node;
using Halvo::Testing::SceneModule;

// The undo files of this program go to a directory of its own, removed at exit.
Halvo::Common::Testing::TemporaryDirectory& temporaryRoot()
{
    static Halvo::Common::Testing::TemporaryDirectory root;
    return root;
}
const bool temporaryRootSet = [] {
    ::setenv("HVO_TMP_DIR", temporaryRoot().str().c_str(), 1);
    return true;
}();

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

void BM_RecordedStepOfOneSetProperty(benchmark::State& state)
{
    UndoFixture& fixture = UndoFixture::of(1000);
    Halvo::Core::ProgressMuteGuard quiet;
    UndoRedoManager& history = fixture.history();
    const PropertyContainer count = fixture.count(2);
    for (auto _ : state) {
        Halvo::Core::UndoRedoStep* step = history.startUndoRedoStep("setProperty", "");
        count.setValue("1");
        history.endUndoRedoStep(step, true);
        state.PauseTiming();
        history.undo(1, true);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RecordedStepOfOneSetProperty)->Unit(benchmark::kMicrosecond);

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
