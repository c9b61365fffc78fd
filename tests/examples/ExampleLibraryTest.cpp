// libHalvoCoreExample.so as its hosts use it: a program linked with the library alone, whose sessions
// (createCoreInterface) join the example module "Scene". A host that runs for a long time on it makes
// and deletes entities without end: the library keeps nothing of an entity once it is gone, so that
// the host's heap stays flat.

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>
#include <string>

#include "HalvoCore/interface/CoreInterface.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count of live bytes (declared by hand: GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using Halvo::CoreI::CoreInterface;
using Halvo::CoreI::List;

// The example module's Node type.
constexpr unsigned kNode = 12000;

// The bytes held by live allocations of the whole program: the sanitizer's count where it replaces
// the allocator (what it frees waits in its quarantine for a while), glibc's otherwise.
std::size_t liveHeapBytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 heap = ::mallinfo2();
    return heap.uordblks + heap.hblkhd;
#endif
}

void createAndDelete(CoreInterface& core)
{
    List<unsigned> made(1);
    made.data[0] = core.createEntity(kNode);
    core.deleteEntities(made);
}

struct PairsCase
{
    const char* name;
    bool undo;
    int pairs;
};

TEST(ExampleLibraryTest, CreateAndDeletePairsLeaveTheHeapFlat)
{
    // With undo on each pair writes two steps: fewer pairs, and the history, which the host keeps
    // until it clears it, cleared before each reading.
    const PairsCase cases[] = {
        {"undo off", false, 20000},
        {"undo on", true, 2000},
    };
    // Far below what a line kept per pair would take, far above what a session's own bookkeeping
    // moves by between two readings.
    constexpr std::size_t kBytesPerPair = 16;
    for (const PairsCase& c : cases) {
        SCOPED_TRACE(c.name);
        CoreInterface core = Halvo::CoreI::createCoreInterface();
        core.configureInterfaceLogger(false, false, false);
        if (c.undo) {
            core.toggleUndoRedo();
            ASSERT_EQ(std::string(core.getModuleProperty("Core", "EnableUndoRedo").c_str()), "True");
        }
        // The first pairs make what a session keeps whatever it does (id pages, pool, caches).
        for (int pair = 0; pair < 1000; ++pair)
            createAndDelete(core);
        if (c.undo)
            core.clearUndoRedo();
        const std::size_t before = liveHeapBytes();
        for (int pair = 0; pair < c.pairs; ++pair)
            createAndDelete(core);
        if (c.undo)
            core.clearUndoRedo();
        const std::size_t after = liveHeapBytes();
        EXPECT_EQ(core.getAllEntities().count, 0u);
        EXPECT_LT(after, before + kBytesPerPair * static_cast<std::size_t>(c.pairs))
            << "the heap grew by " << (after > before ? after - before : 0) << " bytes over " << c.pairs
            << " pairs";
    }
}

} // namespace
