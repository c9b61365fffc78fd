// libFuzzer target of the session-file reader. Each input is written to a file and loaded into one
// session that has the test kit's scene module loaded; the session is emptied again afterwards. Only
// the system's own exceptions may leave a load: anything else (a crash, a sanitizer report, a leak,
// an allocation far beyond the input's size, an endless loop) is a finding.
//
// With HVO_FUZZ_SEED_DIR set, the start-up saves a few sessions into that directory first, so that
// the run grows its inputs from files that a real save wrote. Each input is written to the file that
// HVO_FUZZ_INPUT_FILE names, by default "session-file-fuzz-input.hvo" in the working directory.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/Exception.h"
#include "common/HalvoCommon.h"
#include "common/Session.h"
#include "core/entity/HalvoFile.h"
#include "core/property/UserProperty.h"
#include "core/session/HalvoCore.h"
#include "support/SceneEntities.h"
#include "support/SceneModule.h"
#include "support/SessionJournal.h"

namespace {

using Halvo::Core::HalvoCore;
using Halvo::Core::HalvoFile;
using Halvo::Testing::Group;
using Halvo::Testing::Node;

struct Setup
{
    Setup()
    {
        Halvo::Common::SessionManager::get()->createSession();
        HalvoCore::get();
        Halvo::Common::HalvoCommon* common = Halvo::Common::HalvoCommon::get();
        common->consoleMask.store(0);
        common->logFileMask.store(0);
        common->sessionLogMask.store(0);
        scene.load();
        const char* input = std::getenv("HVO_FUZZ_INPUT_FILE");
        path = input ? input : "session-file-fuzz-input.hvo";
    }

    Halvo::Testing::SceneModule scene;
    std::string path;
};

Setup& setup()
{
    static Setup* const instance = new Setup();
    return *instance;
}

void saveSeed(const std::string& path)
{
    try {
        HalvoFile(path).save();
    } catch (const Halvo::Exception&) {
        std::abort();
    }
}

// An empty session; nodes and groups referencing each other, with user properties; enough nodes to
// fill more than one read batch.
void writeSeeds(const std::string& directory)
{
    HalvoCore* core = HalvoCore::get();
    saveSeed(directory + "/empty.hvo");
    Node* first = Node::create();
    first->name.set("first");
    first->count.set(3);
    Group* group = Group::create();
    group->target.id = first->getId();
    first->target.id = group->getId();
    first->userProperties.addUserProperty("Weight", 0, true, true).setValue("\"heavy\"");
    saveSeed(directory + "/references.hvo");
    for (int index = 0; index < 70; ++index)
        Node::create()->target.id = first->getId();
    saveSeed(directory + "/batches.hvo");
    core->resetSession(false);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setup();
    if (const char* seeds = std::getenv("HVO_FUZZ_SEED_DIR"))
        writeSeeds(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Setup& fixed = setup();
    std::FILE* file = std::fopen(fixed.path.c_str(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        std::abort();
    try {
        HalvoFile(fixed.path).load();
    } catch (const Halvo::Exception&) {
        // A refused file leaves an empty session.
    }
    HalvoCore::get()->resetSession(false);
    // The scene's entities journal their destruction: kept, the journal would grow with every run.
    Halvo::Testing::SessionJournal::current().clear();
    return 0;
}
