// Resident memory of a session of the test kit's scene nodes, at 100K and 1M entities: after creating
// them, and after one load of their saved file over them (the old entities destroyed by the reset,
// the new ones read on the pool). Each figure is the growth of the resident set over the empty
// session, per entity; "load_to_create" is the ratio of the two. Then the heap's free pages are given
// back: "released_bytes_per_entity" shows how much of the load's figure was memory freed but kept,
// "release_ms" what giving it back costs.
//
// Every repetition measures in a new process (this program run again on that one benchmark), so that
// neither the memory of other benchmarks nor the pool they started counts: a pool inherited through
// fork alone would have no workers and read the whole file on one thread.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/HalvoCommon.h"
#include "common/Session.h"
#include "common/os/SystemInfo.h"
#include "core/entity/HalvoFile.h"
#include "core/session/HalvoCore.h"
#include "support/SceneEntities.h"
#include "support/SceneModule.h"
#include "support/SessionJournal.h"

namespace {

using Halvo::Core::HalvoCore;
using Halvo::Core::HalvoFile;
using Halvo::Testing::Node;

// Set in the measuring process: the file its figures go to.
constexpr const char* kResultVariable = "HALVO_SESSION_MEMORY_RESULT";

struct Figures
{
    double created = 0; // bytes per entity after creating them
    double loaded = 0;  // bytes per entity after the load over them
    double released = 0; // bytes per entity once the free heap pages are given back
    double releaseMilliseconds = 0;
};

// The resident set from /proc/self/statm, in bytes; 0 when it cannot be read.
std::uint64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t sizePages = 0;
    std::uint64_t residentPages = 0;
    if (!(statm >> sizePages >> residentPages))
        return 0;
    return residentPages * Halvo::Common::os::pageSize();
}

// The work of the measuring process: a session, count nodes, a save and a load over them.
Figures measure(std::int64_t count, const std::string& path)
{
    Halvo::Testing::SessionJournal::setEnabled(false);
    Halvo::Common::SessionManager::get()->createSession();
    HalvoCore::get();
    Halvo::Common::HalvoCommon* common = Halvo::Common::HalvoCommon::get();
    common->consoleMask.store(0);
    common->logFileMask.store(0);
    // Loaded to the end of the process, as a host's module is.
    Halvo::Testing::SceneModule* scene = new Halvo::Testing::SceneModule();
    scene->load();
    const double empty = static_cast<double>(residentBytes());
    for (std::int64_t index = 0; index < count; ++index) {
        Node* node = Node::create();
        node->name.set("node " + std::to_string(index));
        node->count.set(static_cast<std::int32_t>(index));
    }
    Figures figures;
    figures.created = (static_cast<double>(residentBytes()) - empty) / static_cast<double>(count);
    HalvoFile(path).save();
    HalvoFile(path).load();
    figures.loaded = (static_cast<double>(residentBytes()) - empty) / static_cast<double>(count);
    const auto start = std::chrono::steady_clock::now();
    // glibc: what the process could give back, at what cost (the library does not do it).
    ::malloc_trim(0);
    figures.releaseMilliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    figures.released = (static_cast<double>(residentBytes()) - empty) / static_cast<double>(count);
    std::filesystem::remove(path);
    return figures;
}

// Runs this program again on the one benchmark, its output dropped; the figures come back in a file.
bool measureInNewProcess(std::int64_t count, Figures& figures)
{
    const std::string result = (std::filesystem::temp_directory_path() /
                                ("halvo-session-memory-" + std::to_string(::getpid()) + ".txt")).string();
    const std::string filter = "--benchmark_filter=^BM_SessionMemory/" + std::to_string(count) + "/";
    const std::string variable = std::string(kResultVariable) + "=" + result;
    // Everything the child needs is made before the fork: after it, only calls safe in a child of a
    // threaded process are made.
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) {
        if (std::string(*entry).rfind(std::string(kResultVariable) + "=", 0) != 0)
            environment.push_back(*entry);
    }
    environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    char* const arguments[] = {const_cast<char*>("halvo_bench"), const_cast<char*>(filter.c_str()),
                               const_cast<char*>("--benchmark_repetitions=1"), nullptr};
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
        }
        ::execve("/proc/self/exe", arguments, environment.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    std::ifstream input(result);
    const bool read = WIFEXITED(status) && WEXITSTATUS(status) == 0 && (input >> figures.created >> figures.loaded >> figures.released >> figures.releaseMilliseconds);
    input.close();
    std::filesystem::remove(result);
    return read;
}

void BM_SessionMemory(benchmark::State& state)
{
    const std::int64_t count = state.range(0);
    const char* resultPath = std::getenv(kResultVariable);
    Figures figures;
    if (resultPath) {
        figures = measure(count, std::string(resultPath) + ".hvo");
        std::ofstream(resultPath) << figures.created << ' ' << figures.loaded << ' ' << figures.released << ' '
                                  << figures.releaseMilliseconds << '\n';
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state) {
        if (!measureInNewProcess(count, figures)) {
            state.SkipWithError("the measuring process failed");
            return;
        }
    }
    state.counters["entities"] = static_cast<double>(count);
    state.counters["created_bytes_per_entity"] = figures.created;
    state.counters["loaded_bytes_per_entity"] = figures.loaded;
    state.counters["load_to_create"] = figures.created > 0 ? figures.loaded / figures.created : 0;
    state.counters["released_bytes_per_entity"] = figures.released;
    state.counters["release_ms"] = figures.releaseMilliseconds;
}

BENCHMARK(BM_SessionMemory)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
