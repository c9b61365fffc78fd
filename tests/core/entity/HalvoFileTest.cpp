// Session files with the test kit's scene: what a save writes, what a load restores, the hostile
// files a load must refuse or survive, the upgrade of old files through the migration tool (the
// stand-in built beside this program), and saves that fail without touching the file they replace.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "SessionFileTestSupport.h"
#include "common/HalvoCommon.h"
#include "common/LogCapture.h"
#include "common/TemporaryDirectory.h"
#include "common/io/File.h"
#include "common/io/FileSystem.h"
#include "common/io/Process.h"
#include "core/entity/DataBase.h"
#include "core/entity/HalvoFile.h"
#include "core/property/Date.h"
#include "core/property/UserProperty.h"
#include "core/session/HalvoCore.h"
#include "support/ErrorText.h"
#include "support/EventRecorder.h"
#include "support/FreshSession.h"
#include "support/SceneEntities.h"
#include "support/SceneModule.h"
#include "support/SessionJournal.h"

namespace Halvo::Testing {
namespace {

namespace fs = std::filesystem;

using Core::Entity;
using Core::HalvoCore;
using Core::HalvoFile;

// A session with the scene module loaded, a directory for its files and a console that records
// every level.
class SceneSession
{
public:
    explicit SceneSession(bool interactive = false, std::FILE* input = stdin)
        : core(HalvoCore::get()), console(interactive, input)
    {
        scene.load();
        Common::HalvoCommon::get()->consoleMask.store(0x7F);
    }
    SceneSession(const SceneSession&) = delete;
    SceneSession& operator=(const SceneSession&) = delete;
    ~SceneSession()
    {
        HalvoCore::get()->resetSession(false);
        scene.unload();
        Common::HalvoCommon::get()->consoleMask.store(0x07);
    }

    std::string path(const std::string& name) const { return directory / name; }

    // From now on printed() leaves out what was printed so far.
    void mark() { skipped = console.recorded().size(); }

    // The lines printed at a level since the mark.
    std::vector<std::string> printed(int level) const
    {
        std::vector<std::string> lines;
        const auto prints = console.recorded();
        for (std::size_t index = skipped; index < prints.size(); ++index) {
            if (prints[index].first == level)
                lines.push_back(prints[index].second);
        }
        return lines;
    }
    // Whether a print at the level ended with the line (prints carry the time stamp in front).
    bool printedLine(int level, const std::string& line) const
    {
        for (const std::string& text : printed(level)) {
            if (text.size() >= line.size() && text.compare(text.size() - line.size(), line.size(), line) == 0)
                return true;
        }
        return false;
    }

