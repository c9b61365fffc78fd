// Undo states with the kit's real scene entities: the undo-state files (paths, numbering, modes,
// records and offsets, deletion with their state), exports that fail part-way, the pooled products,
// and the reading of records back into existing or new entities.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Allocator.h"
#include "common/Exception.h"
#include "common/LogCapture.h"
#include "common/HeldFifo.h"
#include "common/TemporaryDirectory.h"
#include "common/io/File.h"
#include "common/io/MemoryBuffer.h"
#include "core/UndoTestSupport.h"
#include "core/entity/DataBase.h"
#include "core/entity/EntityPtrRemapper.h"
#include "core/entity/Serializer.h"
#include "core/parallel/Parallel.h"
#include "core/parallel/Progress.h"
#include "core/session/HalvoCore.h"
#include "core/undo/UndoRedoState.h"
#include "support/ErrorText.h"
#include "support/FreshSession.h"
#include "support/SceneEntities.h"
#include "support/SceneModule.h"
#include "support/SessionJournal.h"
#include "support/TemporaryRoot.h"

namespace Halvo::Testing {
namespace {

namespace fs = std::filesystem;

using Core::DataBase;
using Core::Entity;
using Core::EntityPtrRemapper;
using Core::HalvoCore;
using Core::Serializer;
using Core::UndoRedoState;

// The record that an export writes for the entity: its type id, then its own data.
std::string recordOf(Entity& entity)
{
    Common::WriteBuffer buffer(256);
    Serializer serializer(buffer);
    entity.saveTo(serializer, false);
    return buffer.toString();
}

std::string undoDirectory()
{
    return HalvoCore::get()->makeTempDirectory() + "/undo";
}

// The number that names the state's file.
int fileNumber(const UndoRedoState& state)
{
    return std::stoi(fs::path(state.getFilePath()).filename().string());
}

std::vector<std::string> filesIn(const std::string& directory)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Node* namedNode(const std::string& name, std::int32_t count = 0)
{
    Node* node = Node::create();
    node->name.set(name);
    node->count.set(count);
    return node;
}

// A session with the scene module loaded, for the body; the session is emptied afterwards.
template <typename Body>
void inSceneSession(Body&& body)
{
    runInFreshSession([&] {
        SceneModule scene;
        scene.load();
        body();
        HalvoCore::get()->resetSession(false);
        scene.unload();
    });
}

// Reads the state's records of the ids back through a fresh undo reader (stored ids kept, references
// resolved at the end) and runs its callbacks, as an undo does. AvailableUpdate is off meanwhile.
void restore(const UndoRedoState& state, const std::vector<std::uint32_t>& ids, bool intoExisting,
             Core::ProgressBase* progress = nullptr)
{
    DataBase& dataBase = HalvoCore::get()->getDataBase();
    const bool available = dataBase.isAvailableUpdate();
    dataBase.setAvailableUpdate(false);
    EntityPtrRemapper remapper(false, true);
    Common::ReadBuffer nothing;
    Serializer serializer(nothing, &remapper);
    state.restoreEntities(serializer, ids, intoExisting, progress);
    dataBase.setAvailableUpdate(available);
    serializer.runAfterDeserializeCallbacks();
}

TEST(UndoRedoStateTest, ExportWritesEachRecordOnceAtItsOffsetWithNothingBetween)
{
    inSceneSession([] {
        // 600 created ids make three jobs, the last one short; two modified ids one more.
        std::vector<Node*> nodes;
        for (int index = 0; index < 602; ++index)
            nodes.push_back(namedNode("node " + std::to_string(index), index));
        nodes[5]->target.id = nodes[7]->getId();
        Node* gone = Node::create();
        const std::uint32_t goneId = gone->getId();
        HalvoCore::get()->getDataBase().deleteEntities({gone});

        UndoRedoState state;
        state.modifiedIds = {nodes[0]->getId(), nodes[1]->getId()};
        for (std::size_t index = 2; index < nodes.size(); ++index)
            state.createdIds.push_back(nodes[index]->getId());
        state.createdIds.push_back(goneId);
        Core::exportState(state);

        EXPECT_EQ(fs::path(state.getFilePath()).parent_path(), fs::path(undoDirectory()));
        const std::string bytes = readTextFile(state.getFilePath());
        ASSERT_EQ(state.getRecordOffsets().size(), nodes.size());
        std::uint64_t total = 0;
        for (Node* node : nodes) {
            SCOPED_TRACE(node->getId());
            const std::string record = recordOf(*node);
            const std::optional<std::uint64_t> offset = state.findRecordOffset(node->getId());
            ASSERT_TRUE(offset.has_value());
            ASSERT_LE(*offset + record.size(), bytes.size());
            EXPECT_EQ(bytes.substr(*offset, record.size()), record);
            total += record.size();
        }
        EXPECT_EQ(total, bytes.size());
        // An id whose entity is gone before the export has no record.
        EXPECT_FALSE(state.hasRecord(goneId));
        EXPECT_TRUE(std::is_sorted(state.getRecordOffsets().begin(), state.getRecordOffsets().end()));
    });
}

TEST(UndoRedoStateTest, ExportsOfEverySizeWriteTheSameRecordsAndFailTheSameWay)
{
    // Small states are written on the exporting thread, larger ones by pool jobs and the consumer
    // thread: both sides of the limit must give the same file and take the same failure road.
    constexpr std::size_t kLimit = Core::StateExporter::kMaxIdsWrittenDirectly;
    inSceneSession([] {
        std::vector<Node*> nodes;
        for (std::size_t index = 0; index < kLimit + 1; ++index)
            nodes.push_back(namedNode("node " + std::to_string(index), static_cast<std::int32_t>(index)));
        const std::string directory = undoDirectory();
        struct Case
        {
            std::size_t modified;
            std::size_t created;
        } const cases[] = {{1, 0}, {0, 1}, {2, 3}, {1, kLimit - 1}, {0, kLimit}, {1, kLimit}, {0, kLimit + 1}};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.modified) + " modified, " + std::to_string(c.created) + " created");
            UndoRedoState state;
            for (std::size_t index = 0; index < c.modified; ++index)
                state.modifiedIds.push_back(nodes[index]->getId());
            for (std::size_t index = c.modified; index < c.modified + c.created; ++index)
                state.createdIds.push_back(nodes[index]->getId());
            // Any entity can fail, the last one written included.
            Node* refusing = nodes[c.modified + c.created - 1];
            refusing->failWrite = true;
            EXPECT_EQ(messageOf([&] { Core::exportState(state); }),
                      "write of entity " + std::to_string(refusing->getId()) + " refused");
            refusing->failWrite = false;
            EXPECT_TRUE(state.getFilePath().empty());
            EXPECT_TRUE(state.getRecordOffsets().empty());
            EXPECT_TRUE(filesIn(directory).empty());

            Core::exportState(state);
            const std::string bytes = readTextFile(state.getFilePath());
            ASSERT_EQ(state.getRecordOffsets().size(), c.modified + c.created);
            std::uint64_t total = 0;
            for (std::size_t index = 0; index < c.modified + c.created; ++index) {
                const std::string record = recordOf(*nodes[index]);
                const std::optional<std::uint64_t> offset = state.findRecordOffset(nodes[index]->getId());
                ASSERT_TRUE(offset.has_value()) << index;
                ASSERT_LE(*offset + record.size(), bytes.size()) << index;
                EXPECT_EQ(bytes.substr(*offset, record.size()), record) << index;
                total += record.size();
            }
            EXPECT_EQ(total, bytes.size());
            EXPECT_TRUE(std::is_sorted(state.getRecordOffsets().begin(), state.getRecordOffsets().end()));
        }
    });
}

