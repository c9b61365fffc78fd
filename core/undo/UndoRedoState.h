#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/Allocator.h"
#include "common/io/File.h"
#include "common/io/MemoryBuffer.h"
#include "common/thread/Consumer.h"
#include "common/thread/Producer.h"
#include "core/parallel/Parallel.h"

namespace Halvo::Common {
class Session;
}

namespace Halvo::Core {

class ProgressBase;
class Serializer;
class UndoRedoStep;

// The session between two steps of the undo history. It keeps the ids of what the step before it
// created, modified and deleted, and the undo-state file in which the created and modified entities
// are stored as they were when that step ended (the first state of a history stores every public
// entity). The file has no header: entity records (a u32 type id, then the entity's own data) back
// to back, found through the offsets kept here in memory. The manager's mutex guards every state.
//
// The links are the chain's: a state never follows them on its own. Only dropRedo, dropUndo and the
// manager's clear delete the other members of a chain; they need UndoRedoStep's getFromState() and
// getToState().
class UndoRedoState
{
public:
    // An entity id and the offset of its record in the file.
    using RecordOffset = std::pair<std::uint32_t, std::uint64_t>;

    UndoRedoState() = default;
    UndoRedoState(const UndoRedoState&) = delete;
    UndoRedoState& operator=(const UndoRedoState&) = delete;
    // Deletes the state's file, when it has one; a failure to delete is ignored. Follows no link.
    virtual ~UndoRedoState();

    // The step that produced this state; null for the first state.
    UndoRedoStep* previousStep = nullptr;
    // The step that leaves this state; null at the end of the chain.
    UndoRedoStep* nextStep = nullptr;
    // What the previous step created (for the first state: every public entity, in id order),
    // modified and deleted.
    std::vector<std::uint32_t> createdIds;
    std::vector<std::uint32_t> modifiedIds;
    std::vector<std::uint32_t> deletedIds;

    // The undo-state file; empty while none was written (a stopped step's state has none).
    const std::string& getFilePath() const { return filePath; }
    // The offset of the id's record in the file, or nothing when the file holds no record of it.
    std::optional<std::uint64_t> findRecordOffset(std::uint32_t id) const;
    bool hasRecord(std::uint32_t id) const { return findRecordOffset(id).has_value(); }
    // The records of the file, in increasing id order.
    const std::vector<RecordOffset>& getRecordOffsets() const { return recordOffsets; }

    // Takes an existing file with the offsets of its records (the file becomes the state's and is
    // deleted with it). Of two offsets given for one id, the later one counts.
    void adoptFile(std::string path, std::vector<RecordOffset> offsets);

    // Reads the listed entities back from the file, into the given serializer's remapper (their
    // waiting and deferred callbacks join that serializer). intoExisting: each entity still
    // registered reads its record over its current content (an entity that is gone reads nothing);
    // otherwise each record makes a new entity under its stored id (the registry's AvailableUpdate
    // must be off). Ids without a record are skipped. The progress, when given, advances once per id
    // handled; otherwise the restore runs its own, with an empty name. A record that cannot be read is
    // logged at WARN and the next id follows; a file that cannot be opened raises. Nothing is read
    // when the state has no file or ids is empty.
    void restoreEntities(Serializer& serializer, const std::vector<std::uint32_t>& ids, bool intoExisting,
                         ProgressBase* progress) const;

    // Deletes, walking forwards, each following step and the state after it; nextStep becomes null.
    // With files, the states' files are not deleted but their paths appended there, for the caller
    // to remove.
    void dropRedo(std::vector<std::string>* files = nullptr);
    // Deletes, walking backwards, each preceding step and the state before it; previousStep becomes
    // null.
    void dropUndo();

private:
    friend void exportState(UndoRedoState& state);

    // Deletes the file, when there is one, and forgets it and its records.
    void discardFile() noexcept;

    std::string filePath;
    // Sorted by id, one entry per id.
    std::vector<RecordOffset> recordOffsets;
};

// Removes undo-state files on a thread of its own, one for the process, so that the step that drops
// a redo branch does not wait for the file system. The files of a batch are removed in order, the
// batches in the order they were handed over; a file that cannot be removed is left, as a state's own
// removal leaves it. Whoever removes the folder the files lie in waits for its batches first.
class StateFileRemover
{
public:
    // Counts the batches handed over; a batch is removed once the count of removed ones reaches its own.
    using Ticket = std::uint64_t;

