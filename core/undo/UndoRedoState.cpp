#include "core/undo/UndoRedoState.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>

#include "common/Exception.h"
#include "common/Log.h"
#include "common/Session.h"
#include "common/io/FileSystem.h"
#include "common/os/Files.h"
#include "common/thread/Thread.h"
#include "core/entity/DataBase.h"
#include "core/entity/Entity.h"
#include "core/entity/EntityFactory.h"
#include "core/entity/Serializer.h"
#include "core/parallel/Progress.h"
#include "core/session/HalvoCore.h"
#include "core/undo/UndoRedoStep.h"

namespace Halvo::Core {

namespace {

// The number of the next undo-state file of the process: never reused while the process lives.
std::atomic<int> lastFileNumber{0};

int nextFileNumber()
{
    return lastFileNumber.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Sorted by id, the last offset given for an id kept.
void sortOffsets(std::vector<UndoRedoState::RecordOffset>& offsets)
{
    std::stable_sort(offsets.begin(), offsets.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    auto kept = offsets.begin();
    for (auto next = offsets.begin(); next != offsets.end(); ++next) {
        if (kept != offsets.begin() && std::prev(kept)->first == next->first)
            *std::prev(kept) = *next;
        else
            *kept++ = *next;
    }
    offsets.erase(kept, offsets.end());
}

// A state file written afresh. The undo folder is the library's own: whatever already sits at a
// state's path is stale or planted, so it is removed without being followed instead of failing the
// step; a directory there still fails the open.
class StateFile : public Common::RegularFile
{
protected:
    std::FILE* openStream(const std::string& path, int mode) override
    {
        if (mode != kModeWriteNew)
            return Common::RegularFile::openStream(path, mode);
        return Common::os::replacePrivateFileIn(Common::getDirectoryName(path), Common::getFileName(path));
    }
};

void deleteQuietly(const std::string& path) noexcept
{
    try {
        Common::deleteFile(path);
    } catch (...) {
        // Nothing more to do about a file that cannot be deleted.
    }
}

// The thread of StateFileRemover and its queue. Built on first use and, at process exit, ended once
// the queue is empty. While batches keep coming it looks at the queue at intervals instead of being
// woken for each: waking a thread costs the caller more than the removal it hands over. Only after
// a while without work does it sleep until woken.
class RemoverThread final : public Common::Thread
{
public:
    RemoverThread() : Common::Thread("Undo file remover") {}
    ~RemoverThread() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        queued.notify_one();
        try {
            join();
        } catch (...) {
            // At process exit: nothing more to do about a thread that cannot be joined.
        }
    }

    // False when the thread could not be started: the caller removes the files itself.
    bool hand(std::vector<std::string>& paths, StateFileRemover::Ticket& ticket)
    {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!started) {
                if (failedToStart || stopping)
                    return false;
                try {
                    started = start();
                } catch (...) {
                    started = false;
                }
                failedToStart = !started;
                if (!started)
                    return false;
            }
            batches.push_back(std::move(paths));
            ticket = ++handed;
            wake = asleep;
        }
        if (wake)
            queued.notify_one();
        return true;
    }

    void waitFor(StateFileRemover::Ticket ticket)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (removed >= ticket || !started)
            return;
        // Not left to the next look at the queue.
        queued.notify_one();
        removedAll.wait(lock, [&] { return removed >= ticket; });
    }

    StateFileRemover::Ticket lastHanded()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return handed;
    }

protected:
    void run() override
    {
        std::unique_lock<std::mutex> lock(mutex);
        int idleLooks = 0;
        for (;;) {
            if (batches.empty()) {
                if (stopping)
                    return;
                if (idleLooks < kIdleLooks) {
                    ++idleLooks;
                    queued.wait_for(lock, kLookInterval);
                } else {
                    asleep = true;
                    queued.wait(lock, [&] { return !batches.empty() || stopping; });
                    asleep = false;
                }
                continue;
            }
            idleLooks = 0;
            std::vector<std::vector<std::string>> taken;
            taken.swap(batches);
            lock.unlock();
            for (const std::vector<std::string>& batch : taken) {
                for (const std::string& path : batch)
                    deleteQuietly(path);
            }
            lock.lock();
            removed += taken.size();
            removedAll.notify_all();
        }
    }

private:
    static constexpr std::chrono::milliseconds kLookInterval{10};
    static constexpr int kIdleLooks = 20;

    std::mutex mutex;
    std::condition_variable queued;
    std::condition_variable removedAll;
    // Guarded by mutex.
    std::vector<std::vector<std::string>> batches;
    StateFileRemover::Ticket handed = 0;
    StateFileRemover::Ticket removed = 0;
    bool started = false;
    bool failedToStart = false;
    bool stopping = false;
    // Waiting without a time limit: a new batch wakes it.
    bool asleep = false;
};

// Set once the remover is destroyed at process exit: later batches are removed by their callers.
std::atomic<bool> removerGone{false};

struct RemoverHolder
{
    RemoverThread thread;
    ~RemoverHolder() { removerGone.store(true, std::memory_order_release); }
};

