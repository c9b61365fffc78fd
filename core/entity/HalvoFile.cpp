#include "core/entity/HalvoFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "common/Exception.h"
#include "common/HalvoCommon.h"
#include "common/Log.h"
#include "common/Questions.h"
#include "common/ScopeExit.h"
#include "common/Session.h"
#include "common/io/File.h"
#include "common/io/FileReplacement.h"
#include "common/io/FileSystem.h"
#include "common/io/Process.h"
#include "common/os/SystemInfo.h"
#include "common/thread/RWMutex.h"
#include "core/entity/DataBase.h"
#include "core/entity/Entity.h"
#include "core/entity/EntityFactory.h"
#include "core/entity/EntityPtrRemapper.h"
#include "core/entity/Serializer.h"
#include "core/events/CoreEventManager.h"
#include "core/parallel/Progress.h"
#include "core/property/Date.h"
#include "core/session/HalvoCore.h"
#include "core/session/Module.h"

namespace Halvo::Core {

namespace {

// The product version whose files of version 20020037 hold the data of 20020038.
const char kMisnumberingProductVersion[] = "2020.2.2.18";

// Below this many entities freed in the first thread's heap, what a load could give back is small.
constexpr std::uint64_t kFewestEntitiesWorthReleasing = 4096;

// The write block of a save holds room for the usual record of each entity, and at least this much.
constexpr std::uint64_t kSmallestWriteBlock = 64 * 1024;

// Runs a step of a failure road: its own failure is logged, the road goes on.
template <typename Step>
void quietly(Step&& step) noexcept
{
    try {
        step();
    } catch (...) {
        logCurrentException();
    }
}

// A reader over one record of a read batch at a time; it tells the file's format version to the
// entity reader.
class RecordReader : public Common::IReader
{
public:
    explicit RecordReader(std::int32_t version) : version(version) {}

    // Reads the record of size bytes at first from now on.
    void start(const char* record, std::size_t recordSize)
    {
        first = record;
        size = recordSize;
        position = 0;
    }
    std::uint64_t read(void* buffer, std::uint64_t count) override
    {
        if (position > size)
            throw ExceptionFile("read past the end of the buffer", "", "", 0);
        const std::uint64_t given = std::min<std::uint64_t>(count, size - position);
        if (given != 0)
            std::memcpy(buffer, first + position, given);
        position += given;
        return given;
    }
    bool eof() override { return position >= size; }
    void skip(std::int64_t count) override { position += static_cast<std::size_t>(count); }
    bool hasFormatVersion() const override { return true; }
    std::int32_t formatVersion() const override { return version; }
    std::optional<std::uint64_t> bytesLeft() override { return position < size ? size - position : 0; }

private:
    const char* first = nullptr;
    std::size_t size = 0;
    const std::int32_t version;
    std::size_t position = 0;
};

// Memory for a record from a reader that cannot tell how much it holds grows only as its bytes arrive.
constexpr std::uint64_t kRecordPiece = 1 << 20;

// The file up to the end of one module record and no further: a module that wants more than its
// record holds is stopped at the record's end, so the file's position never has to come back.
class ModuleRecordReader : public Common::IReader
{
public:
    ModuleRecordReader(Common::IReader& file, std::uint64_t size) : file(file), left(size) {}