    // Hands the files over and returns the batch's ticket. When the thread cannot be started (or is
    // gone, at process exit) the files are removed here and then, and the ticket is already reached.
    static Ticket removeLater(std::vector<std::string> paths) noexcept;
    // Returns once every batch up to the ticket has been removed.
    static void waitFor(Ticket ticket) noexcept;
    // Returns once every batch handed over so far has been removed.
    static void waitForAll() noexcept;
};

// The first state of a history: no previous step, every public entity of the calling thread's
// session in createdIds (in id order), exported. Raises as exportState does; nothing is left then.
std::unique_ptr<UndoRedoState> createFirstState();

// Writes the state's file: its modifiedIds, then its createdIds, each entity still registered stored
// as one record. The file is the session's temporary directory + "/undo/" + the next number of a
// process-wide count starting at 1 (the "undo" directory is made private to the user). Returns once
// the file is complete and closed. Raises when the directory or the file cannot be made, an entity
// cannot be serialized, a record cannot be written or the file does not close cleanly; the partial
// file is then deleted and the state keeps no file. Shows no progress; takes no entity lock.
void exportState(UndoRedoState& state);

// Writes one state's file. A small state is serialized on the calling thread into one buffer written
// at once; a larger one by serializing jobs on the worker pool that hand their records to one consumer
// thread, which writes them to the file and notes their offsets.
class StateExporter : public Common::Producer
{
public:
    // The records of one entity, pooled: a process-wide Allocator recycles them through per-thread
    // free lists, so repeated exports reuse the same blocks.
    class WriteProduct final : public Common::Producer::Product, public Common::Pooled<WriteProduct>
    {
    public:
        explicit WriteProduct(std::uint32_t id) : buffer(kGrowthIncrement), id(id) {}

        static constexpr std::uint64_t kGrowthIncrement = 256;

        Common::WriteBuffer buffer;
        const std::uint32_t id;
    };

    // Serializes up to kIdsPerJob entities of the exporter's session into products.
    class WriteJob : public Parallel::CallBack
    {
    public:
        WriteJob(StateExporter& exporter, std::vector<std::uint32_t> ids)
            : exporter(exporter), ids(std::move(ids))
        {
        }
        // Ids without entity are skipped. Raises when an entity cannot be serialized.
        void run() override;

    private:
        StateExporter& exporter;
        const std::vector<std::uint32_t> ids;
    };

    // The "Consumer thread": writes each product's bytes at the end of the file and notes the offset.
    class WriteConsumer : public Common::Consumer
    {
    public:
        WriteConsumer(Common::IWriter& file, std::vector<UndoRedoState::RecordOffset>& offsets,
                      Common::Session* session);
        ~WriteConsumer() override;

    protected:
        void consume(Common::Producer::Product* product) override;
        // Binds the consumer thread to the exporting session.
        void begin() override;

    private:
        Common::IWriter& file;
        std::vector<UndoRedoState::RecordOffset>& offsets;
        Common::Session* const session;
        std::uint64_t position = 0;
    };

    static constexpr std::size_t kIdsPerJob = 256;
    // Up to this many ids, starting the consumer thread and a pool job costs more than the records.
    static constexpr std::size_t kMaxIdsWrittenDirectly = kIdsPerJob;

    StateExporter(const UndoRedoState& state, std::string path);

    // Writes the file (made anew) at the path; see exportState. On failure the file is deleted and
    // offsets are left empty.
    void run();

    // The records written by run, in increasing id order.
    std::vector<UndoRedoState::RecordOffset> takeOffsets() { return std::move(offsets); }

private:
    void writeRecords(Common::RegularFile& file);
    // The same records in the same order (modifiedIds, then createdIds), on the calling thread.
    void writeRecordsDirectly(Common::RegularFile& file);

    const UndoRedoState& state;
    const std::string path;
    std::vector<UndoRedoState::RecordOffset> offsets;
};

// The format version that an undo-state file reports to the entity reader: the session files' current
// one, whose records it shares.
constexpr std::int32_t kUndoStateFormatVersion = 24020032;

// An undo-state file opened for reading: it reports the format version of its records.
class FileVersion : public Common::RegularFile
{
public:
    using Common::RegularFile::RegularFile;
    bool hasFormatVersion() const override { return true; }
    std::int32_t formatVersion() const override { return kUndoStateFormatVersion; }
};

} // namespace Halvo::Core
