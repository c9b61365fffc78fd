// Session files with the test kit's scene nodes, each beside a raw baseline of the same size in the
// same run, at 1K, 10K, 100K and 1M entities:
// - saving the session (serialized on the worker pool, written by one consumer thread, synced and
//   renamed over the old file) against writing a buffer of the file's size sequentially and syncing
//   it, and against the whole durable replacement of the same bytes (a file beside the target
//   written, synced and renamed over it, its directory synced): the floor of a save;
// - loading it (the old content reset, records read in batches and deserialized on the pool)
//   against reading the file into a buffer, and against building the same nodes by hand on one
//   thread (the floor of a load into an empty session); the load into an empty session and the
//   reset of the loaded session apart, so that a load over a session can be set against their sum.
// Throughput is reported as bytes per second of the session file; time per entity shows whether the
// time is linear in the count.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/HalvoCommon.h"
#include "common/Session.h"
#include "common/os/FileReplace.h"
#include "core/entity/HalvoFile.h"
#include "core/session/HalvoCore.h"
#include "support/SceneEntities.h"
#include "support/SceneModule.h"
#include "support/SessionJournal.h"

namespace {

using Halvo::Core::HalvoCore;
using Halvo::Core::HalvoFile;
using Halvo::Testing::Node;

// A directory for the files of the run, removed at exit; its own per run, so that runs at the same
// time do not remove each other's files.
const std::filesystem::path& directory()
{
    static const struct Directory
    {
        Directory()
        {
            path = std::filesystem::temp_directory_path() /
                   ("halvo-session-file-bench-" + std::to_string(std::random_device()()));
            std::filesystem::create_directories(path);
        }
        ~Directory()
        {
            std::error_code error;
            std::filesystem::remove_all(path, error);
        }
        std::filesystem::path path;
    } instance;
    return instance.path;
}

// One session per entity count, with the scene module and that many named nodes, saved once; the
// calling thread is bound to it on return. The nodes have no target: the scene fixture answers every
// target read with a waiting callback and a deferred journal note run as a job of its own, which
// would measure the fixture rather than the file.
struct Fixture
{
    Halvo::Common::Session* session = nullptr;
    std::unique_ptr<Halvo::Testing::SceneModule> scene;
    std::string path;
    std::uint64_t fileSize = 0;
};

// Names and counts the nodes as the fixture does; the calling thread's session must have the scene module.
void buildNodes(std::int64_t count)
{
    for (std::int64_t index = 0; index < count; ++index) {
        Node* node = Node::create();
        node->name.set("node " + std::to_string(index));
        node->count.set(static_cast<std::int32_t>(index));
    }
}

Fixture& fixture(std::int64_t count)
{
    static std::map<std::int64_t, Fixture> fixtures;
    Fixture& made = fixtures[count];
    if (made.session) {
        Halvo::Common::bindSession(made.session);
        return made;
    }
    made.session = Halvo::Common::SessionManager::get()->createSession();
    HalvoCore::get();
    Halvo::Common::HalvoCommon* common = Halvo::Common::HalvoCommon::get();
    common->consoleMask.store(0);
    common->logFileMask.store(0);
    made.scene = std::make_unique<Halvo::Testing::SceneModule>();
    made.scene->load();
    buildNodes(count);
    made.path = (directory() / ("session-" + std::to_string(count) + ".hvo")).string();
    HalvoFile(made.path).save();
    made.fileSize = std::filesystem::file_size(made.path);
    return made;
}

void report(benchmark::State& state, std::uint64_t bytes)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
    state.counters["entities"] = static_cast<double>(state.range(0));
    state.counters["per_entity"] = benchmark::Counter(static_cast<double>(state.range(0) * state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SessionSave(benchmark::State& state)
{
    Fixture& fixed = fixture(state.range(0));
    for (auto _ : state)
        HalvoFile(fixed.path).save();
    report(state, fixed.fileSize);
}

void BM_RawSyncedWrite(benchmark::State& state)
{
    Fixture& fixed = fixture(state.range(0));
    const std::vector<char> buffer(fixed.fileSize, 'x');
    const std::string path = fixed.path + ".raw";
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file || std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size() ||
            Halvo::Common::os::syncFile(file) != 0 || std::fclose(file) != 0) {
            state.SkipWithError("raw write failed");
            break;
        }
    }
    report(state, fixed.fileSize);
}

void BM_RawSyncedReplace(benchmark::State& state)
{
    Fixture& fixed = fixture(state.range(0));
    const std::vector<char> buffer(fixed.fileSize, 'x');
    const std::string target = fixed.path + ".replaced";
    const std::string temporary = target + ".tmp";
    for (auto _ : state) {
        std::FILE* file = std::fopen(temporary.c_str(), "wb");
        if (!file || std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size() ||
            Halvo::Common::os::syncFile(file) != 0 || std::fclose(file) != 0 ||
            Halvo::Common::os::renameFile(temporary, target) != 0 ||
            Halvo::Common::os::syncDirectory(directory().string()) != 0) {
            state.SkipWithError("raw replacement failed");
            break;
        }
    }
    report(state, fixed.fileSize);
}

void BM_SessionLoad(benchmark::State& state)
{
    Fixture& fixed = fixture(state.range(0));
    // The kit's journal lines (destructions by the load's reset, links) are not the library's work.
    const Halvo::Testing::SessionJournal::Disabled journalOff;
    for (auto _ : state)
        HalvoFile(fixed.path).load();
    report(state, fixed.fileSize);
}

void BM_BuildNodes(benchmark::State& state)
{
    fixture(state.range(0));
    const Halvo::Testing::SessionJournal::Disabled journalOff;
    for (auto _ : state) {
        state.PauseTiming();
        HalvoCore::get()->resetSession(false);
        state.ResumeTiming();
        buildNodes(state.range(0));
    }
    report(state, fixture(state.range(0)).fileSize);
}

void BM_SessionLoadIntoEmpty(benchmark::State& state)
{
    Fixture& fixed = fixture(state.range(0));
    const Halvo::Testing::SessionJournal::Disabled journalOff;
    for (auto _ : state) {
        state.PauseTiming();
        HalvoCore::get()->resetSession(false);
        state.ResumeTiming();
        HalvoFile(fixed.path).load();
    }
    report(state, fixed.fileSize);
}

void BM_SessionReset(benchmark::State& state)
{
    Fixture& fixed = fixture(state.range(0));
    const Halvo::Testing::SessionJournal::Disabled journalOff;
    for (auto _ : state) {
        state.PauseTiming();
        HalvoFile(fixed.path).load();
        state.ResumeTiming();
        HalvoCore::get()->resetSession(false);
    }
    // The next benchmark of this size finds the session as the fixture made it.
    HalvoFile(fixed.path).load();
    report(state, fixed.fileSize);
}

void BM_RawRead(benchmark::State& state)
{
    Fixture& fixed = fixture(state.range(0));
    std::vector<char> buffer(fixed.fileSize);
    for (auto _ : state) {
        std::FILE* file = std::fopen(fixed.path.c_str(), "rb");
        if (!file || std::fread(buffer.data(), 1, buffer.size(), file) != buffer.size() || std::fclose(file) != 0) {
            state.SkipWithError("raw read failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    report(state, fixed.fileSize);
}

#define HVO_SESSION_FILE_SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()

BENCHMARK(BM_SessionSave) HVO_SESSION_FILE_SIZES;
BENCHMARK(BM_RawSyncedWrite) HVO_SESSION_FILE_SIZES;
BENCHMARK(BM_RawSyncedReplace) HVO_SESSION_FILE_SIZES;
BENCHMARK(BM_SessionLoad) HVO_SESSION_FILE_SIZES;
BENCHMARK(BM_RawRead) HVO_SESSION_FILE_SIZES;
BENCHMARK(BM_BuildNodes) HVO_SESSION_FILE_SIZES;
BENCHMARK(BM_SessionLoadIntoEmpty) HVO_SESSION_FILE_SIZES;
BENCHMARK(BM_SessionReset) HVO_SESSION_FILE_SIZES;

} // namespace