TEST(UndoRedoStateTest, FirstStateStoresEveryPublicEntityInIdOrder)
{
    inSceneSession([] {
        Node* first = namedNode("first");
        Node::create(true);
        Group* group = Group::create();
        Node* last = namedNode("last");

        const std::unique_ptr<UndoRedoState> state = Core::createFirstState();

        const std::vector<std::uint32_t> ids{first->getId(), group->getId(), last->getId()};
        EXPECT_EQ(state->createdIds, ids);
        EXPECT_TRUE(state->modifiedIds.empty());
        EXPECT_TRUE(state->deletedIds.empty());
        EXPECT_EQ(state->previousStep, nullptr);
        EXPECT_EQ(state->nextStep, nullptr);
        std::vector<std::uint32_t> recorded;
        for (const UndoRedoState::RecordOffset& record : state->getRecordOffsets())
            recorded.push_back(record.first);
        EXPECT_EQ(recorded, ids);
    });
}

TEST(UndoRedoStateTest, FilesTakeTheNextNumberOfTheProcessInTheirSessionsPrivateDirectory)
{
    std::unique_ptr<UndoRedoState> firstOfA;
    std::unique_ptr<UndoRedoState> firstOfB;
    std::unique_ptr<UndoRedoState> secondOfA;
    std::string directoryOfA;
    std::string directoryOfB;
    // Each session's states are deleted within it: their files lie in its directory.
    runInFreshSession([&] {
        Node::create();
        directoryOfA = undoDirectory();
        firstOfA = Core::createFirstState();
        runInFreshSession([&] {
            directoryOfB = undoDirectory();
            firstOfB = Core::createFirstState();
        });
        secondOfA = Core::createFirstState();

        EXPECT_NE(directoryOfA, directoryOfB);
        EXPECT_EQ(fileNumber(*firstOfB), fileNumber(*firstOfA) + 1);
        EXPECT_EQ(fileNumber(*secondOfA), fileNumber(*firstOfA) + 2);
        EXPECT_EQ(firstOfA->getFilePath(), directoryOfA + "/" + std::to_string(fileNumber(*firstOfA)));
        EXPECT_EQ(firstOfB->getFilePath(), directoryOfB + "/" + std::to_string(fileNumber(*firstOfB)));
        EXPECT_EQ(fs::path(directoryOfA).parent_path(), fs::path(HalvoCore::get()->makeTempDirectory()));
        for (const std::string& directory : {directoryOfA, directoryOfB}) {
            SCOPED_TRACE(directory);
            EXPECT_EQ(fs::status(directory).permissions() & fs::perms::all, fs::perms::owner_all);
        }

        // A state takes its file with it, and only its own.
        const std::string path = firstOfA->getFilePath();
        firstOfA.reset();
        EXPECT_FALSE(fs::exists(path));
        EXPECT_TRUE(fs::exists(secondOfA->getFilePath()));
        secondOfA.reset();
        HalvoCore::get()->resetSession(false);
    });
    firstOfB.reset();
    EXPECT_TRUE(filesIn(directoryOfB).empty());
}

