#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/io/MemoryBuffer.h"
#include "common/io/Stream.h"
#include "common/thread/Mutex.h"

namespace Halvo::Core {

class Entity;
class EntityPtrRemapper;
class EntityTypeModules;
class Module;
class Serializer;

// Work that must wait until every entity of a load is there: queued on a serializer under a stage
// number, run on the worker pool by runAfterDeserializeCallbacks, stage after stage in increasing
// order; the callbacks of one stage run in parallel and must not depend on each other. Deleted
// after its run, or uncalled when the read that queued it failed.
class DeferredCallback
{
public:
    DeferredCallback() = default;
    DeferredCallback(const DeferredCallback&) = delete;
    DeferredCallback& operator=(const DeferredCallback&) = delete;
    virtual ~DeferredCallback();
    virtual void run() = 0;

private:
    friend class Serializer;
    // The next callback of its stage's list.
    DeferredCallback* next = nullptr;
};

Entity* readEntity(Serializer& serializer, EntityTypeModules* modules);

// A stream over an inner reader or writer that adds the typed primitives of every persisted format:
// 32- and 64-bit integers, booleans and length-prefixed strings, little-endian whatever the host.
// Each primitive returns the serializer, so calls chain.
class Serializer : public Common::IReadWriter
{
public:
    // Told of an entity: of each entity that the entity being written references (the collector),
    // or of the entity that a reference read from a stream stands for (a waiting callback).
    class EntityPtrCallback
    {
    public:
        EntityPtrCallback() = default;
        EntityPtrCallback(const EntityPtrCallback&) = default;
        EntityPtrCallback& operator=(const EntityPtrCallback&) = default;
        virtual ~EntityPtrCallback();
        virtual void operator()(Entity* entity) = 0;
        // While the reference it stands for is unresolved; true unless a callback tells otherwise.
        virtual bool isPending() const;
    };

    // A reading serializer; the remapper registers the entities it reads.
    explicit Serializer(Common::IReader& reader, EntityPtrRemapper* remapper = nullptr);
    // A writing serializer.
    explicit Serializer(Common::IWriter& writer);
    // A writing serializer that appends to the buffer itself, without a call through the writer per
    // field; the bytes are those the buffer as a writer would get.
    explicit Serializer(Common::AppendBuffer& buffer);
    Serializer(const Serializer&) = delete;
    Serializer& operator=(const Serializer&) = delete;
    // Deletes the deferred callbacks still queued, uncalled: a load that failed before running them
    // leaves nothing behind.
    ~Serializer() override;

    // Raises ExceptionCore "no reader defined" without a reader.
    std::uint64_t read(void* buffer, std::uint64_t count) override;
    bool eof() override;
    void skip(std::int64_t count) override;
    bool isLittleEndian() const override;
    bool hasFormatVersion() const override;
    std::int32_t formatVersion() const override;
    // The reader's answer; nothing without a reader.
    std::optional<std::uint64_t> bytesLeft() override;
    // Raises ExceptionCore "no writer defined" without a writer.
    std::uint64_t write(const void* data, std::uint64_t count) override;

    Serializer& readInt32(std::int32_t& value);
    Serializer& readUInt32(std::uint32_t& value);
    Serializer& readUInt64(std::uint64_t& value);
    // Eight bytes of a stream in the given byte order, as readUInt64 takes them: for readers that cut
    // integers out of their own buffers.
    static std::uint64_t decodeUInt64(const unsigned char (&bytes)[8], bool streamLittleEndian);
    // Any nonzero byte reads as true.
    Serializer& readBool(bool& value);
    // A u32 byte count, then the bytes; a count of 0 gives the empty text. The target is changed
    // only once every byte arrived. A count beyond the bytes the reader has left raises "unable to
    // read the string" before anything is allocated; from a reader that cannot tell, memory grows
    // only as bytes arrive.
    Serializer& readString(std::string& value);
    // A u32 count of elements of at least minimumBytesEach bytes each, read from outside data:
    // raises ExceptionCore "unable to read %llu elements of %llu bytes" when the reader tells that
    // fewer bytes are left, before the caller allocates for them.
    Serializer& readCount(std::uint32_t& count, std::uint64_t minimumBytesEach);
    // Raises the same when the reader tells that fewer than count elements of bytesEach are left;
    // for counts that a format stores in other ways.
    void requireBytesLeft(std::uint64_t count, std::uint64_t bytesEach);

