// Firing an event kind through the session's event manager, beside the plain call of the same host
// function in the same run: with no registration (the common case), with one, and with one from four
// threads at once (the callers share the registration). The emit's own cost is what it adds to the
// call: its snapshot of the registrations and what keeps a removal from handing user data back while
// a call runs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>

#include "HalvoCore/interface/CoreInterface.h"
#include "bench/BenchTemporaryRoot.h"
#include "common/Session.h"
#include "core/events/CoreEventManager.h"

namespace {

using Halvo::Core::CoreEventManager;

std::atomic<long> calls{0};

void counted(void* data)
{
    static_cast<std::atomic<long>*>(data)->fetch_add(1, std::memory_order_relaxed);
}

// One session for the run, with one registration for AfterUndoRedo and none for BeforeUndoRedo.
void* session()
{
    static std::once_flag made;
    static Halvo::CoreI::CoreInterface* core = nullptr;
    std::call_once(made, [] {
        core = new Halvo::CoreI::CoreInterface(Halvo::CoreI::createCoreInterface());
        core->addAfterUndoRedoCallback(&counted, &calls);
    });
    return core->session();
}

void emitWithoutRegistration(benchmark::State& state)
{
    Halvo::Common::bindSession(session());
    CoreEventManager* events = CoreEventManager::get();
    for (auto _ : state)
        events->emitBeforeUndoRedo();
}
BENCHMARK(emitWithoutRegistration)->Name("emitWithoutRegistration");

void emitOneRegistration(benchmark::State& state)
{
    Halvo::Common::bindSession(session());
    CoreEventManager* events = CoreEventManager::get();
    for (auto _ : state)
        events->emitAfterUndoRedo();
}
BENCHMARK(emitOneRegistration)->Name("emitOneRegistration");
BENCHMARK(emitOneRegistration)->Name("emitOneRegistrationShared")->Threads(4);

// The baseline: the host function called directly.
void plainCall(benchmark::State& state)
{
    for (auto _ : state) {
        counted(&calls);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(plainCall)->Name("plainCall");

} // namespace