TEST(UndoRedoStateTest, TheFirstStateOfAProcessGoesToFileOne)
{
    // The count is process-wide: a fresh process runs this test alone up to the block below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int code = 0;
            runInFreshSession([&] {
                const std::unique_ptr<UndoRedoState> state = Core::createFirstState();
                code = state->getFilePath() == undoDirectory() + "/1" ? 3 : 4;
                HalvoCore::get()->removeTempDirectory();
            });
            fs::remove_all(temporaryRoot().str());
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST(UndoRedoStateTest, AStateWithNothingToStoreGetsAnEmptyFile)
{
    inSceneSession([] {
        Node* gone = Node::create();
        const std::uint32_t goneId = gone->getId();
        HalvoCore::get()->getDataBase().deleteEntities({gone});
        struct Case
        {
            const char* name;
            std::vector<std::uint32_t> created;
        } const cases[] = {{"no ids", {}}, {"only a gone entity", {goneId}}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            UndoRedoState state;
            state.createdIds = c.created;
            state.deletedIds = {goneId};
            Core::exportState(state);
            ASSERT_FALSE(state.getFilePath().empty());
            EXPECT_TRUE(fs::exists(state.getFilePath()));
            EXPECT_EQ(fs::file_size(state.getFilePath()), 0u);
            EXPECT_TRUE(state.getRecordOffsets().empty());
        }
        EXPECT_TRUE(filesIn(undoDirectory()).empty());
    });
}

TEST(UndoRedoStateTest, AFailedExportRaisesAndLeavesNoFileThenTheNextOneWorks)
{
    inSceneSession([] {
        std::vector<Node*> nodes;
        for (int index = 0; index < 300; ++index)
            nodes.push_back(namedNode("n" + std::to_string(index)));
        const std::string directory = undoDirectory();

        struct Case
        {
            const char* name;
            std::function<void()> arrange;
            std::function<void()> mend;
            std::string error;
        } const cases[] = {
            {"an entity that cannot be written", [&] { nodes[280]->failWrite = true; },
             [&] { nodes[280]->failWrite = false; },
             "write of entity " + std::to_string(nodes[280]->getId()) + " refused"},
            {"the undo directory cannot be made",
             [&] {
                 fs::remove_all(directory);
                 writeTextFile(directory, "in the way");
             },
             [&] { fs::remove(directory); }, "error while creating directory " + directory},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            c.arrange();
            UndoRedoState state;
            for (Node* node : nodes)
                state.createdIds.push_back(node->getId());

            EXPECT_EQ(messageOf([&] { Core::exportState(state); }), c.error);
            EXPECT_TRUE(state.getFilePath().empty());
            EXPECT_TRUE(state.getRecordOffsets().empty());
            if (fs::is_directory(directory)) {
                EXPECT_TRUE(filesIn(directory).empty());
            }

            c.mend();
            Core::exportState(state);
            EXPECT_EQ(state.getRecordOffsets().size(), nodes.size());
            EXPECT_EQ(filesIn(directory), std::vector<std::string>{std::to_string(fileNumber(state))});
        }
    });
}

// Child process: files may grow to a small limit, beyond which writes fail with EFBIG instead of a
// signal. Exits with 0 when every expectation held, else with the number of the first one that failed.
[[noreturn]] void exportBeyondTheFileSizeLimit()
{
    int failed = 0;
    runInFreshSession([&] {
        SceneModule scene;
        scene.load();
        for (int index = 0; index < 200; ++index)
            namedNode(std::string(1000, 'x'));
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit lowered{64 * 1024, limit.rlim_max};
        if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0)
            failed = 1;
        const std::string directory = undoDirectory();

        const std::string error = messageOf([] { Core::createFirstState(); });
        if (!failed && error.rfind("unable to write (error=", 0) != 0)
            failed = 2;
        if (!failed && !filesIn(directory).empty())
            failed = 3;

        if (!failed && ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            failed = 4;
        if (!failed) {
            const std::unique_ptr<UndoRedoState> state = Core::createFirstState();
            if (state->getRecordOffsets().size() != 200 || fs::file_size(state->getFilePath()) <= 64 * 1024)
                failed = 5;
        }
        HalvoCore::get()->resetSession(false);
        scene.unload();
        HalvoCore::get()->removeTempDirectory();
    });
    fs::remove_all(temporaryRoot().str());
    std::_Exit(failed);
}

TEST(UndoRedoStateTest, AWriteBeyondTheFileSizeLimitFailsTheExport)
{
    // Read-only modes would not stop root; a file-size limit stops everyone. It is lowered in a child
    // process, which runs this test alone up to the block below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exportBeyondTheFileSizeLimit(), ::testing::ExitedWithCode(0), "");
}

TEST(UndoRedoStateTest, RepeatedExportsReuseThePooledProducts)
{
    inSceneSession([] {
        constexpr int kEntities = 300;
        UndoRedoState state;
        for (int index = 0; index < kEntities; ++index)
            state.createdIds.push_back(namedNode("n")->getId());
        auto* pool = Common::Allocator<Core::StateExporter::WriteProduct, 1>::get();
        Core::exportState(state);
        const std::size_t before = pool->blockCount();
        // The products come from the pool.
        EXPECT_GT(before, 0u);

        for (int round = 0; round < 30; ++round)
            Core::exportState(state);

        // Without reuse every export would add its products' blocks. With it, at most what the
        // threads keep on their own free lists comes on top of one export's products.
        const std::size_t perBlock = pool->objectsPerBlock();
        const std::size_t threads = Core::Parallel::Pool::get()->getWorkerCount() + 2;
        EXPECT_LE(pool->blockCount() - before, (kEntities + perBlock - 1) / perBlock + threads);
        EXPECT_LT(pool->blockCount() - before, 30 * kEntities / perBlock);
    });
}

TEST(UndoRedoStateTest, RestoringIntoExistingEntitiesPutsTheirContentBack)
{
    inSceneSession([] {
        Node* first = namedNode("first", 1);
        Group* second = Group::create();
        second->name.set("second");
        Node* gone = namedNode("gone");
        const std::uint32_t goneId = gone->getId();
        Node* unstored = namedNode("unstored");
        first->target.id = second->getId();
        UndoRedoState state;
        state.createdIds = {first->getId(), second->getId(), goneId};
        Core::exportState(state);

        first->name.set("changed");
        first->count.set(9);
        first->target.id = 0;
        second->name.set("changed too");
        unstored->name.set("kept");
        HalvoCore::get()->getDataBase().deleteEntities({gone});
        const int reads = first->hooks.read.load();

        Core::Progress progress(10, "");
        restore(state, {first->getId(), goneId, unstored->getId(), second->getId()}, true, &progress);

        EXPECT_EQ(first->name.get(), "first");
        EXPECT_EQ(first->count.get(), 1);
        EXPECT_EQ(first->getTarget(), second);
        EXPECT_EQ(second->name.get(), "second");
        EXPECT_EQ(unstored->name.get(), "kept");
        EXPECT_EQ(first->hooks.read.load(), reads + 1);
        EXPECT_EQ(HalvoCore::get()->getDataBase().findEntity(first->getId()), first);
        // One step per id with a record, the gone entity's too; none for the id without one.
        EXPECT_EQ(progress.getDoneSteps(), 3);
    });
}

TEST(UndoRedoStateTest, RestoringMakesTheEntitiesAgainUnderTheirIdsWithTheirReferences)
{
    inSceneSession([] {
        DataBase& dataBase = HalvoCore::get()->getDataBase();
        Node* keep = namedNode("keep");
        // The referencing node comes first in the file, so its target is read after it.
        Node* referencing = namedNode("referencing", 4);
        Group* target = Group::create();
        target->name.set("target");
        referencing->target.id = target->getId();
        const std::uint32_t referencingId = referencing->getId();
        const std::uint32_t targetId = target->getId();
        UndoRedoState state;
        state.createdIds = {keep->getId(), referencingId, targetId};
        Core::exportState(state);
        dataBase.deleteEntities({referencing, target});
        SessionJournal::current().clear();

        restore(state, {referencingId, targetId}, false);

        auto* node = dynamic_cast<Node*>(dataBase.findEntity(referencingId));
        auto* group = dynamic_cast<Group*>(dataBase.findEntity(targetId));
        ASSERT_NE(node, nullptr);
        ASSERT_NE(group, nullptr);
        EXPECT_TRUE(dataBase.isPublic(node));
        EXPECT_EQ(node->name.get(), "referencing");
        EXPECT_EQ(node->count.get(), 4);
        EXPECT_EQ(group->name.get(), "target");
        EXPECT_EQ(node->getTarget(), group);
        // The reference waited for the end of the restore; the deferred note ran after it.
        EXPECT_EQ(SessionJournal::current().linesStartingWith("linked"),
                  std::vector<std::string>{"linked " + std::to_string(referencingId) + " " + std::to_string(targetId)});
        EXPECT_EQ(dataBase.findEntity(keep->getId()), keep);
    });
}

// The text of a log line without the time stamp that the first line of a sink gets.
std::string withoutStamp(const std::string& line)
{
    if (line.empty() || line[0] != '[')
        return line;
    const std::size_t end = line.find("] ");
    return end == std::string::npos ? line : line.substr(end + 2);
}

// A file of hand-made records for the states of the failure cases: an honest node record of id 1
// ("one") at 0, then the bytes the case adds.
struct HandMadeFile
{
    std::string bytes;
    std::vector<UndoRedoState::RecordOffset> offsets;
};

std::string nodeRecord(std::uint32_t type, std::uint32_t id, const std::string& name)
{
    Common::WriteBuffer buffer(256);
    Serializer serializer(buffer);
    serializer.writeUInt32(type).writeUInt32(id).writeString(name).writeInt32(0).writeBool(true);
    Core::Date().write(serializer);
    serializer.writeUInt32(0).writeUInt32(0);
    return buffer.toString();
}

TEST(UndoRedoStateTest, ARecordThatCannotBeReadIsReportedAndTheNextIdFollows)
{
    const std::string honest = nodeRecord(Node::kType, 1, "one");
    struct Case
    {
        const char* name;
        bool intoExisting;
        // Bytes after the honest record, and the offset of entity 2's record among them.
        std::string tail;
        std::uint64_t offsetOfTwo;
        // The warning of entity 2's record; the offset is filled in.
        std::string warning;
        // Whether entity 2 counts as handled.
        bool stepped;
    };
    const std::uint64_t at = honest.size();
    const std::string at2 = std::to_string(at);
    const Case cases[] = {
        {"cut record, into an existing entity", true, nodeRecord(Node::kType, 2, "two").substr(0, 10), at,
         "error while deserializing an entity of type 12000 at offset " + at2 + " (last entity type = 12000) \n",
         false},
        {"record of another type", true, nodeRecord(Group::kType, 2, "two"), at,
         "error while deserializing an entity of type 12001 at offset " + at2 + " (last entity type = 12000) \n",
         false},
        {"record of another id", true, nodeRecord(Node::kType, 7, "seven"), at,
         "error while deserializing an entity of type 12000 at offset " + at2 + " (last entity type = 12000) \n",
         false},
        {"offset beyond the end", true, "", at + 100,
         "error while deserializing an entity of type 0 at offset " + std::to_string(at + 100) +
             " (last entity type = 12000) \n",
         false},
        {"cut record, as a new entity", false, nodeRecord(Node::kType, 2, "two").substr(0, 10), at,
         "error while deserializing an entity at offset " + at2 + " (last entity type = 12000) \n", false},
        {"unknown type, as a new entity", false, nodeRecord(4060, 2, "two"), at,
         "error while deserializing an entity at offset " + at2 + " (last entity type = 12000) \n", false},
        {"id in use, as a new entity", false, nodeRecord(Node::kType, 5, "five"), at,
         "error while deserializing an entity at offset " + at2 + " (last entity type = 12000) \n", false},
        {"honest record, as a new entity", false, nodeRecord(Node::kType, 2, "two"), at, "", true},
    };
    inSceneSession([&] {
        TemporaryDirectory directory;
        DataBase& dataBase = HalvoCore::get()->getDataBase();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Ids 1 to 5 exist, named "old"; entity 1 is restored before entity 2, entity 5 after it.
            std::vector<Node*> nodes;
            for (int index = 0; index < 5; ++index)
                nodes.push_back(namedNode("old"));
            if (!c.intoExisting) {
                dataBase.deleteEntities({nodes[0], nodes[1]});
                nodes[0] = nodes[1] = nullptr;
            }
            const std::string path = directory / c.name;
            writeTextFile(path, honest + c.tail + nodeRecord(Node::kType, 5, "five"));
            UndoRedoState state;
            const std::uint64_t offsetOfFive = honest.size() + c.tail.size();
            // Entity 5's record is read into the existing entity 5 or, as a new one, refused.
            state.adoptFile(path, {{1, 0}, {2, c.offsetOfTwo}, {5, offsetOfFive}});
            RecordingConsole console;
            CurrentConsole current(console);
            Core::Progress progress(10, "");

            restore(state, {1, 2, 5}, c.intoExisting, &progress);

            std::vector<std::string> warnings;
            for (const auto& print : console.recorded()) {
                if (print.first == 1)
                    warnings.push_back(withoutStamp(print.second));
            }
            std::vector<std::string> expected;
            if (!c.warning.empty())
                expected.push_back(c.warning);
            if (!c.intoExisting) {
                // Entity 5 is there: its record is refused.
                expected.push_back("error while deserializing an entity at offset " + std::to_string(offsetOfFive) +
                                   " (last entity type = 12000) \n");
            }
            EXPECT_EQ(warnings, expected);
            auto* one = dynamic_cast<Node*>(dataBase.findEntity(1));
            ASSERT_NE(one, nullptr);
            EXPECT_EQ(one->name.get(), "one");
            auto* two = dynamic_cast<Node*>(dataBase.findEntity(2));
            if (c.intoExisting) {
                // The entity keeps its id, whatever the record held.
                ASSERT_EQ(two, nodes[1]);
                EXPECT_EQ(two->getId(), 2u);
                EXPECT_EQ(dynamic_cast<Node*>(dataBase.findEntity(5))->name.get(), "five");
            } else {
                EXPECT_EQ(two != nullptr, c.stepped);
                EXPECT_EQ(dynamic_cast<Node*>(dataBase.findEntity(5))->name.get(), "old");
            }
            EXPECT_EQ(dataBase.findEntity(7), nullptr);
            EXPECT_EQ(progress.getDoneSteps(), 1 + (c.stepped ? 1 : 0) + (c.intoExisting ? 1 : 0));
            HalvoCore::get()->resetSession(false);
        }
    });
}