    Serializer& writeInt32(std::int32_t value) { return appendTarget ? append(value) : writeInt32ToWriter(value); }
    Serializer& writeUInt32(std::uint32_t value) { return appendTarget ? append(value) : writeUInt32ToWriter(value); }
    Serializer& writeUInt64(std::uint64_t value) { return appendTarget ? append(value) : writeUInt64ToWriter(value); }
    Serializer& writeBool(bool value)
    {
        return appendTarget ? append(static_cast<unsigned char>(value ? 1 : 0)) : writeBoolToWriter(value);
    }
    Serializer& writeString(const std::string& value)
    {
        // A longer text has no 32-bit length: the writer's road refuses it.
        if (!appendTarget || value.size() > UINT32_MAX)
            return writeStringToWriter(value);
        append(static_cast<std::uint32_t>(value.size()));
        appendTarget->append(value.data(), value.size());
        bytesWritten += value.size();
        return *this;
    }

    // Reads a module record: the name, then the data of the loaded module of that name, which it
    // returns. An unknown name is logged and gives null, and nothing more is read.
    Module* readModule();

    // Takes the callback, to be called with the entity that the stored id stands for once it is
    // read (the remapper's pending callbacks). Within readEntity the callbacks of the entity being
    // read are held back until its read succeeded, then handed over (an entity already there answers
    // at once unless the remapper defers resolution); a failed read deletes them uncalled. Without a
    // remapper the registry answers when it has the id, else the callback is deleted uncalled.
    void addWaitingCallback(std::uint32_t storedId, EntityPtrCallback* callback);
    // Takes the callback and queues it under its stage; within readEntity it joins the queue only
    // when the entity's read succeeded, else it is deleted uncalled. Guarded by the callback mutex.
    void addDeferredCallback(std::int32_t stage, DeferredCallback* callback);
    // The deferred callbacks queued, all stages.
    std::size_t getDeferredCallbackCount() const;

    // After every entity of a load was read: the remapper resolves its pending references, every
    // loaded module's afterDeserialize runs, then the deferred callbacks run on the worker pool,
    // stage after stage in increasing order (one job per callback, a stage waiting for the one
    // before), including callbacks queued meanwhile. The first failure of a callback is raised once
    // its stage has ended; the callbacks not run yet are then deleted uncalled.
    void runAfterDeserializeCallbacks();
    // Appends every stage list of this serializer to the target's list of the same stage (the
    // target's callbacks first), under the target's callback mutex, and empties this one.
    void movePendingCallbacksTo(Serializer& target);

    std::uint64_t getBytesRead() const { return bytesRead; }
    std::uint64_t getBytesWritten() const { return bytesWritten; }
    Common::IWriter* getWriter() const { return writer; }
    EntityPtrRemapper* getRemapper() const { return remapper; }

    // Set while an entity is written with its references; the entity types report each entity they
    // reference to it.
    EntityPtrCallback* collector = nullptr;

private:
    friend Entity* readEntity(Serializer& serializer, EntityTypeModules* modules);

    // An intrusive list of deferred callbacks.
    struct DeferredList
    {
        DeferredCallback* head = nullptr;
        DeferredCallback* tail = nullptr;
        std::size_t count = 0;

        void append(DeferredCallback* callback);
        void append(DeferredList& other);
        // Deletes every callback of the list, uncalled.
        void deleteAll();
    };
    // What the entity being read by readEntity added, held back until its read succeeded.
    struct HeldBack
    {
        std::vector<std::pair<std::uint32_t, std::unique_ptr<EntityPtrCallback>>> waiting;
        std::vector<std::pair<std::int32_t, std::unique_ptr<DeferredCallback>>> deferred;
    };
    struct HeldBackMark
    {
        std::size_t waiting;
        std::size_t deferred;
    };

    bool writerLittleEndian() const;
    template <typename Value>
    Serializer& append(Value value)
    {
        appendTarget->appendLittle(value);
        bytesWritten += sizeof(Value);
        return *this;
    }
    Serializer& writeInt32ToWriter(std::int32_t value);
    Serializer& writeUInt32ToWriter(std::uint32_t value);
    Serializer& writeUInt64ToWriter(std::uint64_t value);
    Serializer& writeBoolToWriter(bool value);
    Serializer& writeStringToWriter(const std::string& value);
    // readEntity's frame around one entity: what is held back from the mark on is handed over or
    // deleted uncalled.
    HeldBackMark beginEntityRead();
    void commitEntityRead(const HeldBackMark& mark);
    void discardEntityRead(const HeldBackMark& mark) noexcept;
    void handOverWaiting(std::uint32_t storedId, std::unique_ptr<EntityPtrCallback> callback);
    void queueDeferred(std::int32_t stage, DeferredCallback* callback);

    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
    Common::IReader* reader = nullptr;
    Common::IWriter* writer = nullptr;
    // Set when the writer is an append buffer, written to directly.
    Common::AppendBuffer* appendTarget = nullptr;
    EntityPtrRemapper* remapper = nullptr;
    // Guards deferredCallbacks.
    mutable Common::Mutex callbackMutex;
    std::map<std::int32_t, DeferredList> deferredCallbacks;
    // Nesting depth of readEntity on this serializer.
    int entityReads = 0;
    HeldBack heldBack;
};

} // namespace Halvo::Core