RemoverThread* remover()
{
    if (removerGone.load(std::memory_order_acquire))
        return nullptr;
    static RemoverHolder holder;
    return &holder.thread;
}

} // namespace

UndoRedoState::~UndoRedoState()
{
    discardFile();
}

void UndoRedoState::discardFile() noexcept
{
    if (!filePath.empty())
        deleteQuietly(filePath);
    filePath.clear();
    recordOffsets.clear();
}

std::optional<std::uint64_t> UndoRedoState::findRecordOffset(std::uint32_t id) const
{
    const auto found = std::lower_bound(recordOffsets.begin(), recordOffsets.end(), id,
                                        [](const RecordOffset& record, std::uint32_t key) { return record.first < key; });
    if (found == recordOffsets.end() || found->first != id)
        return std::nullopt;
    return found->second;
}

void UndoRedoState::adoptFile(std::string path, std::vector<RecordOffset> offsets)
{
    sortOffsets(offsets);
    if (path != filePath)
        discardFile();
    filePath = std::move(path);
    recordOffsets = std::move(offsets);
}

void UndoRedoState::restoreEntities(Serializer& serializer, const std::vector<std::uint32_t>& ids, bool intoExisting,
                                    ProgressBase* progress) const
{
    if (filePath.empty() || ids.empty())
        return;
    FileVersion file;
    // Anything but a regular file there (a FIFO would block the open for ever under the entity lock)
    // fails as a missing file does.
    file.open(filePath, Common::File::kModeReadRegular);
    // Offsets come from memory, but a file changed behind our back must not send a read astray.
    const std::optional<std::uint64_t> fileSize = file.bytesLeft();
    Serializer reader(file, serializer.getRemapper());
    std::unique_ptr<Progress> ownProgress;
    if (!progress) {
        ownProgress = std::make_unique<Progress>(cappedProgressSteps(ids.size()), "");
        progress = ownProgress.get();
    }

    std::uint32_t lastType = 0;
    for (const std::uint32_t id : ids) {
        const std::optional<std::uint64_t> offset = findRecordOffset(id);
        if (!offset)
            continue;
        std::uint32_t typeRead = 0;
        try {
            if (fileSize && *offset > *fileSize)
                throw ExceptionCore("the record of entity %u lies beyond the end of the file", "", "", 0, id);
            file.seek(static_cast<std::int64_t>(*offset), SEEK_SET);
            if (intoExisting) {
                if (Entity* entity = findEntityById(id)) {
                    lastType = entity->getType();
                    reader.readUInt32(typeRead);
                    // Another type's data would be taken for this entity's.
                    if (typeRead != lastType)
                        throw ExceptionCore("the record of entity %u is of type %u, the entity of type %u", "", "", 0,
                                            id, typeRead, lastType);
                    entity->read(reader);
                    // The registry keeps the entity under its id: a record of another id must not
                    // part the two.
                    if (entity->getId() != id) {
                        const std::uint32_t readId = entity->getId();
                        entity->setId(id);
                        throw ExceptionCore("the record of entity %u holds the id %u", "", "", 0, id, readId);
                    }
                }
            } else {
                Entity* entity = readEntity(reader);
                if (!entity) {
                    Common::logWarning("error while deserializing an entity at offset %lld (last entity type = %u) \n",
                                       static_cast<long long>(*offset), lastType);
                    continue;
                }
                lastType = entity->getType();
            }
            progress->step(1);
        } catch (const Exception& error) {
            Common::logWarning("error while deserializing an entity of type %u at offset %lld (last entity type = %u) \n",
                               typeRead, static_cast<long long>(*offset), lastType);
            logExceptionMessage(error);
        }
    }
    ownProgress.reset();
    reader.movePendingCallbacksTo(serializer);
    file.close();
}

void UndoRedoState::dropRedo(std::vector<std::string>* files)
{
    UndoRedoStep* step = std::exchange(nextStep, nullptr);
    while (step) {
        UndoRedoState* after = step->getToState();
        delete step;
        if (!after)
            break;
        step = after->nextStep;
        if (files && !after->filePath.empty()) {
            try {
                files->push_back(after->filePath);
                after->filePath.clear();
            } catch (...) {
                // The state's own destructor removes the file then.
            }
        }
        delete after;
    }
}

void UndoRedoState::dropUndo()
{
    UndoRedoStep* step = std::exchange(previousStep, nullptr);
    while (step) {
        UndoRedoState* before = step->getFromState();
        delete step;
        if (!before)
            break;
        step = before->previousStep;
        delete before;
    }
}

StateFileRemover::Ticket StateFileRemover::removeLater(std::vector<std::string> paths) noexcept
{
    if (paths.empty())
        return 0;
    Ticket ticket = 0;
    RemoverThread* thread = remover();
    try {
        if (thread && thread->hand(paths, ticket))
            return ticket;
    } catch (...) {
        // Out of memory for the queue: the files are removed here, as below.
    }
    for (const std::string& path : paths)
        deleteQuietly(path);
    return 0;
}