    // Made first: the core makes its own console current when it is made.
    HalvoCore* const core;
    SceneModule scene;
    TemporaryDirectory directory;
    RecordingConsole console;
    CurrentConsole current{console};

private:
    std::size_t skipped = 0;
};

// Each public entity of the session as "id type name count visible created target".
std::vector<std::string> contentOf()
{
    std::vector<std::string> lines;
    for (Entity* entity : HalvoCore::get()->getDataBase().getAllEntities(false)) {
        const Node* node = dynamic_cast<const Node*>(entity);
        if (!node) {
            lines.push_back(std::to_string(entity->getId()) + " ?");
            continue;
        }
        lines.push_back(std::to_string(node->getId()) + " " + std::to_string(node->getType()) + " " +
                        node->name.get() + " " + std::to_string(node->count.get()) + " " +
                        (node->visible.get() ? "visible" : "hidden") + " " + Core::formatDate(node->created.get()) +
                        " " + std::to_string(node->target.id));
    }
    return lines;
}

// The events of the session's life that a recorder saw: no progress, no console message.
std::vector<std::string> sessionEvents(const EventRecorder& events)
{
    std::vector<std::string> texts;
    for (const RecordedEvent& event : events.events()) {
        if (event.kind.compare(0, 8, "Progress") != 0 && event.kind != "OnConsoleMessage")
            texts.push_back(event.text());
    }
    return texts;
}

std::vector<std::uint32_t> publicIds()
{
    std::vector<std::uint32_t> ids;
    for (Entity* entity : HalvoCore::get()->getDataBase().getAllEntities(false))
        ids.push_back(entity->getId());
    return ids;
}

// Nodes 1..count named "n<id>", every third one a group.
void makeNodes(int count)
{
    for (int index = 0; index < count; ++index) {
        Node* node = index % 3 == 2 ? Group::create() : Node::create();
        node->name.set("n" + std::to_string(node->getId()));
        node->count.set(index);
    }
}

// The message of the exception that a load raises, or "" when it succeeds.
std::string loadError(const std::string& path)
{
    try {
        HalvoFile(path).load();
    } catch (const Exception& error) {
        return error.getMessage();
    }
    return "";
}

std::string saveError(const std::string& path)
{
    try {
        HalvoFile(path).save();
    } catch (const Exception& error) {
        return error.getMessage();
    }
    return "";
}

TEST(HalvoFileTest, SessionFilePathAppendsTheExtensionUnlessTheNameEndsWithIt)
{
    struct Case
    {
        std::string fileName;
        std::string path;
    } cases[] = {
        {"scene", "scene.hvo"},
        {"scene.hvo", "scene.hvo"},
        {".hvo", ".hvo"},
        {"hvo", "hvo.hvo"},
        {"", ".hvo"},
        {"scene.HVO", "scene.HVO.hvo"},
        {"scene.hvo.bak", "scene.hvo.bak.hvo"},
        {"dir.hvo/scene", "dir.hvo/scene.hvo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        EXPECT_EQ(Core::sessionFilePath(c.fileName), c.path);
    }
}

TEST(HalvoFileTest, LoadRestoresTheSavedEntitiesModulesAndIds)
{
    runInFreshSession([] {
        SceneSession session;
        HalvoCore* core = HalvoCore::get();
        Node* first = Node::create();
        first->name.set("first");
        first->count.set(-7);
        first->visible.set(false);
        first->created.set(Core::Date(2024, 5, 6));
        Group* group = Group::create();
        group->name.set("");
        Node* gone = Node::create();
        Node* last = Node::create();
        last->name.set("last");
        last->target.id = first->getId();
        Node::create(true); // hidden: not part of the session's content
        // A gap in the ids: the loaded entities keep theirs.
        core->getDataBase().deleteEntities({gone});
        session.scene.units.set(2);
        const std::vector<std::string> saved = contentOf();
        const std::string path = session.path("scene.hvo");
        HalvoFile(path).save();

        Node::create()->name.set("made after the save");
        session.scene.units.set(0);
        SessionJournal::current().clear();
        EventRecorder events;
        HalvoFile(path).load();

        EXPECT_EQ(contentOf(), saved);
        EXPECT_EQ(session.scene.units.get(), 2);
        EXPECT_EQ(core->getCurrentFile(), path);
        EXPECT_FALSE(core->isModified());
        EXPECT_FALSE(core->isLoading());
        EXPECT_TRUE(core->getDataBase().isAvailableUpdate());
        const std::vector<std::string> journal = SessionJournal::current().linesStartingWith("afterLoad");
        EXPECT_EQ(journal, std::vector<std::string>{"afterLoad Scene 24020032"});
        EXPECT_EQ(sessionEvents(events), (std::vector<std::string>{"BeforeSessionReset()", "OnSessionReset()",
                                                                   "CurrentFileChanged()"}));
        // The gap left by the deleted node is handed out again, not a new id.
        EXPECT_EQ(Node::create()->getId(), 3u);
    });
}

// A bar cleared before it is full tells the user the load stopped half way: the file's progress
// counts its reading and the modules' afterLoad.
TEST(HalvoFileTest, ALoadShowsItsEndBeforeTheBarIsCleared)
{
    runInFreshSession([] {
        SceneSession session;
        Node::create();
        Node::create();
        const std::string path = session.path("full.hvo");
        HalvoFile(path).save();
        EventRecorder events;
        HalvoFile(path).load();
        std::vector<std::string> percents;
        for (const std::string& text : events.texts())
            if (text.rfind("ProgressChanged(", 0) == 0)
                percents.push_back(text);
        ASSERT_GE(percents.size(), 2u);
        EXPECT_EQ(percents.back(), "ProgressChanged(-1)");
        EXPECT_EQ(percents[percents.size() - 2], "ProgressChanged(100)");
    });
}

TEST(HalvoFileTest, SaveWritesTheHeaderModulesAndOneRecordPerPublicEntity)
{
    runInFreshSession([] {
        SceneSession session;
        makeNodes(3);
        Node::create(true);
        session.scene.units.set(1);
        const std::string path = session.path("layout.hvo");
        HalvoFile(path).save();

        Common::HalvoCommon* common = Common::HalvoCommon::get();
        FileCursor file(readTextFile(path));
        const std::uint32_t headerLength = file.u32();
        const std::size_t headerStart = file.offset();
        EXPECT_EQ(file.str(), common->getProductName());
        EXPECT_EQ(file.str(), common->getProductVersion(0));
        const Core::Date today = Core::Date::today();
        EXPECT_EQ(file.i32(), today.year);
        EXPECT_EQ(file.i32(), today.month);
        EXPECT_EQ(file.i32(), today.day);
        EXPECT_EQ(file.str(), "");
        EXPECT_EQ(file.str(), "");
        EXPECT_EQ(file.byte(), 1);
        EXPECT_EQ(file.i32(), 24020032);
        EXPECT_EQ(headerLength, file.offset() - headerStart);
        EXPECT_EQ(headerLength, 33 + common->getProductName().size() + common->getProductVersion(0).size());

        std::map<std::string, std::string> modules;
        const std::uint32_t moduleCount = file.u32();
        for (std::uint32_t index = 0; index < moduleCount; ++index) {
            const std::uint32_t recordSize = file.u32();
            FileCursor record(file.take(recordSize));
            const std::string name = record.str();
            modules[name] = record.take(recordSize - 4 - name.size());
        }
        EXPECT_EQ(moduleCount, HalvoCore::get()->getLoadedModules().size());
        ASSERT_EQ(modules.count("Scene"), 1u);
        EXPECT_EQ(modules["Scene"], std::string("\1\0\0\0", 4));
        EXPECT_EQ(modules.count("Core"), 1u);

        const std::uint32_t entityCount = file.u32();
        EXPECT_EQ(entityCount, 3u);
        std::vector<std::string> records;
        while (!file.atEnd() && !file.overrun)
            records.push_back(file.take(file.u64()));
        EXPECT_FALSE(file.overrun);
        std::vector<std::string> expected;
        for (Entity* entity : HalvoCore::get()->getDataBase().getAllEntities(false))
            expected.push_back(entityBytes(*entity));
        std::sort(records.begin(), records.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(records, expected);
    });
}

// Counts around the 256 entities of a write job, and the 1,024 records of a read batch and of the
// largest session written on the saving thread: every entity is written once and read once.
TEST(HalvoFileTest, EveryEntityCrossesJobAndBatchBoundariesOnce)
{
    runInFreshSession([] {
        SceneSession session;
        for (int count : {0, 1, 63, 64, 65, 128, 255, 256, 257, 600, 1023, 1024, 1025, 1300}) {
            SCOPED_TRACE(count);
            HalvoCore::get()->resetSession(false);
            makeNodes(count);
            const std::vector<std::string> saved = contentOf();
            const std::string path = session.path("count.hvo");
            HalvoFile(path).save();
            FileCursor file(readTextFile(path));
            file.take(file.u32());
            for (std::uint32_t modules = file.u32(); modules > 0; --modules)
                file.take(file.u32());
            EXPECT_EQ(file.u32(), static_cast<std::uint32_t>(count));
            int records = 0;
            for (; !file.atEnd() && !file.overrun; ++records)
                file.take(file.u64());
            EXPECT_EQ(records, count);

            HalvoCore::get()->resetSession(false);
            HalvoFile(path).load();
            EXPECT_EQ(contentOf(), saved);
        }
    });
}

TEST(HalvoFileTest, AnEmptySessionSavesNoRecordAndLoadsEmpty)
{
    runInFreshSession([] {
        SceneSession session;
        const std::string path = session.path("empty.hvo");
        HalvoFile(path).save();
        const std::string bytes = readTextFile(path);
        EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string(4, '\0'));
        makeNodes(2);
        EXPECT_EQ(loadError(path), "");
        EXPECT_TRUE(publicIds().empty());
    });
}

// A file made by hand: a header, the scene's record, and entity records.
std::string sceneFile(const HeaderFields& header, const std::vector<FileBytes>& records, std::uint32_t count)
{
    FileBytes file = headerBytes(header);
    file.u32(1).append(sceneRecord(1)).u32(count);
    for (const FileBytes& record : records)
        file.append(record);
    return file.str();
}

std::string nodeBytes(std::uint32_t id, const std::string& name = "n")
{
    Node node;
    node.setId(id);
    node.name.set(name);
    return entityBytes(node);
}

struct HostileCase
{
    const char* name;
    std::string bytes;
    // "" when the load succeeds.
    std::string error;
    // The public ids after the load.
    std::vector<std::uint32_t> ids;
    // A line printed at WARN or INFO, when not empty.
    std::string line;
};

std::vector<HostileCase> hostileCases()
{
    const HeaderFields header;
    std::vector<HostileCase> cases;
    cases.push_back({"well formed", sceneFile(header, {entityRecord(nodeBytes(1)), entityRecord(nodeBytes(2))}, 2),
                     "", {1, 2}, ""});
    {
        FileBytes file;
        file.raw(sceneFile(header, {entityRecord(nodeBytes(3))}, 1));
        // headerLength is not used: a wrong one changes nothing.
        file.patchU32(0, 7);
        cases.push_back({"wrong headerLength", file.str(), "", {3}, ""});
    }
    HeaderFields newer = header;
    newer.formatVersion = 24020033;
    cases.push_back({"newer format", sceneFile(newer, {}, 0), "Incompatible Halvo file version", {}, ""});
    HeaderFields bigEndianFlag = header;
    bigEndianFlag.littleEndian = 0;
    cases.push_back({"byte-order flag 0 is read little-endian all the same",
                     sceneFile(bigEndianFlag, {entityRecord(nodeBytes(5))}, 1), "", {5}, ""});
    HeaderFields flagTwo = header;
    flagTwo.littleEndian = 2;
    cases.push_back({"byte-order flag 2", sceneFile(flagTwo, {entityRecord(nodeBytes(6))}, 1), "", {6}, ""});
    {
        std::string record = nodeBytes(7, "");
        // Type, id, empty name and count come first: the next byte is Visible.
        record[16] = 2;
        cases.push_back({"bool byte 2", sceneFile(header, {entityRecord(record)}, 1), "", {7}, ""});
    }
    {
        const std::string record = nodeBytes(8);
        FileBytes cut = entityRecord(record);
        cases.push_back({"record cut short",
                         sceneFile(header, {entityRecord(nodeBytes(1)), FileBytes().raw(cut.str().substr(0, 12))}, 2),
                         "prematured end of file", {}, "Unable to read entity of size " + std::to_string(record.size()) + "\n"});
    }
    cases.push_back({"count larger than the records", sceneFile(header, {entityRecord(nodeBytes(1))}, 5),
                     "prematured end of file", {}, ""});
    {
        FileBytes huge;
        huge.u64(UINT64_C(0x7FFFFFFFFFFFFFFF)).raw(nodeBytes(9));
        cases.push_back({"record size beyond the file", sceneFile(header, {huge}, 1), "prematured end of file", {},
                         "Unable to read entity of size 9223372036854775807\n"});
    }
    {
        FileBytes file = headerBytes(header);
        FileBytes data;
        data.i32(99).i32(98);
        file.u32(3).append(moduleRecord("Unknown", data)).append(sceneRecord(1));
        // A scene record holding more than the scene reads.
        file.append(moduleRecord("Scene", data));
        file.u32(1).append(entityRecord(nodeBytes(4)));
        cases.push_back({"unknown module and a longer record", file.str(), "", {4}, "unable to load a module\n"});
    }
    {
        FileBytes name;
        name.u32(0xFFFFFFFF).raw("Halvo");
        FileBytes file;
        file.u32(100).append(name);
        cases.push_back({"product name longer than the file", file.str(), "unable to read the string", {}, ""});
    }
    {
        FileBytes file = headerBytes(header);
        file.u32(0xFFFFFFFF).append(sceneRecord(1));
        cases.push_back({"module count larger than the records", file.str(), "unable to read an unsigned 32 bits integer",
                         {}, ""});
    }
    cases.push_back({"id 0 is refused", sceneFile(header, {entityRecord(nodeBytes(0)), entityRecord(nodeBytes(2))}, 2),
                     "", {2}, "unable to read an entity\n"});
    cases.push_back({"duplicate id is refused",
                     sceneFile(header, {entityRecord(nodeBytes(2, "one")), entityRecord(nodeBytes(2, "two"))}, 2), "",
                     {2}, "unable to read an entity\n"});
    cases.push_back({"highest id", sceneFile(header, {entityRecord(nodeBytes(0xFFFFFFFF))}, 1), "", {0xFFFFFFFF}, ""});
    {
        FileBytes unknownType;
        unknownType.u32(4060).u32(1);
        cases.push_back({"unknown type", sceneFile(header, {entityRecord(unknownType.str()), entityRecord(nodeBytes(3))}, 2),
                         "", {3}, "unable to read an entity\n"});
    }
    cases.push_back({"empty file", "", "unable to read an unsigned 32 bits integer", {}, ""});
    return cases;
}

TEST(HalvoFileTest, HostileFilesAreRefusedOrSurvived)
{
    runInFreshSession([] {
        SceneSession session;
        for (const HostileCase& c : hostileCases()) {
            SCOPED_TRACE(c.name);
            HalvoCore* core = HalvoCore::get();
            core->resetSession(false);
            core->setCurrentFile("before");
            makeNodes(2);
            session.mark();
            const std::string path = session.path("hostile.hvo");
            writeTextFile(path, c.bytes);

            EXPECT_EQ(loadError(path), c.error);
            EXPECT_EQ(publicIds(), c.ids);
            if (!c.line.empty()) {
                EXPECT_TRUE(session.printedLine(Common::kLevelWarning, c.line) ||
                            session.printedLine(Common::kLevelInfo, c.line));
            }
            EXPECT_EQ(core->getCurrentFile(), c.error.empty() ? path : "before");
            EXPECT_FALSE(core->isLoading());
            EXPECT_TRUE(core->getDataBase().isAvailableUpdate());
        }
    });
}

// A session file whose entity records are read in blocks of the given size and which, unless told,
// cannot tell how many bytes it holds (as a pipe).
class BlockFile : public HalvoFile
{
public:
    BlockFile(const std::string& path, std::size_t blockSize, bool sizeKnown) : HalvoFile(path), sizeKnown(sizeKnown)
    {
        setReadBlockSize(blockSize);
    }
    std::optional<std::uint64_t> bytesLeft() override
    {
        return sizeKnown ? HalvoFile::bytesLeft() : std::nullopt;
    }

private:
    const bool sizeKnown;
};

std::string loadError(const std::string& path, std::size_t blockSize, bool sizeKnown)
{
    try {
        BlockFile(path, blockSize, sizeKnown).load();
    } catch (const Exception& error) {
        return error.getMessage();
    }
    return "";
}

// Blocks smaller than a size, than most records and than the largest one, and the usual block.
const std::size_t kBlockSizes[] = {8, 9, 13, 61, 100, 1000, HalvoFile::kReadBlockSize};

// Records of many lengths (one longer than most blocks) fall across block ends at every place: each
// one loads as it was saved, whether the file can tell its size or not.
TEST(HalvoFileTest, RecordsAcrossBlockEndsLoadAsSaved)
{
    runInFreshSession([] {
        SceneSession session;
        for (int index = 0; index < 40; ++index) {
            Node* node = index % 3 == 2 ? Group::create() : Node::create();
            node->name.set(std::string(static_cast<std::size_t>(index * 7 % 53), static_cast<char>('a' + index % 26)));
            node->count.set(index);
        }
        Node::create()->name.set(std::string(3000, 'L'));
        makeNodes(5);
        const std::vector<std::string> saved = contentOf();
        const std::string path = session.path("blocks.hvo");
        HalvoFile(path).save();
        for (const std::size_t blockSize : kBlockSizes) {
            for (const bool sizeKnown : {true, false}) {
                SCOPED_TRACE(std::to_string(blockSize) + (sizeKnown ? " known" : " unknown"));
                HalvoCore::get()->resetSession(false);
                EXPECT_EQ(loadError(path, blockSize, sizeKnown), "");
                EXPECT_EQ(contentOf(), saved);
            }
        }
    });
}

// A file cut inside its entity section fails the load: cut inside a record, the record's size is
// reported; cut inside a size or between records, nothing is. The same with a record whose
// size is beyond the end of the file.
TEST(HalvoFileTest, AnEntitySectionCutShortFailsTheLoad)
{
    runInFreshSession([] {
        SceneSession session;
        const HeaderFields header;
        const std::vector<std::string> records{nodeBytes(1, "a"), nodeBytes(2, std::string(12, 'b')), nodeBytes(3, "c")};
        std::vector<FileBytes> framed;
        for (const std::string& record : records)
            framed.push_back(entityRecord(record));
        const std::string whole = sceneFile(header, framed, 3);
        const std::size_t sectionStart = sceneFile(header, {}, 3).size();
        struct Cut
        {
            std::string bytes;
            // The size of the record reported as unreadable, or "" when none is.
            std::string reported;
        };
        // In each record: at its size's first, second and last byte, at its own first, second,
        // middle and last byte.
        std::vector<Cut> cuts;
        std::size_t recordStart = sectionStart;
        for (const std::string& record : records) {
            for (const std::size_t inSize : {0, 1, 7})
                cuts.push_back({whole.substr(0, recordStart + inSize), ""});
            for (const std::size_t inRecord : {std::size_t{0}, std::size_t{1}, record.size() / 2, record.size() - 1})
                cuts.push_back({whole.substr(0, recordStart + 8 + inRecord), std::to_string(record.size())});
            recordStart += 8 + record.size();
        }
        ASSERT_EQ(recordStart, whole.size());
        // Six times each, to meet every block size with and without the file's size.
        for (int time = 0; time < 6; ++time) {
            // The last record claims one byte more than the file holds.
            FileBytes beyond;
            beyond.u64(records[2].size() + 1).raw(records[2]);
            cuts.push_back({sceneFile(header, {framed[0], framed[1], beyond}, 3), std::to_string(records[2].size() + 1)});
        }
        for (int time = 0; time < 6; ++time) {
            FileBytes huge;
            huge.u64(UINT64_C(0xFFFFFFFFFFFFFFF0)).raw(records[0]);
            cuts.push_back({sceneFile(header, {huge}, 1), "18446744073709551600"});
        }
        const std::string path = session.path("cut.hvo");
        // The block sizes and whether the file tells its size take turns from cut to cut, so that
        // each way meets cuts in sizes and in records.
        const std::size_t blockSizes[] = {8, 13, HalvoFile::kReadBlockSize};
        for (std::size_t index = 0; index < cuts.size(); ++index) {
            const Cut& cut = cuts[index];
            const std::size_t blockSize = blockSizes[index % 3];
            const bool sizeKnown = index / 3 % 2 == 0;
            SCOPED_TRACE(std::to_string(cut.bytes.size()) + " bytes, block " + std::to_string(blockSize) +
                         (sizeKnown ? " known" : " unknown"));
            writeTextFile(path, cut.bytes);
            HalvoCore::get()->resetSession(false);
            session.mark();
            EXPECT_EQ(loadError(path, blockSize, sizeKnown), "prematured end of file");
            EXPECT_TRUE(publicIds().empty());
            int reports = 0;
            for (const std::string& line : session.printed(Common::kLevelWarning))
                reports += line.find("Unable to read entity of size") != std::string::npos ? 1 : 0;
            if (cut.reported.empty()) {
                EXPECT_EQ(reports, 0);
            } else {
                EXPECT_EQ(reports, 1);
                EXPECT_TRUE(
                    session.printedLine(Common::kLevelWarning, "Unable to read entity of size " + cut.reported + "\n"));
            }
        }
    });
}

// A session file that counts the bytes its reads give and every move of its position backwards.
class WatchedFile : public HalvoFile
{
public:
    using HalvoFile::HalvoFile;

    std::uint64_t read(void* buffer, std::uint64_t count) override
    {
        const std::uint64_t got = HalvoFile::read(buffer, count);
        bytesRead += got;
        return got;
    }
    void seek(std::int64_t offset, int origin) override
    {
        const std::int64_t before = tell();
        HalvoFile::seek(offset, origin);
        if (tell() < before)
            ++backwardSeeks;
    }

    std::uint64_t bytesRead = 0;
    int backwardSeeks = 0;
};

// Module records that do not hold what their module reads are skipped without reading any byte twice:
// records of 4 bytes whose names claim the rest of the file cost the file once, not once per record.
TEST(HalvoFileTest, ModuleRecordsAreReadOnceWhateverTheyClaim)
{
    runInFreshSession([] {
        SceneSession session;
        struct Case
        {
            const char* name;
            std::uint32_t moduleCount;
            FileBytes records;
            // Zero bytes after the entities.
            std::size_t trailing;
            std::int32_t units;
            std::string line;
        };
        std::vector<Case> cases;
        {
            // Each name's length is the next four bytes of the file; the trailing zeros give it bytes
            // to take up to the file's end.
            constexpr std::uint32_t kRecords = 64;
            constexpr std::uint32_t kClaimed = 64 * 1024;
            FileBytes records;
            for (std::uint32_t index = 0; index < kRecords; ++index)
                records.u32(4).u32(kClaimed);
            cases.push_back({"names claiming the rest of the file", kRecords, records, kClaimed, 0,
                             "the module has changed on this version\n"});
        }
        {
            FileBytes records;
            records.append(moduleRecord("Scene", FileBytes().raw(std::string(2, '\7')))).append(sceneRecord(2));
            cases.push_back({"module data longer than its record", 2, records, 0, 2,
                             "the module has changed on this version\n"});
        }
        {
            FileBytes records;
            records.append(moduleRecord("Scene", FileBytes().i32(3).i32(99)));
            cases.push_back({"record longer than its module's data", 1, records, 0, 3,
                             "the module has changed on this version\n"});
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            HalvoCore::get()->resetSession(false);
            session.scene.units.set(0);
            FileBytes file = headerBytes();
            file.u32(c.moduleCount).append(c.records).u32(1).append(entityRecord(nodeBytes(4)));
            file.raw(std::string(c.trailing, '\0'));
            const std::string path = session.path("modules.hvo");
            writeTextFile(path, file.str());
            session.mark();

            WatchedFile watched(path);
            EXPECT_NO_THROW(watched.load());

            EXPECT_LE(watched.bytesRead, file.size());
            EXPECT_EQ(watched.backwardSeeks, 0);
            EXPECT_EQ(publicIds(), (std::vector<std::uint32_t>{4}));
            EXPECT_EQ(session.scene.units.get(), c.units);
            EXPECT_TRUE(session.printedLine(Common::kLevelWarning, c.line));
        }
    });
}

std::string linkedNodeBytes(std::uint32_t id, std::uint32_t target)
{
    Node node;
    node.setId(id);
    node.target.id = target;
    return entityBytes(node);
}

// Each node's target, "id>target", in id order.
std::vector<std::string> targets()
{
    std::vector<std::string> lines;
    for (Entity* entity : HalvoCore::get()->getDataBase().getAllEntities(false))
        lines.push_back(std::to_string(entity->getId()) + ">" + std::to_string(static_cast<Node*>(entity)->target.id));
    return lines;
}

TEST(HalvoFileTest, ReferencesResolveInAndOutOfOrder)
{
    runInFreshSession([] {
        SceneSession session;
        struct Case
        {
            const char* name;
            // (id, target) of each record, in file order.
            std::vector<std::pair<std::uint32_t, std::uint32_t>> records;
            // A node whose read fails, 0 for none.
            std::uint32_t failing;
            std::vector<std::string> targets;
            // The deferred notes, sorted.
            std::vector<std::string> linked;
            bool unassigned;
        };
        std::vector<std::pair<std::uint32_t, std::uint32_t>> manyRecords;
        for (std::uint32_t id = 1; id <= 70; ++id)
            manyRecords.push_back({id, id == 1 ? 70u : id == 70 ? 1u : 0u});
        std::vector<std::string> manyTargets;
        for (std::uint32_t id = 1; id <= 70; ++id)
            manyTargets.push_back(std::to_string(id) + ">" + (id == 1 ? "70" : id == 70 ? "1" : "0"));
        const Case cases[] = {
            {"backward", {{1, 0}, {2, 1}}, 0, {"1>0", "2>1"}, {"linked 2 1"}, false},
            {"forward", {{1, 2}, {2, 0}}, 0, {"1>2", "2>0"}, {"linked 1 2"}, false},
            {"across read batches", manyRecords, 0, manyTargets, {"linked 1 70", "linked 70 1"}, false},
            {"target missing from the file", {{1, 99}, {2, 1}}, 0, {"1>0", "2>1"}, {"linked 1 0", "linked 2 1"}, true},
            // The failed node's own reference and note are dropped with it; its referrer waits in vain.
            {"target whose read fails", {{1, 2}, {2, 1}}, 2, {"1>0"}, {"linked 1 0"}, true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            HalvoCore::get()->resetSession(false);
            std::vector<FileBytes> records;
            for (const auto& record : c.records)
                records.push_back(entityRecord(linkedNodeBytes(record.first, record.second)));
            const std::string path = session.path("references.hvo");
            writeTextFile(path, sceneFile(HeaderFields(), records, static_cast<std::uint32_t>(records.size())));
            SceneFaults::get()->failReadOfId.store(c.failing);
            SessionJournal::current().clear();
            session.mark();

            EXPECT_EQ(loadError(path), "");
            SceneFaults::get()->failReadOfId.store(0);

            EXPECT_EQ(targets(), c.targets);
            std::vector<std::string> linked = SessionJournal::current().linesStartingWith("linked");
            std::sort(linked.begin(), linked.end());
            EXPECT_EQ(linked, c.linked);
            EXPECT_EQ(session.printedLine(Common::kLevelWarning, "Some entities have not been assigned\n"), c.unassigned);
            EXPECT_EQ(session.printedLine(Common::kLevelInfo, "unable to read an entity\n"), c.failing != 0);
        }
    });
}

// Each public entity of the session as contentOf() writes it, followed by its user properties as
// "name=value type subType", then the scene module's Units.
std::vector<std::string> fullContentOf(const SceneSession& session)
{
    std::vector<std::string> lines = contentOf();
    std::size_t line = 0;
    for (Entity* entity : HalvoCore::get()->getDataBase().getAllEntities(false)) {
        Node* node = dynamic_cast<Node*>(entity);
        std::vector<Core::PropertyContainer> user;
        if (node)
            node->userProperties.listUserProperties(user);
        for (const Core::PropertyContainer& property : user) {
            const auto* value = static_cast<const Core::UserProperty*>(property.virtualProperty());
            lines[line] += " [" + property.getName() + "=" + value->toString() + " " +
                           std::to_string(value->getType()) + " " + std::to_string(value->getSubType()) + "]";
        }
        ++line;
    }
    lines.push_back("units " + std::to_string(session.scene.units.get()));
    return lines;
}

// A file written by an earlier version of the library (the scene's nodes and groups with names,
// counts, a gap in the ids, references between them and user properties) loads to the same session,
// and a save of it loads back the same.
TEST(HalvoFileTest, AGoldenFileLoadsAndSavesToTheSameSession)
{
    runInFreshSession([] {
        SceneSession session;
        const std::vector<std::string> golden{
            "1 12000 first -7 hidden 2024-05-06 0 [Note=hello world 0 0] [Weight=42 2 0]",
            "2 12001 group 3 visible  1 [Custom:Name=shadowed 0 0]",
            "4 12000 last 2147483647 visible 1999-12-31 2",
            "5 12001  -2147483648 visible  5 [Empty= 0 0] [Note=second \"quoted\" 0 0]",
            "units 2",
        };
        const std::string goldenPath = std::string(HALVO_TEST_DATA_DIR) + "/sessions/golden.hvo";
        SessionJournal::current().clear();
        HalvoFile(goldenPath).load();
        EXPECT_EQ(fullContentOf(session), golden);
        std::vector<std::string> linked = SessionJournal::current().linesStartingWith("linked");
        std::sort(linked.begin(), linked.end());
        EXPECT_EQ(linked, (std::vector<std::string>{"linked 2 1", "linked 4 2", "linked 5 5"}));

        const std::string path = session.path("resaved.hvo");
        HalvoFile(path).save();
        // Past the header (which holds the day of the save) the records are the golden file's byte
        // for byte: the modules' in the order the session loaded them, the entities' in file order
        // (one write job).
        const auto records = [](const std::string& bytes) {
            FileCursor file(bytes);
            file.take(file.u32());
            std::vector<std::string> modules;
            for (std::uint32_t count = file.u32(); count > 0; --count)
                modules.push_back(file.take(file.u32()));
            std::sort(modules.begin(), modules.end());
            modules.push_back(bytes.substr(file.offset()));
            return modules;
        };
        EXPECT_EQ(records(readTextFile(path)), records(readTextFile(goldenPath)));
        HalvoCore::get()->resetSession(false);
        session.scene.units.set(0);
        HalvoFile(path).load();
        EXPECT_EQ(fullContentOf(session), golden);
        // Over a session that was itself loaded: the loaded entities go, none is kept twice (the
        // sanitizer run sees a leak).
        HalvoFile(goldenPath).load();
        EXPECT_EQ(fullContentOf(session), golden);
    });
}

TEST(HalvoFileTest, MisnumberedFilesOfOneProductVersionLoadAsTheNextVersion)
{
    runInFreshSession([] {
        SceneSession session;
        struct Case
        {
            std::string productVersion;
            std::int32_t formatVersion;
            std::int32_t seen;
        } cases[] = {
            {"2020.2.2.18", 20020037, 20020038},
            {"2020.2.2.19", 20020037, 20020037},
            {"2020.2.2.18 ", 20020037, 20020037},
            {"2020.2.2.18", 20020036, 20020036},
            {"", 19000000, 19000000},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.productVersion + " " + std::to_string(c.formatVersion));
            HeaderFields header;
            header.productVersion = c.productVersion;
            header.formatVersion = c.formatVersion;
            const std::string path = session.path("versions.hvo");
            writeTextFile(path, sceneFile(header, {}, 0));
            SessionJournal::current().clear();
            HalvoFile file(path);
            file.load();
            EXPECT_EQ(file.formatVersion(), c.seen);
            EXPECT_EQ(SessionJournal::current().linesStartingWith("afterLoad Scene"),
                      std::vector<std::string>{"afterLoad Scene " + std::to_string(c.seen)});
        }
    });
}

TEST(HalvoFileTest, AFailedLoadResetsTheSessionWithNotificationAndRaises)
{
    runInFreshSession([] {
        SceneSession session;
        HalvoCore* core = HalvoCore::get();
        makeNodes(3);
        core->setCurrentFile("previous.hvo");
        const std::string path = session.path("newer.hvo");
        HeaderFields newer;
        newer.formatVersion = 24020033;
        writeTextFile(path, sceneFile(newer, {}, 0));
        SessionJournal::current().clear();
        EventRecorder events;

        EXPECT_EQ(loadError(path), "Incompatible Halvo file version");

        EXPECT_TRUE(publicIds().empty());
        EXPECT_EQ(core->getCurrentFile(), "previous.hvo");
        EXPECT_EQ(sessionEvents(events), (std::vector<std::string>{"BeforeSessionReset()", "OnSessionReset()"}));
        EXPECT_EQ(SessionJournal::current().linesStartingWith("afterReset"), std::vector<std::string>{"afterReset Scene"});
        EXPECT_TRUE(session.printedLine(Common::kLevelException, "Incompatible Halvo file version"));
        // The lock and the registry mode are back: another thread can take the write lock.
        std::thread([core] { Core::EntityWriteLock lock(*core, "test"); }).join();
        EXPECT_TRUE(core->getDataBase().isAvailableUpdate());
    });
}

TEST(HalvoFileTest, AMissingFileTakesTheFailureRoad)
{
    runInFreshSession([] {
        SceneSession session;
        makeNodes(1);
        const std::string path = session.path("missing.hvo");
        EXPECT_EQ(loadError(path), "Invalid file path '" + path + "'");
        EXPECT_TRUE(publicIds().empty());
    });
}

TEST(HalvoFileTest, AModuleFailingInItsReadTakesTheFailureRoad)
{
    runInFreshSession([] {
        SceneSession session;
        makeNodes(2);
        const std::string path = session.path("module.hvo");
        HalvoFile(path).save();
        session.scene.failIn("readData");
        EXPECT_EQ(loadError(path), "readData of Scene failed");
        session.scene.failIn("");
        EXPECT_TRUE(publicIds().empty());
        EXPECT_EQ(loadError(path), "");
        EXPECT_EQ(publicIds(), (std::vector<std::uint32_t>{1, 2}));
    });
}

// The stand-in migration tool beside this program is driven by HVO_TEST_MIGRATION.
class MigrationSetting
{
public:
    MigrationSetting(int exitCode, const std::string& record, const std::string& templateFile)
    {
        const std::string value = std::to_string(exitCode) + ";" + record + ";" + templateFile;
        ::setenv("HVO_TEST_MIGRATION", value.c_str(), 1);
    }
    MigrationSetting(const MigrationSetting&) = delete;
    MigrationSetting& operator=(const MigrationSetting&) = delete;
    ~MigrationSetting() { ::unsetenv("HVO_TEST_MIGRATION"); }
};

std::string oldFile()
{
    HeaderFields old;
    old.formatVersion = 18999999;
    return sceneFile(old, {entityRecord(nodeBytes(1))}, 1);
}

// Each run of the tool: its arguments.
std::vector<std::vector<std::string>> toolRuns(const std::string& record)
{
    std::vector<std::vector<std::string>> runs(1);
    const std::string text = readTextFile(record);
    std::string::size_type start = 0;
    while (start < text.size()) {
        const std::string::size_type end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (line == "--")
            runs.emplace_back();
        else
            runs.back().push_back(line);
    }
    runs.pop_back();
    return runs;
}

TEST(HalvoFileTest, OldFilesAreUpgradedOnceByTheMigrationTool)
{
    runInFreshSession([] {
        SceneSession session;
        const std::string product = Common::HalvoCommon::get()->getProductName();
        makeNodes(2);
        const std::string current = session.path("current.hvo");
        HalvoFile(current).save();
        const std::string old = session.path("old-template.hvo");
        writeTextFile(old, oldFile());
        struct Case
        {
            const char* name;
            int exitCode;
            std::string templateFile;
            std::string error;
            std::vector<std::uint32_t> ids;
        } cases[] = {
            {"upgraded", 0, current, "", {1, 2}},
            {"tool fails", 3, "", "Format upgrade failed", {}},
            {"still old after the upgrade", 0, old, "Format upgrade failed", {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            HalvoCore* core = HalvoCore::get();
            core->resetSession(false);
            core->setCurrentFile("before");
            Node::create();
            const std::string path = session.path(std::string("old ") + c.name + ".hvo");
            writeTextFile(path, oldFile());
            const std::string record = session.path(std::string("runs ") + c.name);
            MigrationSetting setting(c.exitCode, record, c.templateFile);

            EXPECT_EQ(loadError(path), c.error);

            EXPECT_EQ(publicIds(), c.ids);
            // One argument each, unquoted, the file itself as the target.
            EXPECT_EQ(toolRuns(record), (std::vector<std::vector<std::string>>{{product, path, path}}));
            EXPECT_EQ(core->getCurrentFile(), c.error.empty() ? path : "before");
            EXPECT_FALSE(core->isLoading());
            EXPECT_TRUE(core->getDataBase().isAvailableUpdate());
        }
    });
}

TEST(HalvoFileTest, AnInteractiveUpgradeCanBeCancelledOrWriteANewFile)
{
    runInFreshSession([] {
        TemporaryDirectory files;
        const std::string current = files / "current.hvo";
        {
            SceneSession session;
            makeNodes(3);
            HalvoFile(current).save();
        }
        const std::string target = files / "chosen.hvo";
        struct Case
        {
            const char* name;
            std::string input;
            bool toolRuns;
            std::string currentFile;
            std::vector<std::uint32_t> ids;
        } cases[] = {
            {"cancel", "Cancel\n", false, "before", {1}},
            {"new file", "Create New File\n" + target + "\n", true, target, {1, 2, 3}},
            // The proposed path comes back when the input ends: taken as a cancel.
            {"new file at the proposed path", "Create New File\n", false, "before", {1}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            CapturedStream input(c.input);
            SceneSession session(true, input.get());
            HalvoCore* core = HalvoCore::get();
            core->resetSession(false);
            core->setCurrentFile("before");
            Node::create();
            const std::string path = session.path("old.hvo");
            writeTextFile(path, oldFile());
            const std::string record = session.path("runs");
            MigrationSetting setting(0, record, current);

            EXPECT_EQ(loadError(path), "");

            EXPECT_EQ(publicIds(), c.ids);
            EXPECT_EQ(core->getCurrentFile(), c.currentFile);
            if (c.toolRuns) {
                EXPECT_EQ(toolRuns(record), (std::vector<std::vector<std::string>>{
                                                {Common::HalvoCommon::get()->getProductName(), path, target}}));
                EXPECT_EQ(readTextFile(path), oldFile());
            } else {
                EXPECT_FALSE(fs::exists(record));
                EXPECT_TRUE(session.printedLine(Common::kLevelInfo, "Reading canceled\n"));
            }
            EXPECT_FALSE(core->isLoading());
            EXPECT_TRUE(core->getDataBase().isAvailableUpdate());
        }
    });
}

TEST(HalvoFileTest, ASaveReplacesTheFileThroughATemporaryFileBesideIt)
{
    runInFreshSession([] {
        SceneSession session;
        makeNodes(2);
        const std::string path = session.path("replace.hvo");
        writeTextFile(path, "old content");
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        HalvoFile(path).save();
        EXPECT_EQ(namesIn(session.directory.str()), std::vector<std::string>{"replace.hvo"});
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        HalvoCore::get()->resetSession(false);
        EXPECT_EQ(loadError(path), "");
        EXPECT_EQ(publicIds(), (std::vector<std::uint32_t>{1, 2}));
    });
}

TEST(HalvoFileTest, ASaveThroughALinkKeepsTheLinkAndReplacesItsTarget)
{
    runInFreshSession([] {
        SceneSession session;
        makeNodes(1);
        fs::create_directory(session.path("real"));
        const std::string target = session.path("real/target.hvo");
        writeTextFile(target, "old");
        const std::string link = session.path("link.hvo");
        fs::create_symlink("real/target.hvo", link);

        HalvoFile(link).save();

        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), "real/target.hvo");
        EXPECT_NE(readTextFile(target), "old");
        EXPECT_EQ(namesIn(session.path("real")), std::vector<std::string>{"target.hvo"});
        HalvoCore::get()->resetSession(false);
        EXPECT_EQ(loadError(link), "");
        EXPECT_EQ(publicIds(), std::vector<std::uint32_t>{1});
    });
}

TEST(HalvoFileTest, ASaveCreatesMissingDirectories)
{
    runInFreshSession([] {
        SceneSession session;
        makeNodes(1);
        const std::string path = session.path("a/b/c.hvo");
        EXPECT_EQ(saveError(path), "");
        EXPECT_TRUE(fs::is_regular_file(path));
    });
}

TEST(HalvoFileTest, AFailedSaveLeavesTheOldFileAndNoTemporaryFile)
{
    runInFreshSession([] {
        SceneSession session;
        makeNodes(300);
        const std::string path = session.path("kept.hvo");
        writeTextFile(path, "the old file");
        session.scene.failIn("writeData");
        EXPECT_EQ(saveError(path), "writeData of Scene failed");
        session.scene.failIn("");
        EXPECT_EQ(readTextFile(path), "the old file");
        EXPECT_EQ(namesIn(session.directory.str()), std::vector<std::string>{"kept.hvo"});

        // A directory where the file should be: nothing can replace it.
        fs::create_directory(session.path("directory.hvo"));
        EXPECT_NE(saveError(session.path("directory.hvo")), "");
        EXPECT_TRUE(fs::is_directory(session.path("directory.hvo")));
        EXPECT_EQ(namesIn(session.directory.str()), (std::vector<std::string>{"directory.hvo", "kept.hvo"}));
    });
}

// A scene node of type 12050 whose read fails with an error that is not an Exception.
class FragileNode : public Node
{
public:
    static constexpr std::uint32_t kType = 12050;
    std::uint32_t getType() const override { return kType; }
    void read(Core::Serializer&) override { throw std::bad_alloc(); }
};

// The scene module, also making fragile nodes.
class FragileScene : public SceneModule
{
public:
    Core::Entity* createEntity(std::uint32_t typeId) override
    {
        return typeId == FragileNode::kType ? new FragileNode() : SceneModule::createEntity(typeId);
    }
};

TEST(HalvoFileTest, AFailingEntityWriteFailsTheSaveAndLeavesTheOldFile)
{
    // Written on the saving thread, and by the pool's jobs.
    for (int count : {600, 1100}) {
        SCOPED_TRACE(count);
        runInFreshSession([count] {
            SceneSession session;
            makeNodes(count);
            Node::create()->failWrite.store(true);
            const std::string path = session.path("kept.hvo");
            writeTextFile(path, "the old file");
            EXPECT_EQ(saveError(path), "write of entity " + std::to_string(count + 1) + " refused");
            EXPECT_EQ(readTextFile(path), "the old file");
            EXPECT_EQ(namesIn(session.directory.str()), std::vector<std::string>{"kept.hvo"});
        });
    }
}

TEST(HalvoFileTest, AReadJobFailingWithoutAnExceptionOfOursFailsTheLoad)
{
    runInFreshSession([] {
        HalvoCore::get();
        FragileScene scene;
        scene.load();
        makeNodes(100);
        (new FragileNode())->enter();
        TemporaryDirectory directory;
        const std::string path = directory / "fragile.hvo";
        HalvoFile(path).save();
        EventRecorder events;
        EXPECT_THROW(HalvoFile(path).load(), std::bad_alloc);
        EXPECT_TRUE(publicIds().empty());
        EXPECT_EQ(sessionEvents(events), (std::vector<std::string>{"BeforeSessionReset()", "BeforeSessionReset()",
                                                                   "OnSessionReset()"}));
        EXPECT_FALSE(HalvoCore::get()->isLoading());
        EXPECT_TRUE(HalvoCore::get()->getDataBase().isAvailableUpdate());
        scene.unload();
    });
}

// Runs one test of this program in a child process started from a link to the program in the
// directory: the child finds its migration tool (none) and its files there. Returns the exit code.
// The case names what the child does, for tests that run in several ways.
int runChildTest(const TemporaryDirectory& directory, const std::string& test, const std::string& childCase = "")
{
    const std::string link = directory / "core_tests";
    fs::create_symlink(Common::getProgramPath(), link);
    ::setenv("HVO_TEST_CHILD_DIRECTORY", directory.str().c_str(), 1);
    ::setenv("HVO_TEST_CHILD_CASE", childCase.c_str(), 1);
    const int exitCode =
        Common::runProcess(link, {"--gtest_filter=HalvoFileChildTest." + test}, true, false, directory.str());
    ::unsetenv("HVO_TEST_CHILD_DIRECTORY");
    ::unsetenv("HVO_TEST_CHILD_CASE");
    return exitCode;
}

// The directory given to a child test, empty in a normal run.
std::string childDirectory()
{
    const char* directory = std::getenv("HVO_TEST_CHILD_DIRECTORY");
    return directory ? directory : "";
}

TEST(HalvoFileChildTest, SaveBeyondTheFileSizeLimit)
{
    const std::string directory = childDirectory();
    if (directory.empty())
        GTEST_SKIP() << "run by AFailedWriteLeavesTheOldFile";
    const char* const caseName = std::getenv("HVO_TEST_CHILD_CASE");
    const std::string childCase = caseName ? caseName : "";
    runInFreshSession([&] {
        SceneSession session;
        rlim_t size = 64 * 1024;
        if (childCase == "direct") {
            // A small session's records, written at once by the saving thread.
            for (int index = 0; index < 4; ++index)
                Node::create()->name.set(std::string(3 << 20, 'x'));
            size = 1 << 20;
        } else if (childCase == "consumer") {
            // Records larger than the consumer's block: the consumer thread's own write fails.
            makeNodes(1100);
            Node::create()->name.set(std::string(3 << 20, 'x'));
            size = 1 << 20;
        } else {
            // Small records, all in the consumer's block: the write that empties it at the end fails.
            makeNodes(5000);
        }
        // Writes past the limit fail with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {size, size};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        EXPECT_EQ(saveError(directory + "/limited.hvo"), "unable to write (error=" + std::to_string(EFBIG) + ")");
    });
}

TEST(HalvoFileTest, AFailedWriteLeavesTheOldFile)
{
    for (const char* childCase : {"direct", "consumer", "last flush"}) {
        SCOPED_TRACE(childCase);
        TemporaryDirectory directory;
        const std::string path = directory / "limited.hvo";
        writeTextFile(path, "the old file");
        EXPECT_EQ(runChildTest(directory, "SaveBeyondTheFileSizeLimit", childCase), 0);
        EXPECT_EQ(readTextFile(path), "the old file");
        EXPECT_EQ(namesIn(directory.str()), (std::vector<std::string>{"core_tests", "limited.hvo"}));
    }
}

TEST(HalvoFileChildTest, LoadOldFileWithoutMigrationTool)
{
    const std::string directory = childDirectory();
    if (directory.empty())
        GTEST_SKIP() << "run by AMissingMigrationToolFailsTheUpgrade";
    runInFreshSession([&] {
        SceneSession session;
        makeNodes(2);
        EXPECT_EQ(loadError(directory + "/old.hvo"), "Format upgrade failed");
        EXPECT_TRUE(publicIds().empty());
    });
}

TEST(HalvoFileTest, AMissingMigrationToolFailsTheUpgrade)
{
    TemporaryDirectory directory;
    writeTextFile(directory / "old.hvo", oldFile());
    EXPECT_EQ(runChildTest(directory, "LoadOldFileWithoutMigrationTool"), 0);
    EXPECT_EQ(readTextFile(directory / "old.hvo"), oldFile());
}

} // namespace
} // namespace Halvo::Testing
