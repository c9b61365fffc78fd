#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Allocator.h"
#include "common/io/BufferedWriter.h"
#include "common/io/File.h"
#include "common/io/MemoryBuffer.h"
#include "common/thread/Consumer.h"
#include "common/thread/Producer.h"
#include "core/parallel/Parallel.h"

namespace Halvo::Common {
class FileReplacement;
class Session;
} // namespace Halvo::Common

namespace Halvo::Core {

class Entity;
class EntityPtrRemapper;
class HalvoCore;
class ProgressBase;
class Serializer;

// The path under which a session is saved for a name given by the user: the name with ".hvo"
// appended, unless it is longer than three bytes and ends with ".hvo" exactly (case counts).
std::string sessionFilePath(const std::string& fileName);

// The reader and writer of ".hvo" session files: a header, the loaded modules' records and the public
// entities' records (a u64 byte count, the type id, the entity's own data).
//
// A save writes a temporary file beside the target and renames it over the target once everything
// was written and put on the disk: a failed save leaves the old file as it was. It holds the core's
// change gate exclusively, then its entity read lock, throughout: the calls of other threads that
// change entities end before it reads any, new ones wait until the file is written, and a load, a
// reset or an undo waits for it. So the file holds every entity as a call left it. The entities are
// serialized by jobs on the worker pool and written by one consumer thread; those of a small session
// on the saving thread.
//
// A load holds the entity write lock (behind the change gate) and replaces the session's content with
// the file's. A file older than 19000000 is upgraded once by the program "hvomigrationtool" beside
// ours and read again.
// Any failure resets the session (with notification) and raises again.
//
// The jobs of a save or a load take no entity lock: with writers going first, a job waiting for a
// read lock behind a waiting writer would never run.
class HalvoFile : public Common::RegularFile, public Common::Producer
{
public:
    static constexpr std::int32_t kCurrentFormatVersion = 24020032;
    // Older files go through the migration tool.
    static constexpr std::int32_t kOldestReadableVersion = 19000000;
    // Files of this version written by product version "2020.2.2.18" hold the next version's data.
    static constexpr std::int32_t kMisnumberedVersion = 20020037;
    static constexpr std::size_t kEntitiesPerWriteJob = 256;
    // Up to this many entities a save serializes on its own thread: a consumer thread started and
    // joined would cost more than the records.
    static constexpr std::size_t kMaxEntitiesWrittenDirectly = 1024;
    // A read job takes records up to this count or this many bytes, whichever comes first.
    static constexpr std::size_t kRecordsPerReadJob = 1024;
    static constexpr std::size_t kBytesPerReadJob = 256 * 1024;
    // The entity records are read from the file in blocks of this size and cut out in memory.
    static constexpr std::size_t kReadBlockSize = 4 * 1024 * 1024;
    static constexpr std::uint64_t kWriteBlockSize = 10485760;

    // The records of the entities of one write job, framed as in the file (a u64 byte count, then the
    // record), on their way to the consumer thread: one hand-over per job instead of one per entity.
    // Pooled: products are recycled instead of being allocated one by one.
    class WriteProduct final : public Common::Producer::Product, public Common::Pooled<WriteProduct>
    {
    public:
        // The bytes of an entity's record of the usual size, framing included, for sizing buffers.
        static constexpr std::size_t kUsualRecordBytes = 64;

        // Room for the records of entityCount entities of a usual size, so that most jobs allocate once.
        explicit WriteProduct(std::size_t entityCount) : bytes(entityCount * kUsualRecordBytes) {}

        // Appends the entities' framed records, through one serializer; a failed write raises and
        // leaves the records before it.
        void addRecords(const std::vector<Entity*>& entities);
        Common::AppendBuffer& getBytes() { return bytes; }
        const Common::AppendBuffer& getBytes() const { return bytes; }
        std::int32_t getRecordCount() const { return records; }

    private:
        // Appends the entity's framed record through the serializer, which writes to bytes; a
        // failed write leaves the product as it was.
        void addRecord(Entity& entity, Serializer& serializer);