    std::uint64_t read(void* buffer, std::uint64_t count) override
    {
        if (count > left) {
            passedEnd = true;
            count = left;
        }
        cutByRecord = false;
        const std::uint64_t got = count == 0 ? 0 : file.read(buffer, count);
        left -= got;
        return got;
    }
    bool eof() override { return left == 0 || file.eof(); }
    void skip(std::int64_t count) override
    {
        if (count < 0 || static_cast<std::uint64_t>(count) > left) {
            passedEnd = true;
            throw ExceptionFile("read past the end of the buffer", "", "", 0);
        }
        cutByRecord = false;
        file.skip(count);
        left -= static_cast<std::uint64_t>(count);
    }
    bool isLittleEndian() const override { return file.isLittleEndian(); }
    bool hasFormatVersion() const override { return file.hasFormatVersion(); }
    std::int32_t formatVersion() const override { return file.formatVersion(); }
    // Lengths are checked against the record, not the file: a refused one costs nothing. Without an
    // answer from the file, reads come in pieces and stop at the record's end.
    std::optional<std::uint64_t> bytesLeft() override
    {
        const std::optional<std::uint64_t> inFile = file.bytesLeft();
        if (!inFile)
            return std::nullopt;
        cutByRecord = left < *inFile;
        return std::min(left, *inFile);
    }

    // Whether a read or skip went past the record's end.
    bool hasPassedEnd() const { return passedEnd; }
    // For a failed read: whether the module asked for more than the record holds, also by a length
    // refused against an answer that the record's end made smaller than the file's.
    bool wantedMore() const { return passedEnd || cutByRecord; }

private:
    Common::IReader& file;
    std::uint64_t left;
    bool passedEnd = false;
    // The last answer of bytesLeft was the record's end and nothing was read since.
    bool cutByRecord = false;
};

// The entity section of a session file, read in blocks: the records are cut out of the block in
// memory instead of taking two reads of the file each. A record that goes past the block's end is
// finished straight from the file, and the next block starts after it.
class RecordBlocks
{
public:
    // bytesLeft is what the file holds from here, when it can tell: a short file takes no more.
    RecordBlocks(Common::IReader& file, std::size_t blockSize, std::optional<std::uint64_t> bytesLeft)
        : file(file),
          blockSize(bytesLeft ? static_cast<std::size_t>(std::max<std::uint64_t>(
                                    8, std::min<std::uint64_t>(blockSize, *bytesLeft)))
                              : blockSize),
          // Left uninitialized: only the bytes read into it are ever looked at.
          block(new char[this->blockSize])
    {
    }

    // Reads a record's byte count (little-endian as every integer of the file). False when the
    // file ends before its 8 bytes; another failure of the file raises as a serializer would.
    bool readSize(std::uint64_t& size)
    {
        if (end - position < 8 && !fill(8)) {
            if (file.eof())
                return false;
            throw ExceptionCore("unable to read an unsigned 64 bits integer", "", "", 0);
        }
        unsigned char bytes[8];
        std::memcpy(bytes, block.get() + position, sizeof bytes);
        size = Serializer::decodeUInt64(bytes, file.isLittleEndian());
        position += 8;
        return true;
    }

    // Appends count bytes to out. Memory is taken only for bytes that are there: with known, the
    // caller has checked that the file holds them; without, the part beyond the block grows piece
    // by piece as it arrives. False, out unchanged, when the file holds fewer.
    bool readBytes(std::vector<char>& out, std::uint64_t count, bool known)
    {
        const std::size_t start = out.size();
        const std::size_t fromBlock = static_cast<std::size_t>(std::min<std::uint64_t>(count, end - position));
        // Appended as they are: most records come whole from the block, and need no zeroed room.
        out.insert(out.end(), block.get() + position, block.get() + position + fromBlock);
        position += fromBlock;
        if (known && fromBlock < count)
            out.resize(start + count);
        for (std::uint64_t got = fromBlock; got < count;) {
            const std::uint64_t piece = known ? count - got : std::min<std::uint64_t>(count - got, kRecordPiece);
            if (!known)
                out.resize(start + got + piece);
            if (file.read(out.data() + start + got, piece) != piece) {
                out.resize(start);
                return false;
            }
            got += piece;
        }
        return true;
    }

private:
    // Moves what is left of the block to its front and reads on behind it; whether it then holds
    // wanted bytes.
    bool fill(std::size_t wanted)
    {
        const std::size_t kept = end - position;
        std::memmove(block.get(), block.get() + position, kept);
        position = 0;
        end = kept + static_cast<std::size_t>(file.read(block.get() + kept, blockSize - kept));
        return end >= wanted;
    }