TEST(UndoRedoStateTest, RestoringNothingOpensNoFileAndAMissingFileRaises)
{
    inSceneSession([] {
        Node* node = namedNode("stored");
        UndoRedoState state;
        state.createdIds = {node->getId()};
        Core::exportState(state);
        node->name.set("changed");

        UndoRedoState withoutFile;
        restore(withoutFile, {node->getId()}, true);
        restore(state, {}, true);
        EXPECT_EQ(node->name.get(), "changed");

        const std::string path = state.getFilePath();
        fs::remove(path);
        EXPECT_EQ(messageOf([&] { restore(state, {node->getId()}, true); }), "Invalid file path '" + path + "'");
        EXPECT_EQ(node->name.get(), "changed");
    });
}

TEST(UndoRedoStateTest, AnEntryAtTheNextStatePathIsReplacedUnfollowedAndAFolderThereFailsTheStep)
{
    struct Case
    {
        const char* name;
        // Plants the entry at the path; outside is a folder of the test's.
        std::function<void(const std::string& path, const std::string& outside)> plant;
        bool replaced;
    };
    std::unique_ptr<HeldFifo> fifo;
    const Case cases[] = {
        {"regular file", [](const std::string& path, const std::string&) { writeTextFile(path, "stale"); }, true},
        {"link to an outside file",
         [](const std::string& path, const std::string& outside) { fs::create_symlink(outside + "/victim", path); },
         true},
        {"dangling link",
         [](const std::string& path, const std::string& outside) { fs::create_symlink(outside + "/made", path); },
         true},
        {"FIFO",
         [&](const std::string& path, const std::string&) {
             fifo = std::make_unique<HeldFifo>(path);
             ASSERT_TRUE(fifo->isHeld());
         },
         true},
        {"empty folder", [](const std::string& path, const std::string&) { fs::create_directory(path); }, false},
    };
    for (const Case& c : cases) {
        fifo.reset();
        // The body runs on the session's own thread, which the trace must be set on.
        runInFreshSession([&] {
            SCOPED_TRACE(c.name);
            TemporaryDirectory outside;
            writeTextFile(outside / "victim", "keep me");
            UndoSession s;
            Node::create();
            s.step("base", [&] { s.set(1, "Count", "1"); });
            // The next state takes the next number of the process.
            const std::string directory = CoreAccess::tempDirectory(s.core) + "/undo";
            const std::vector<std::string> before = s.undoFiles();
            ASSERT_FALSE(before.empty());
            const std::string name = std::to_string(std::stoll(before.back()) + 1);
            const std::string planted = directory + "/" + name;
            c.plant(planted, outside.str());

            const std::string error = messageOf([&] { s.step("made", [] { namedNode("made"); }); });

            // The change is made either way.
            ASSERT_NE(s.node(2), nullptr);
            EXPECT_EQ(readTextFile(outside / "victim"), "keep me");
            EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "made")));
            if (fifo) {
                EXPECT_FALSE(fifo->wasWritten()) << "the state was written into the FIFO";
            }
            if (!c.replaced) {
                EXPECT_EQ(error, "Invalid file path '" + planted + "'");
                EXPECT_EQ(fs::symlink_status(planted).type(), fs::file_type::directory);
                EXPECT_TRUE(s.history.getUndoStack().empty());
                return;
            }
            ASSERT_EQ(error, kNothingRaised);
            EXPECT_EQ(fs::symlink_status(planted).type(), fs::file_type::regular);
            EXPECT_EQ(fs::status(planted).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
            std::vector<std::string> after = before;
            after.push_back(name);
            EXPECT_EQ(s.undoFiles(), after);
            EXPECT_EQ(s.history.getUndoStack(), (std::vector<std::string>{"made", "base"}));
            // The redo brings the made node back from the replaced file.
            s.history.undo(1, true);
            EXPECT_EQ(s.node(2), nullptr);
            s.history.redo(1);
            ASSERT_NE(s.node(2), nullptr);
            EXPECT_EQ(s.node(2)->name.get(), "made");
        });
    }
}