        Common::AppendBuffer bytes;
        std::int32_t records = 0;
    };

    // Serializes up to 256 entities into one product.
    class WriteJob : public Parallel::CallBack
    {
    public:
        WriteJob(HalvoFile& file, std::vector<Entity*> entities) : file(file), entities(std::move(entities)) {}
        void run() override;

    private:
        HalvoFile& file;
        std::vector<Entity*> entities;
    };

    // The records of one read batch: their bytes one after the other, and where each one ends.
    struct ReadBatch
    {
        std::vector<char> bytes;
        std::vector<std::size_t> ends;
    };

    // Reads the entities of one batch of records.
    class ReadJob : public Parallel::CallBack
    {
    public:
        ReadJob(ProgressBase& progress, Serializer& mainSerializer, std::int32_t formatVersion, ReadBatch batch)
            : progress(progress), mainSerializer(mainSerializer), formatVersion(formatVersion), batch(std::move(batch))
        {
        }
        void run() override;

    private:
        ProgressBase& progress;
        Serializer& mainSerializer;
        const std::int32_t formatVersion;
        ReadBatch batch;
    };

    // The "Consumer thread": writes the records of each product through a buffered writer of
    // blockSize bytes (at most 10 MiB).
    class WriteConsumer : public Common::Consumer
    {
    public:
        WriteConsumer(ProgressBase& progress, Common::Session* session, Common::IWriter& target,
                      std::uint64_t blockSize = kWriteBlockSize);
        ~WriteConsumer() override;

        // Passes the pending bytes on; raises when they cannot be written.
        void flush() { writer.flush(); }

    protected:
        void consume(Common::Producer::Product* product) override;
        // Binds the thread to the saving session.
        void begin() override;

    private:
        ProgressBase& progress;
        Common::Session* const session;
        Common::BufferedWriter writer;
    };

    // A closed file on the path, format version 0.
    explicit HalvoFile(const std::string& path);
    ~HalvoFile() override;

    bool hasFormatVersion() const override { return true; }
    // The version from the header (after the correction of misnumbered files); 0 before it was read.
    std::int32_t formatVersion() const override { return version; }

    // Writes the calling thread's session to the path (the file that a link there points to). Any
    // failure raises and leaves the file that was there before unchanged.
    void save();
    // Replaces the session's content with the file's and makes the path (after an upgrade to another
    // file, that file) the current file. A failure resets the session and raises again; an upgrade
    // cancelled by the user changes nothing and raises nothing.
    void load();

    // The block in which the entity records are read (at least 8 bytes); tests make it small to put
    // records across its ends.
    void setReadBlockSize(std::size_t size) { readBlockSize = std::max<std::size_t>(size, 8); }

    // The steps of load and save.
    void readHeader(Serializer& serializer);
    void readEntities(Serializer& serializer);
    void migrate();
    void writeHeader();
    void writeModules();
    void writeEntities();
    // The records of a small session, serialized and written on the calling thread.
    void writeEntitiesDirectly(const std::vector<Entity*>& entities, ProgressBase& progress);

protected:
    // In write mode the stream of the temporary file that replaces the target.
    std::FILE* openStream(const std::string& path, int mode) override;

private:
    // One reading of the file under the entity write lock, the registry mode and the loading flag;
    // after an upgrade it runs once more for the upgraded file.
    void loadPass();
    // Steps 2 to 11 of a load, under the lock, the registry mode and the loading flag.
    void loadContent(HalvoCore& core);
    // What a failed load leaves: an empty session, the file closed, the flag cleared.
    void failLoad(HalvoCore& core) noexcept;
    void readModules(Serializer& serializer);

    std::int32_t version = 0;
    std::size_t readBlockSize = kReadBlockSize;
    // A migrated file is not upgraded a second time.
    bool migrated = false;
    std::unique_ptr<EntityPtrRemapper> remapper;
    // During a save: the temporary file and its stream.
    std::unique_ptr<Common::FileReplacement> replacement;
    std::FILE* temporaryStream = nullptr;
};

} // namespace Halvo::Core