    Common::IReader& file;
    const std::size_t blockSize;
    const std::unique_ptr<char[]> block;
    std::size_t position = 0;
    std::size_t end = 0;
};

} // namespace

std::string sessionFilePath(const std::string& fileName)
{
    static const char kExtension[] = ".hvo";
    constexpr std::size_t kLength = sizeof kExtension - 1;
    if (fileName.size() >= kLength && fileName.compare(fileName.size() - kLength, kLength, kExtension) == 0)
        return fileName;
    return fileName + kExtension;
}

void HalvoFile::WriteProduct::addRecord(Entity& entity, Serializer& serializer)
{
    const std::size_t start = bytes.size();
    try {
        // The byte count in front, written once the record's size is known.
        bytes.appendLittle(std::uint64_t{0});
        entity.saveTo(serializer, false);
    } catch (...) {
        bytes.truncate(start);
        throw;
    }
    // Little-endian as every integer of the file.
    std::uint64_t size = bytes.size() - start - 8;
    for (std::size_t index = 0; index < 8; ++index, size >>= 8)
        bytes.data()[start + index] = static_cast<char>(size & 0xFF);
    ++records;
}

void HalvoFile::WriteProduct::addRecords(const std::vector<Entity*>& entities)
{
    Serializer serializer(bytes);
    for (Entity* entity : entities)
        addRecord(*entity, serializer);
}

void HalvoFile::WriteJob::run()
{
    std::unique_ptr<WriteProduct> product(new WriteProduct(entities.size()));
    product->addRecords(entities);
    file.produce(product.get());
    product.release();
}

void HalvoFile::ReadJob::run()
{
    // The progress is told once per job: its lock is shared by every job of the read.
    int done = 0;
    Common::ScopeExit stepping([&] { quietly([&] { progress.step(done); }); });
    EntityTypeModules modules;
    // One reader and serializer serve every record of the job: a serializer costs an allocation.
    RecordReader record(formatVersion);
    Serializer serializer(record, mainSerializer.getRemapper());
    std::size_t start = 0;
    for (const std::size_t end : batch.ends) {
        record.start(batch.bytes.data() + start, end - start);
        if (!readEntity(serializer, &modules))
            Common::logInfo("unable to read an entity\n");
        // The main serializer's lock is taken only for the records that queued work.
        if (serializer.getDeferredCallbackCount() != 0)
            serializer.movePendingCallbacksTo(mainSerializer);
        ++done;
        start = end;
    }
}

HalvoFile::WriteConsumer::WriteConsumer(ProgressBase& progress, Common::Session* session, Common::IWriter& target,
                                        std::uint64_t blockSize)
    : Common::Consumer("Consumer thread"), progress(progress), session(session), writer(target, blockSize)
{
}

HalvoFile::WriteConsumer::~WriteConsumer() = default;

void HalvoFile::WriteConsumer::begin()
{
    Common::bindSession(session);
}

void HalvoFile::WriteConsumer::consume(Common::Producer::Product* product)
{
    const WriteProduct& records = *static_cast<WriteProduct*>(product);
    writer.write(records.getBytes().data(), records.getBytes().size());
    progress.step(records.getRecordCount());
}

HalvoFile::HalvoFile(const std::string& path) : Common::RegularFile(path, true) {}

HalvoFile::~HalvoFile()
{
    // The base closes the file; a temporary file of a save that did not finish goes first.
    try {
        close();
    } catch (const Exception& error) {
        logExceptionMessage(error);
    }
    if (replacement)
        replacement->discard();
}

std::FILE* HalvoFile::openStream(const std::string& path, int mode)
{
    if (mode == kModeRead || !replacement)
        return RegularFile::openStream(path, mode);
    int error = 0;
    temporaryStream = replacement->createTemporary(error);
    if (!temporaryStream)
        errno = error;
    return temporaryStream;
}

void HalvoFile::save()
{
    HalvoCore& core = *HalvoCore::get();
    // The entities are written as they are between calls: the running calls that change entities
    // leave first, new ones wait until the file is written.
    ChangeGate::Exclusive gate(core.getChangeGate(), ChangeGate::Work::kRead, "save");
    // A load, a reset or an undo waits until the whole session is written.
    Common::ReadLock entities(core.getEntityLock());
    Progress progress(1, "Saving project ...");
    replacement = std::make_unique<Common::FileReplacement>(getPath());
    try {
        open(replacement->getTemporaryPath(), kModeWrite);
        writeHeader();
        writeModules();
        writeEntities();
        Common::FileReplacement::sync(temporaryStream);
        temporaryStream = nullptr;
        if (close() != 0)
            throw ExceptionFile("unable to write (error=%d)", "", "", 0, errno);
        replacement->commit();
    } catch (...) {
        temporaryStream = nullptr;
        quietly([this] { close(); });
        replacement->discard();
        replacement.reset();
        throw;
    }
    replacement.reset();
    progress.finish();
}

void HalvoFile::writeHeader()
{
    Common::HalvoCommon* common = Common::HalvoCommon::get();
    const std::int64_t start = tell();
    Serializer direct(static_cast<Common::IWriter&>(*this));
    direct.writeUInt32(0);
    Serializer serializer(static_cast<Common::IWriter&>(*this));
    serializer.writeString(common->getProductName()).writeString(common->getProductVersion(0));
    Date::today().write(serializer);
    // The customer texts are left empty.
    serializer.writeString("").writeString("").writeBool(true).writeInt32(kCurrentFormatVersion);
    const std::uint64_t length = serializer.getBytesWritten();
    seek(start, SEEK_SET);
    direct.writeUInt32(static_cast<std::uint32_t>(length));
    seek(0, SEEK_END);
}

void HalvoFile::writeModules()
{
    const std::vector<Module*> modules = HalvoCore::get()->getLoadedModules();
    Serializer direct(static_cast<Common::IWriter&>(*this));
    direct.writeUInt32(static_cast<std::uint32_t>(modules.size()));
    for (Module* module : modules) {
        const std::int64_t start = tell();
        direct.writeUInt32(0);
        Serializer serializer(static_cast<Common::IWriter&>(*this));
        module->writeTo(serializer);
        const std::int64_t end = tell();
        const std::uint64_t size = static_cast<std::uint64_t>(end - start - 4);
        // The record's size has 32 bits: a larger record could not be read back.
        if (size > UINT32_MAX)
            throw ExceptionCore("unable to write an unsigned 32 bits integer", "", "", 0);
        seek(start, SEEK_SET);
        direct.writeUInt32(static_cast<std::uint32_t>(size));
        seek(end, SEEK_SET);
    }
}

void HalvoFile::writeEntities()
{
    HalvoCore& core = *HalvoCore::get();
    const std::vector<Entity*> entities = core.getDataBase().getAllEntities(false);
    Common::logInfo("%d entities to save\n", static_cast<int>(entities.size()));
    Serializer(static_cast<Common::IWriter&>(*this)).writeUInt32(static_cast<std::uint32_t>(entities.size()));
    Progress progress(cappedProgressSteps(entities.size()), "writing entities");
    if (entities.size() <= kMaxEntitiesWrittenDirectly) {
        // An empty session steps nothing, as no product reaches the consumer then.
        if (!entities.empty())
            writeEntitiesDirectly(entities, progress);
        progress.finish();
        return;
    }
    // A small session's block need not take (and clear) the whole 10 MiB: sized for its records, it
    // still passes them on in one write when they are of the usual size.
    const std::uint64_t blockSize = std::min<std::uint64_t>(
        kWriteBlockSize,
        std::max<std::uint64_t>(kSmallestWriteBlock, entities.size() * WriteProduct::kUsualRecordBytes));
    WriteConsumer consumer(progress, Common::SessionManager::currentSession(), *this, blockSize);
    consumer.start();
    setConsumer(&consumer);
    // The consumer ends before it is destroyed, also when a job failed: its products are written to
    // a file that is then thrown away.
    bool finished = false;
    Common::ScopeExit ending([&] {
        if (!finished)
            quietly([this] { finish(); });
        setConsumer(nullptr);
    });
    {
        Parallel group;
        group.setKeepFirstFailure(true);
        for (std::size_t first = 0; first < entities.size(); first += kEntitiesPerWriteJob) {
            const std::size_t last = std::min(entities.size(), first + kEntitiesPerWriteJob);
            group.submit(new WriteJob(*this, std::vector<Entity*>(entities.begin() + first, entities.begin() + last)));
        }
        group.wait();
    }
    finished = true;
    finish();
    consumer.flush();
    progress.finish();
}

void HalvoFile::writeEntitiesDirectly(const std::vector<Entity*>& entities, ProgressBase& progress)
{
    WriteProduct records(entities.size());
    records.addRecords(entities);
    // A writer without a block passes the records straight on, failing as the consumer's does.
    Common::BufferedWriter writer(*this, 0);
    writer.write(records.getBytes().data(), records.getBytes().size());
    progress.step(records.getRecordCount());
}

void HalvoFile::load()
{
    migrated = false;
    loadPass();
}

void HalvoFile::loadPass()
{
    HalvoCore& core = *HalvoCore::get();
    EntityWriteLock lock(core, "load");
    // A load places entities under their stored ids: the registry's AvailableUpdate is off meanwhile.
    DataBase::Provider& provider = core.getDataBase().getProvider();
    const bool availableUpdate = provider.takeAvailableUpdate();
    Common::ScopeExit registryMode([&] { provider.restoreAvailableUpdate(availableUpdate); });
    core.setLoading(true);
    Common::ScopeExit loading([&] { core.setLoading(false); });
    try {
        loadContent(core);
    } catch (const ExceptionOldHVOFile&) {
        Common::logTrace("deleting read buffer ...\n");
        Common::logTrace("reading migrated file ...\n");
        migrated = true;
        // Its own failure road resets the session; this pass only lets its locks and modes go.
        loadPass();
    } catch (const ExceptionCancelRead&) {
        Common::logInfo("Reading canceled\n");
        quietly([this] { close(); });
        Common::logTrace("deleting read buffer ...\n");
    } catch (...) {
        failLoad(core);
        throw;
    }
}

void HalvoFile::failLoad(HalvoCore& core) noexcept
{
    logCurrentException();
    quietly([&] { core.resetSession(true); });
    quietly([this] { close(); });
    quietly([this] { remapper.reset(); });
    quietly([] { Common::logTrace("deleting read buffer ...\n"); });
    core.setLoading(false);
    quietly([&] { core.notifyLoaded(); });
}

// The entities a load makes come from the worker pool's threads, whose heaps are not the first
// thread's: when most of the entities the reset freed lay in that heap (a session built on the
// host's thread), the memory would stay with the process, unused, beside the new entities. It is
// given back then. Entities made by an earlier load lie in the pool's heaps, which reuse it: no
// release, whose pages the load would have to fault in again.
namespace {
void releaseFreedMainHeap(const DataBase::DestroyedMemory& destroyed)
{
    const std::uint64_t entities = destroyed.entities.load(std::memory_order_relaxed);
    const std::uint64_t inMainHeap = destroyed.inMainHeap.load(std::memory_order_relaxed);
    if (inMainHeap >= kFewestEntitiesWorthReleasing && inMainHeap * 2 > entities)
        Common::os::releaseFreeHeapMemory();
}
} // namespace

void HalvoFile::loadContent(HalvoCore& core)
{
    version = 0;
    remapper = std::make_unique<EntityPtrRemapper>(false, false);
    open(kModeRead);
    Serializer serializer(static_cast<Common::IReader&>(*this), remapper.get());
    Common::logTrace("reading header ...\n");
    readHeader(serializer);
    core.resetSession(false);
    releaseFreedMainHeap(core.getDataBase().getLastDestroyed());
    Common::logTrace("reading modules ...\n");
    readModules(serializer);
    Common::logTrace("reading entities ...\n");
    Progress progress(2, "import halvo file");
    readEntities(serializer);
    if (remapper->dump() > 0)
        Common::logWarning("Some entities have not been assigned\n");
    Common::logTrace("after deserialize callback ...\n");
    serializer.runAfterDeserializeCallbacks();
    Common::logTrace("after read ...\n");
    for (Module* module : core.getModulesInDependencyOrder()) {
        Common::logTrace("- module %s after load\n", module->getName().c_str());
        module->afterLoad(version);
    }
    // The second step: the entities' reading counted the first when it ended.
    progress.step();
    Common::logTrace("after read finished\n");
    CoreEventManager::get()->emitOnSessionReset();
    progress.finish();
    Common::logTrace("close ...\n");
    close();
    Common::logTrace("deleting read buffer ...\n");
    remapper.reset();
    core.setLoading(false);
    core.notifyLoaded();
    core.setCurrentFile(getPath());
}

void HalvoFile::readHeader(Serializer& serializer)
{
    std::uint32_t headerLength = 0;
    std::string productName;
    std::string productVersion;
    Date date;
    std::string customerName;
    std::string customerCompany;
    bool littleEndian = false;
    std::int32_t fileVersion = 0;
    serializer.readUInt32(headerLength).readString(productName).readString(productVersion);
    date.read(serializer);
    serializer.readString(customerName).readString(customerCompany).readBool(littleEndian).readInt32(fileVersion);
    Common::logTrace("productName = %s\n", productName.c_str());
    Common::logTrace("productVersion = %s\n", productVersion.c_str());
    Common::logTrace("date = %s\n", formatDate(date).c_str());
    Common::logTrace("customerName = %s\n", customerName.c_str());
    Common::logTrace("customerCompany = %s\n", customerCompany.c_str());
    Common::logTrace("littleEndian = %s\n", littleEndian ? "true" : "false");
    Common::logTrace("formatVersion = %d\n", fileVersion);
    Common::logTrace("currentFormatVersion = %d\n", kCurrentFormatVersion);
    if (fileVersion > kCurrentFormatVersion)
        throw ExceptionCore("Incompatible Halvo file version", "", "", 0);
    if (fileVersion < kOldestReadableVersion) {
        // One upgrade per load: a tool that leaves an old file would otherwise be run for ever.
        if (migrated)
            throw ExceptionCore("Format upgrade failed", "", "", 0);
        close();
        migrate();
        throw ExceptionOldHVOFile();
    }
    if (fileVersion == kMisnumberedVersion && productVersion == kMisnumberingProductVersion)
        fileVersion = kMisnumberedVersion + 1;
    version = fileVersion;
}

void HalvoFile::migrate()
{
    const int answer = Common::askChoice("This Halvo file needs to be upgraded in a newer version. Overwrite existing "
                                         "file ?\nClick Cancel to abort the opening.",
                                         {"Yes", "Create New File", "Cancel"}, 0);
    if (answer == 2)
        throw ExceptionCancelRead();
    std::string target = getPath();
    if (answer == 1) {
        const std::string proposed = getDirectory() + "/" + getFileName(true) + "_upgraded.hvo";
        const std::string chosen = Common::askPath("Please, select a new file path", proposed, "Halvo files(*.hvo)");
        if (chosen == proposed)
            throw ExceptionCancelRead();
        target = chosen;
    }
    const std::string tool = HalvoCore::getProgramDirectory() + "/hvomigrationtool";
    const std::vector<std::string> arguments{Common::HalvoCommon::get()->getProductName(), getPath(), target};
    std::int32_t exitCode = 0;
    try {
        exitCode = Common::runProcess(tool, arguments, true, false, "");
    } catch (const Exception& error) {
        // A missing or broken tool is a failed upgrade; the log tells why.
        logExceptionMessage(error);
        exitCode = -1;
    }
    if (exitCode != 0)
        throw ExceptionCore("Format upgrade failed", "", "", 0);
    setPath(target);
}

void HalvoFile::readModules(Serializer& serializer)
{
    std::uint32_t moduleCount = 0;
    serializer.readUInt32(moduleCount);
    for (std::uint32_t index = 0; index < moduleCount; ++index) {
        std::uint32_t recordSize = 0;
        serializer.readUInt32(recordSize);
        const std::int64_t end = tell() + static_cast<std::int64_t>(recordSize);
        // A module that reads more than its record is stopped at the record's end and the record is
        // skipped: reading on into the next records and coming back would cost the rest of the file
        // for every record.
        ModuleRecordReader record(static_cast<Common::IReader&>(*this), recordSize);
        Serializer recordSerializer(record, serializer.getRemapper());
        bool wantedMore = false;
        try {
            if (!recordSerializer.readModule()) {
                Common::logWarning("unable to load a module\n");
                seek(end, SEEK_SET);
            }
            recordSerializer.movePendingCallbacksTo(serializer);
        } catch (const Exception&) {
            if (!record.wantedMore())
                throw;
            wantedMore = true;
        }
        if (wantedMore || record.hasPassedEnd() || tell() != end) {
            Common::logWarning("the module has changed on this version\n");
            seek(end, SEEK_SET);
        }
    }
}

void HalvoFile::readEntities(Serializer& serializer)
{
    std::uint32_t entityCount = 0;
    serializer.readUInt32(entityCount);
    Progress progress(cappedProgressSteps(entityCount), "reading entities");
    Parallel group;
    // A job that fails otherwise than by an unreadable record leaves the session incomplete.
    group.setKeepFirstFailure(true);
    Common::logInfo("%u entities to read\n", entityCount);
    // Sizes come from the file: memory is taken only for bytes that are there. left counts down the
    // bytes the file holds from the next record's size on; the system is not asked for every record.
    std::optional<std::uint64_t> left = bytesLeft();
    RecordBlocks blocks(static_cast<Common::IReader&>(*this), readBlockSize, left);
    std::uint64_t recordsRead = 0;
    bool ended = false;
    while (!ended && recordsRead < entityCount) {
        ReadBatch batch;
        batch.ends.reserve(
            static_cast<std::size_t>(std::min<std::uint64_t>(kRecordsPerReadJob, entityCount - recordsRead)));
        if (left)
            batch.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(kBytesPerReadJob, *left)));
        while (batch.ends.size() < kRecordsPerReadJob && batch.bytes.size() < kBytesPerReadJob &&
               recordsRead < entityCount) {
            std::uint64_t recordSize = 0;
            if (!blocks.readSize(recordSize)) {
                ended = true;
                break;
            }
            bool read = true;
            if (left) {
                read = *left >= 8 && recordSize <= *left - 8;
                if (read)
                    *left -= 8 + recordSize;
            }
            if (!read || !blocks.readBytes(batch.bytes, recordSize, left.has_value())) {
                Common::logWarning("Unable to read entity of size %llu\n", static_cast<unsigned long long>(recordSize));
                ended = true;
                break;
            }
            batch.ends.push_back(batch.bytes.size());
            ++recordsRead;
        }
        if (batch.ends.empty())
            break;
        group.submit(new ReadJob(progress, serializer, version, std::move(batch)));
    }
    if (recordsRead != entityCount)
        throw ExceptionCore("prematured end of file", "", "", 0);
    Common::logTrace("deserializing\n");
    group.wait();
    HalvoCore::get()->getDataBase().getProvider().rebuildFreeIds();
    progress.finish();
}

} // namespace Halvo::Core