// Guards calls that could wait for ever on a FIFO: when they have not come back within the bound, it
// opens the FIFOs for writing, which ends a reader's wait, and tells that it had to.
class FifoWatchdog
{
public:
    explicit FifoWatchdog(std::vector<std::string> fifos) : fifos(std::move(fifos)), thread([this] { watch(); }) {}
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;
    ~FifoWatchdog() { finish(); }

    // Ends the watch; whether a guarded call had to be freed.
    bool finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
        return fired;
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (changed.wait_for(lock, std::chrono::seconds(5), [this] { return done; }))
            return;
        fired = true;
        // A reader that is not waiting yet is freed at a later round.
        while (!changed.wait_for(lock, std::chrono::milliseconds(10), [this] { return done; })) {
            for (const std::string& fifo : fifos) {
                const int descriptor = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (descriptor >= 0)
                    ::close(descriptor);
            }
        }
    }

    const std::vector<std::string> fifos;
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool fired = false;
    std::thread thread;
};

TEST(UndoRedoStateTest, AStateFileThatIsNoRegularFileFailsAsAMissingOne)
{
    inSceneSession([] {
        TemporaryDirectory outside;
        Node* node = namedNode("stored");
        UndoRedoState state;
        state.createdIds = {node->getId()};
        Core::exportState(state);
        const std::string path = state.getFilePath();
        fs::copy_file(path, outside / "copy");
        node->name.set("changed");

        struct Case
        {
            const char* name;
            std::function<void()> plant;
        };
        const Case cases[] = {
            {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
            {"link to a good copy", [&] { fs::create_symlink(outside / "copy", path); }},
            {"directory", [&] { fs::create_directory(path); }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            fs::remove(path);
            c.plant();
            FifoWatchdog watchdog({path});
            EXPECT_EQ(messageOf([&] { restore(state, {node->getId()}, true); }), "Invalid file path '" + path + "'");
            EXPECT_FALSE(watchdog.finish()) << "the read waited on the FIFO";
            EXPECT_EQ(node->name.get(), "changed");
        }
        fs::remove(path);
    });
}

TEST(UndoRedoStateTest, UndoAndRedoOverFifosFailAsAReadErrorInsteadOfWaiting)
{
    runInFreshSession([] {
        UndoSession s;
        Node::create();
        // Property changes come back from memory; entities come back from the state files. From
        // between the two steps, an undo reads entity 1 from the first state, a redo entity 2 from
        // the last one.
        s.step("gone", [&] { s.dataBase.deleteEntities({s.dataBase.findEntity(1)}); });
        s.step("made", [] { Node::create(); });
        s.history.undo(1, true);
        ASSERT_EQ(s.dataBase.findEntity(2), nullptr);

        // The states before "gone", after "gone" and after "made", in this order.
        const std::string directory = CoreAccess::tempDirectory(s.core) + "/undo";
        std::vector<std::string> fifos;
        for (const std::string& name : s.undoFiles()) {
            fifos.push_back(directory + "/" + name);
            fs::remove(fifos.back());
            ASSERT_EQ(::mkfifo(fifos.back().c_str(), 0600), 0);
        }
        ASSERT_EQ(fifos.size(), 3u);

        FifoWatchdog watchdog(fifos);
        const std::string redone = messageOf([&] { s.history.redo(1); });
        const std::string undone = messageOf([&] { s.history.undo(1, true); });
        EXPECT_FALSE(watchdog.finish()) << "undo or redo waited on a FIFO";
        EXPECT_EQ(redone, "Invalid file path '" + fifos[2] + "'");
        EXPECT_EQ(undone, "Invalid file path '" + fifos[0] + "'");
        EXPECT_FALSE(s.history.isUndoingOrRedoing());
        EXPECT_FALSE(s.core.isUnsafeMode());
    });
}

TEST(UndoRedoStateTest, AnAdoptedFileKeepsTheLastOffsetOfAnIdAndGoesWithItsState)
{
    TemporaryDirectory directory;
    const std::string path = directory / "adopted";
    writeTextFile(path, "bytes");
    {
        UndoRedoState state;
        state.adoptFile(path, {{9, 4}, {3, 1}, {9, 2}, {5, 0}});
        const std::vector<UndoRedoState::RecordOffset> sorted{{3, 1}, {5, 0}, {9, 2}};
        EXPECT_EQ(state.getRecordOffsets(), sorted);
        EXPECT_EQ(state.findRecordOffset(9), std::optional<std::uint64_t>(2));
        EXPECT_FALSE(state.findRecordOffset(4).has_value());
        EXPECT_EQ(state.getFilePath(), path);
    }
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
} // namespace Halvo::Testing