void StateFileRemover::waitFor(Ticket ticket) noexcept
{
    if (ticket == 0)
        return;
    if (RemoverThread* thread = remover())
        thread->waitFor(ticket);
}

void StateFileRemover::waitForAll() noexcept
{
    if (RemoverThread* thread = remover())
        thread->waitFor(thread->lastHanded());
}

std::unique_ptr<UndoRedoState> createFirstState()
{
    auto state = std::make_unique<UndoRedoState>();
    const std::vector<Entity*> entities = HalvoCore::get()->getDataBase().getAllEntities(false);
    state->createdIds.reserve(entities.size());
    for (const Entity* entity : entities)
        state->createdIds.push_back(entity->getId());
    exportState(*state);
    return state;
}

void exportState(UndoRedoState& state)
{
    const int number = nextFileNumber();
    state.discardFile();
    const std::string path = HalvoCore::get()->makeTempDirectory() + "/undo/" + std::to_string(number);
    StateExporter exporter(state, path);
    exporter.run();
    state.filePath = path;
    state.recordOffsets = exporter.takeOffsets();
}

void StateExporter::WriteJob::run()
{
    for (const std::uint32_t id : ids) {
        Entity* entity = findEntityById(id);
        if (!entity)
            continue;
        std::unique_ptr<WriteProduct> product(new WriteProduct(id));
        Serializer serializer(product->buffer);
        entity->saveTo(serializer, false);
        exporter.produce(product.get());
        product.release();
    }
}

StateExporter::WriteConsumer::WriteConsumer(Common::IWriter& file, std::vector<UndoRedoState::RecordOffset>& offsets,
                                            Common::Session* session)
    : Common::Consumer("Consumer thread"), file(file), offsets(offsets), session(session)
{
}

StateExporter::WriteConsumer::~WriteConsumer() = default;

void StateExporter::WriteConsumer::begin()
{
    Common::bindSession(session);
}

void StateExporter::WriteConsumer::consume(Common::Producer::Product* product)
{
    const WriteProduct& record = *static_cast<WriteProduct*>(product);
    const std::uint64_t size = record.buffer.size();
    if (record.buffer.writeTo(file) != size)
        throw ExceptionFile("unable to write (error=%d)", "", "", 0, EIO);
    offsets.emplace_back(record.id, position);
    position += size;
}

StateExporter::StateExporter(const UndoRedoState& state, std::string path) : state(state), path(std::move(path)) {}

void StateExporter::run()
{
    offsets.clear();
    Common::createDirectories(Common::getDirectoryName(path), true);
    StateFile file;
    file.open(path, Common::File::kModeWriteNew);
    try {
        writeRecords(file);
        if (file.flush() != 0)
            throw ExceptionFile("unable to write (error=%d)", "", "", 0, errno);
        if (file.close() != 0)
            throw ExceptionFile("unable to close (error=%d)", "", "", 0, errno);
    } catch (...) {
        file.close();
        deleteQuietly(path);
        offsets.clear();
        throw;
    }
    sortOffsets(offsets);
}

void StateExporter::writeRecordsDirectly(Common::RegularFile& file)
{
    Common::WriteBuffer records(WriteProduct::kGrowthIncrement);
    for (const std::vector<std::uint32_t>* ids : {&state.modifiedIds, &state.createdIds}) {
        for (const std::uint32_t id : *ids) {
            Entity* entity = findEntityById(id);
            if (!entity)
                continue;
            const std::uint64_t offset = records.size();
            Serializer serializer(records);
            entity->saveTo(serializer, false);
            offsets.emplace_back(id, offset);
        }
    }
    if (records.size() != 0 && records.writeTo(file) != records.size())
        throw ExceptionFile("unable to write (error=%d)", "", "", 0, EIO);
}

void StateExporter::writeRecords(Common::RegularFile& file)
{
    if (state.modifiedIds.size() + state.createdIds.size() <= kMaxIdsWrittenDirectly) {
        writeRecordsDirectly(file);
        return;
    }
    WriteConsumer consumer(file, offsets, Common::SessionManager::currentSession());
    consumer.start();
    setConsumer(&consumer);
    std::exception_ptr failure;
    try {
        Parallel group;
        group.setAutoDeleteJobs(true);
        group.setKeepFirstFailure(true);
        for (const std::vector<std::uint32_t>* ids : {&state.modifiedIds, &state.createdIds}) {
            for (std::size_t first = 0; first < ids->size(); first += kIdsPerJob) {
                const std::size_t last = std::min(ids->size(), first + kIdsPerJob);
                group.submit(new WriteJob(*this, std::vector<std::uint32_t>(ids->begin() + first, ids->begin() + last)));
            }
        }
        group.wait();
    } catch (...) {
        failure = std::current_exception();
    }
    // Every job has ended here; the consumer ends too before the file can be closed, also after a
    // failure.
    try {
        finish();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    setConsumer(nullptr);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace Halvo::Core
