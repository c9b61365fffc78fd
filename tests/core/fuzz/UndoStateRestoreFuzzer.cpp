// libFuzzer target of the undo-state reader. An input is an undo state: the file's bytes and the
// table of record offsets that the state keeps in memory, with a few scene nodes made beforehand:
//
//   byte 0      bit 0: read into the existing entities (else make new ones); bits 1-3: the number of
//               nodes made before the restore (ids 1 up), which the records read into or collide with
//   byte 1      the number of table entries, modulo 17
//   entries     per entry a u32 entity id and a u32 offset, little-endian; the ids are restored in
//               this order, duplicates and ids without entity included
//   the rest    the file
//
// The restore runs as an undo runs it (stored ids kept, references resolved at the end, AvailableUpdate
// off), then the session is reset for the next input. Only the system's own exceptions may leave it:
// anything else (a crash, a sanitizer report, a leak, an endless loop) is a finding.
//
// With HALVO_UNDO_FUZZ_SEEDS set to a directory, the program writes seeds there from real exported
// states and exits instead.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <memory>
#include <string>
#include <vector>

#include "common/Exception.h"
#include "common/Session.h"
#include "common/io/FileSystem.h"
#include "common/io/MemoryBuffer.h"
#include "core/entity/DataBase.h"
#include "core/entity/EntityPtrRemapper.h"
#include "core/entity/Serializer.h"
#include "core/session/HalvoCore.h"
#include "core/undo/UndoRedoState.h"
#include "support/SceneEntities.h"
#include "support/SceneModule.h"
#include "support/SessionJournal.h"

namespace {

using namespace Halvo;
using Core::HalvoCore;
using Core::UndoRedoState;
using Testing::Node;

constexpr std::size_t kMaxEntries = 16;

struct Setup
{
    Setup()
    {
        // A temporary root of the run's own, removed when the run ends.
        char pattern[] = "/tmp/halvo-undo-fuzz-XXXXXX";
        if (!::mkdtemp(pattern))
            std::abort();
        root() = pattern;
        ::setenv("HVO_TMP_DIR", pattern, 1);
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(root(), error);
        });
        Common::SessionManager::get()->createSession();
        scene.load();
        directory = HalvoCore::get()->makeTempDirectory();
    }

    static std::string& root()
    {
        static std::string* const path = new std::string();
        return *path;
    }

    Testing::SceneModule scene;
    std::string directory;
    int inputs = 0;
};

Setup& setup()
{
    static Setup* const instance = new Setup();
    return *instance;
}

void put32(std::string& bytes, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::uint32_t get32(const std::uint8_t* data)
{
    return std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 |
           std::uint32_t(data[3]) << 24;
}

void makeNodes(unsigned count)
{
    for (unsigned index = 0; index < count; ++index) {
        Node* node = Node::create();
        node->name.set("before " + std::to_string(index));
    }
}

// The input that restores the state's records as they are.
std::string inputOf(const UndoRedoState& state, bool intoExisting, unsigned nodes)
{
    std::string input;
    input.push_back(static_cast<char>((intoExisting ? 1 : 0) | (nodes & 7) << 1));
    std::size_t count = std::min(state.getRecordOffsets().size(), kMaxEntries);
    input.push_back(static_cast<char>(count));
    for (std::size_t index = 0; index < count; ++index) {
        put32(input, state.getRecordOffsets()[index].first);
        put32(input, static_cast<std::uint32_t>(state.getRecordOffsets()[index].second));
    }
    std::ifstream file(state.getFilePath(), std::ios::binary);
    input.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return input;
}

void writeSeed(const std::string& directory, const std::string& name, const std::string& input)
{
    std::ofstream(directory + "/" + name, std::ios::binary) << input;
}

// Seeds from real states: nodes and groups with names, counts, dates, targets (in and out of file
// order) and user properties.
void writeSeeds(const std::string& directory)
{
    Node* first = Node::create();
    first->name.set("first");
    first->count.set(-3);
    Testing::Group* group = Testing::Group::create();
    group->name.set("group");
    group->created.set(Core::Date{2024, 3, 5});
    Node* second = Node::create();
    second->target.id = group->getId();
    group->target.id = first->getId();
    first->userProperties.addUserProperty("note", Testing::kStringCode, true, true).setValue("\"text\"", false, false);
    first->userProperties.addUserProperty("empty", Testing::kStringCode, true, true);
    Node::create()->visible.set(false);
    const std::unique_ptr<UndoRedoState> state = Core::createFirstState();
    writeSeed(directory, "first-state-into-existing", inputOf(*state, true, 4));
    writeSeed(directory, "first-state-as-new", inputOf(*state, false, 0));
    writeSeed(directory, "first-state-partly-taken", inputOf(*state, false, 2));

    UndoRedoState modified;
    modified.modifiedIds = {second->getId()};
    modified.createdIds = {group->getId()};
    Core::exportState(modified);
    writeSeed(directory, "step-state-into-existing", inputOf(modified, true, 4));
    writeSeed(directory, "step-state-as-new", inputOf(modified, false, 1));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Setup& state = setup();
    if (const char* seeds = std::getenv("HALVO_UNDO_FUZZ_SEEDS")) {
        Common::createDirectories(seeds);
        writeSeeds(seeds);
        HalvoCore::get()->resetSession(false);
        state.scene.unload();
        HalvoCore::get()->removeTempDirectory();
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Setup& state = setup();
    if (size < 2)
        return 0;
    const bool intoExisting = (data[0] & 1) != 0;
    const unsigned nodes = (data[0] >> 1) & 7;
    std::size_t entries = data[1] % (kMaxEntries + 1);
    entries = std::min(entries, (size - 2) / 8);
    std::vector<UndoRedoState::RecordOffset> offsets;
    std::vector<std::uint32_t> ids;
    for (std::size_t index = 0; index < entries; ++index) {
        const std::uint8_t* entry = data + 2 + index * 8;
        ids.push_back(get32(entry));
        offsets.emplace_back(get32(entry), get32(entry + 4));
    }
    const std::size_t start = 2 + entries * 8;
    const std::string path = state.directory + "/fuzz-" + std::to_string(++state.inputs);
    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(data + start), static_cast<std::streamsize>(size - start));
    }

    HalvoCore* core = HalvoCore::get();
    Core::DataBase& dataBase = core->getDataBase();
    try {
        makeNodes(nodes);
        UndoRedoState undoState;
        undoState.adoptFile(path, std::move(offsets));
        dataBase.setAvailableUpdate(false);
        Core::EntityPtrRemapper remapper(false, true);
        Common::ReadBuffer nothing;
        Core::Serializer serializer(nothing, &remapper);
        try {
            undoState.restoreEntities(serializer, ids, intoExisting, nullptr);
        } catch (const Exception&) {
        }
        dataBase.setAvailableUpdate(true);
        serializer.runAfterDeserializeCallbacks();
    } catch (const Exception&) {
    }
    dataBase.setAvailableUpdate(true);
    // The next input starts from an empty session; the kit's journal would grow from input to input.
    core->resetSession(false);
    Testing::SessionJournal::current().clear();
    return 0;
}
