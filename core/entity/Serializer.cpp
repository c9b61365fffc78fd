/*
 * Converts integers, bools, strings and modules between memory and a byte stream, and keeps the
 * callbacks that finish the loading of entities. Values pass through read or write, which count
 * the bytes, and are put in the byte order that the reader or writer reports. While an entity read
 * is open, callbacks registered by it are held back; a commit passes them on and a discard deletes
 * them uncalled. After the entities are read, runAfterDeserializeCallbacks resolves the waiting
 * pointers, informs the modules and then runs the deferred callbacks by stage as parallel jobs.
 * The queue of deferred callbacks is guarded by callbackMutex, while the held-back lists and byte
 * counters have no lock.
 */
#include "core/entity/Serializer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/Exception.h"
#include "common/Log.h"
#include "common/Text.h"
#include "core/entity/DataBase.h"
#include "core/entity/EntityPtrRemapper.h"
#include "core/parallel/Parallel.h"
#include "core/session/HalvoCore.h"

namespace Halvo::Core {

namespace {

// A string's bytes are read in pieces of at most this size, so that a length read from damaged
// data costs memory only for the bytes that really follow it.
constexpr std::uint64_t kStringPiece = 64 * 1024;

// The bytes are reversed just when stream and host disagree: 01 00 00 00 from a little-endian
// stream is 1 as it stands on a little-endian host, and is turned into 00 00 00 01 on a big-endian
// one, again 1. Copying with memcpy keeps clear of alignment and aliasing rules.
template <typename Value>
Value fromStreamOrder(const unsigned char (&bytes)[sizeof(Value)], bool streamLittleEndian)
{
    unsigned char ordered[sizeof(Value)];
    std::memcpy(ordered, bytes, sizeof(Value));
    if (streamLittleEndian != Common::isHostLittleEndian())
        std::reverse(ordered, ordered + sizeof(Value));
    Value value;
    std::memcpy(&value, ordered, sizeof(Value));
    return value;
}

// The inverse of fromStreamOrder, under the same condition, so a value written and read with one
// stream order comes back unchanged on either kind of host.
template <typename Value>
void toStreamOrder(Value value, unsigned char (&bytes)[sizeof(Value)], bool streamLittleEndian)
{
    std::memcpy(bytes, &value, sizeof(Value));
    if (streamLittleEndian != Common::isHostLittleEndian())
        std::reverse(bytes, bytes + sizeof(Value));
}

} // namespace

Serializer::EntityPtrCallback::~EntityPtrCallback() = default;

bool Serializer::EntityPtrCallback::isPending() const
{
    return true;
}

DeferredCallback::~DeferredCallback() = default;

// Adds at the end, so callbacks keep the order in which they were queued. The links are inside the
// callbacks, so one callback can be in one list at a time.
void Serializer::DeferredList::append(DeferredCallback* callback)
{
    callback->next = nullptr;
    if (tail)
        tail->next = callback;
    else
        head = callback;
    tail = callback;
    ++count;
}

// Splices the other list behind this one without allocating. The other list is emptied afterwards,
// so that no callback has two owners; it must not be this same list.
void Serializer::DeferredList::append(DeferredList& other)
{
    if (!other.head)
        return;
    if (tail)
        tail->next = other.head;
    else
        head = other.head;
    tail = other.tail;
    count += other.count;
    other = DeferredList();
}

// The list is emptied before the first delete, and each next pointer is fetched before its
// callback is gone.
void Serializer::DeferredList::deleteAll()
{
    DeferredCallback* callback = head;
    *this = DeferredList();
    while (callback) {
        DeferredCallback* const next = callback->next;
        delete callback;
        callback = next;
    }
}

Serializer::Serializer(Common::IReader& reader, EntityPtrRemapper* remapper)
    : reader(&reader), remapper(remapper)
{
}

Serializer::Serializer(Common::IWriter& writer) : writer(&writer) {}

// Both pointers name the same buffer: writer passes the check in write and supplies the byte
// order, while appendTarget lets write append to the buffer directly.
Serializer::Serializer(Common::AppendBuffer& buffer) : writer(&buffer), appendTarget(&buffer) {}

// Callbacks that were neither run nor moved to another serializer are deleted uncalled. No lock is
// taken, so other threads must be done with the serializer.
Serializer::~Serializer()
{
    for (auto& stage : deferredCallbacks)
        stage.second.deleteAll();
}

std::uint64_t Serializer::read(void* buffer, std::uint64_t count)
{
    if (!reader)
        throw ExceptionCore("no reader defined", "", "", 0);
    // Counts the bytes asked for, even when the reader delivers fewer. Callers detect a short read
    // by comparing the result with their count.
    bytesRead += count;
    return reader->read(buffer, count);
}

bool Serializer::eof()
{
    if (!reader)
        throw ExceptionCore("no reader defined", "", "", 0);
    return reader->eof();
}

void Serializer::skip(std::int64_t count)
{
    if (!reader)
        throw ExceptionCore("no reader defined", "", "", 0);
    reader->skip(count);
}

// Returns the serializer's own field; the integer methods take the order from the reader or writer
// instead.
bool Serializer::isLittleEndian() const
{
    return littleEndian;
}

bool Serializer::hasFormatVersion() const
{
    return reader && reader->hasFormatVersion();
}

// Gives 0 when there is no reader, as on a serializer that writes.
std::int32_t Serializer::formatVersion() const
{
    return reader ? reader->formatVersion() : 0;
}

// An empty result means that the number is unknown, not that nothing is left; readString and
// requireBytesLeft then go without their check.
std::optional<std::uint64_t> Serializer::bytesLeft()
{
    return reader ? reader->bytesLeft() : std::nullopt;
}

bool Serializer::writerLittleEndian() const
{
    // Without a writer the write that follows raises.
    return writer ? writer->isLittleEndian() : true;
}

std::uint64_t Serializer::write(const void* data, std::uint64_t count)
{
    if (!writer)
        throw ExceptionCore("no writer defined", "", "", 0);
    bytesWritten += count;
    // An empty block never reaches the writer, and the 0 returned equals the count, so callers
    // take it as success.
    if (count == 0)
        return 0;
    if (appendTarget) {
        appendTarget->append(data, count);
        return count;
    }
    return writer->write(data, count);
}

// The value is assigned after all four bytes have arrived, so a failed read leaves the caller's
// variable as it was.
Serializer& Serializer::readInt32(std::int32_t& value)
{
    unsigned char bytes[4];
    if (read(bytes, 4) != 4)
        throw ExceptionCore("unable to read a 32 bits integer", "", "", 0);
    value = fromStreamOrder<std::int32_t>(bytes, reader->isLittleEndian());
    return *this;
}

Serializer& Serializer::readUInt32(std::uint32_t& value)
{
    unsigned char bytes[4];
    if (read(bytes, 4) != 4)
        throw ExceptionCore("unable to read an unsigned 32 bits integer", "", "", 0);
    value = fromStreamOrder<std::uint32_t>(bytes, reader->isLittleEndian());
    return *this;
}

// Converts eight bytes already in memory; it needs no reader and leaves the byte counters alone.
std::uint64_t Serializer::decodeUInt64(const unsigned char (&bytes)[8], bool streamLittleEndian)
{
    return fromStreamOrder<std::uint64_t>(bytes, streamLittleEndian);
}

Serializer& Serializer::readUInt64(std::uint64_t& value)
{
    unsigned char bytes[8];
    if (read(bytes, 8) != 8)
        throw ExceptionCore("unable to read an unsigned 64 bits integer", "", "", 0);
    value = fromStreamOrder<std::uint64_t>(bytes, reader->isLittleEndian());
    return *this;
}

Serializer& Serializer::readBool(bool& value)
{
    unsigned char byte = 0;
    if (read(&byte, 1) != 1)
        throw ExceptionCore("unable to read the bool", "", "", 0);
    // Any nonzero byte counts as true, although writeBoolToWriter stores 1.
    value = byte != 0;
    return *this;
}

// Reads a 32-bit length, then that many bytes. The text is collected in a local string and swapped
// in at the end, so a failure leaves the caller's value unchanged.
Serializer& Serializer::readString(std::string& value)
{
    std::uint32_t length = 0;
    readUInt32(length);
    const std::optional<std::uint64_t> available = bytesLeft();
    if (available && length > *available) {
        // Counted as a read that came short, as when the bytes run out on the way.
        bytesRead += length;
        throw ExceptionCore("unable to read the string", "", "", 0);
    }
    std::string text;
    std::uint64_t left = length;
    // A length checked against the bytes left is read in one piece.
    const std::uint64_t pieceSize = available ? std::max<std::uint64_t>(length, 1) : kStringPiece;
    // With an unknown number of bytes left, a length of 150000 is read as 65536, 65536 and 18928
    // bytes. A length of 0 skips the loop and gives an empty string.
    while (left > 0) {
        const std::uint64_t piece = std::min(left, pieceSize);
        const std::size_t start = text.size();
        text.resize(start + piece);
        if (read(&text[start], piece) != piece)
            throw ExceptionCore("unable to read the string", "", "", 0);
        left -= piece;
    }
    value.swap(text);
    return *this;
}

// Checks a stored element count before the caller sizes anything by it; count stays unchanged when
// the check raises.
Serializer& Serializer::readCount(std::uint32_t& count, std::uint64_t minimumBytesEach)
{
    std::uint32_t read = 0;
    readUInt32(read);
    requireBytesLeft(read, minimumBytesEach);
    count = read;
    return *this;
}

// Divides instead of multiplying: with 10 bytes left and 4 bytes each, 10 / 4 gives 2, so 2
// elements pass and 3 raise. An unknown remainder or an element size of 0 passes unchecked.
void Serializer::requireBytesLeft(std::uint64_t count, std::uint64_t bytesEach)
{
    const std::optional<std::uint64_t> available = bytesLeft();
    if (!available || bytesEach == 0)
        return;
    // count * bytesEach > available, without overflow.
    if (count > *available / bytesEach)
        throw ExceptionCore("unable to read %llu elements of %llu bytes", "", "", 0,
                            static_cast<unsigned long long>(count), static_cast<unsigned long long>(bytesEach));
}

Serializer& Serializer::writeInt32ToWriter(std::int32_t value)
{
    unsigned char bytes[4];
    toStreamOrder(value, bytes, writerLittleEndian());
    if (write(bytes, 4) != 4)
        throw ExceptionCore("unable to write a 32 bits integer", "", "", 0);
    return *this;
}

Serializer& Serializer::writeUInt32ToWriter(std::uint32_t value)
{
    unsigned char bytes[4];
    toStreamOrder(value, bytes, writerLittleEndian());
    if (write(bytes, 4) != 4)
        throw ExceptionCore("unable to write an unsigned 32 bits integer", "", "", 0);
    return *this;
}

Serializer& Serializer::writeUInt64ToWriter(std::uint64_t value)
{
    unsigned char bytes[8];
    toStreamOrder(value, bytes, writerLittleEndian());
    if (write(bytes, 8) != 8)
        throw ExceptionCore("unable to write an unsigned 64 bits integer", "", "", 0);
    return *this;
}

Serializer& Serializer::writeBoolToWriter(bool value)
{
    const unsigned char byte = value ? 1 : 0;
    if (write(&byte, 1) != 1)
        throw ExceptionCore("unable to write the bool", "", "", 0);
    return *this;
}

// Writes the length and then the bytes without a terminator, as readString expects; an empty
// string is just the four bytes of its length.
Serializer& Serializer::writeStringToWriter(const std::string& value)
{
    // A longer text has no 32-bit length: refused rather than written with a wrapped one.
    if (value.size() > UINT32_MAX)
        throw ExceptionCore("unable to write the string", "", "", 0);
    writeUInt32ToWriter(static_cast<std::uint32_t>(value.size()));
    if (write(value.data(), value.size()) != value.size())
        throw ExceptionCore("unable to write the string", "", "", 0);
    return *this;
}

// Returns null for an unknown module with the stream just behind the name. The module's data is
// not skipped, so the caller cannot simply read the next item from there.
Module* Serializer::readModule()
{
    std::string name;
    readString(name);
    Module* const module = HalvoCore::get()->findModule(name);
    if (!module) {
        Common::logMessage(Common::kLevelLog, "unable to find module %s\n", name.c_str());
        return nullptr;
    }
    module->readData(*this);
    return module;
}

// ---------------------------------------------------------------------------------------------------
// Waiting and deferred callbacks

namespace {

// The job of one deferred callback: runs it, then deletes it (also when it fails).
class DeferredJob : public Parallel::CallBack
{
public:
    explicit DeferredJob(DeferredCallback* callback) : callback(callback) {}
    void run() override
    {
        callback->run();
        // Deletes the callback on the thread that ran it, without waiting for the job's own
        // deletion. The job can therefore run once.
        callback.reset();
    }

private:
    std::unique_ptr<DeferredCallback> callback;
};

} // namespace

// Takes ownership at once, so the callback is deleted even if storing it fails. During an entity
// read it is held back, since the read may still be discarded.
void Serializer::addWaitingCallback(std::uint32_t storedId, EntityPtrCallback* callback)
{
    std::unique_ptr<EntityPtrCallback> owned(callback);
    if (entityReads > 0) {
        heldBack.waiting.emplace_back(storedId, std::move(owned));
        return;
    }
    handOverWaiting(storedId, std::move(owned));
}

// With a remapper the callback waits for resolveAll. Without one the stored id is looked up now:
// id 0 or an unknown id drops the callback uncalled, and an Exception from the call is logged
// instead of passed on.
void Serializer::handOverWaiting(std::uint32_t storedId, std::unique_ptr<EntityPtrCallback> callback)
{
    if (remapper) {
        remapper->addWaiting(storedId, std::move(callback));
        return;
    }
    Entity* const entity = storedId == 0 ? nullptr : findEntityById(storedId);
    if (!entity)
        return;
    try {
        (*callback)(entity);
    } catch (const Exception& error) {
        logExceptionMessage(error);
    }
}

// Takes ownership like addWaitingCallback and holds the callback back in the same way while an
// entity read is open.
void Serializer::addDeferredCallback(std::int32_t stage, DeferredCallback* callback)
{
    if (entityReads > 0) {
        std::unique_ptr<DeferredCallback> owned(callback);
        heldBack.deferred.emplace_back(stage, std::move(owned));
        return;
    }
    queueDeferred(stage, callback);
}

void Serializer::queueDeferred(std::int32_t stage, DeferredCallback* callback)
{
    std::unique_ptr<DeferredCallback> owned(callback);
    Common::ThreadLock lock(callbackMutex);
    // The map entry, whose creation can fail, is made before release gives up ownership, so a
    // failure still deletes the callback.
    deferredCallbacks[stage].append(owned.release());
}

// Counts what is queued; callbacks held back by an open entity read are not included.
std::size_t Serializer::getDeferredCallbackCount() const
{
    Common::ThreadLock lock(callbackMutex);
    std::size_t count = 0;
    for (const auto& stage : deferredCallbacks)
        count += stage.second.count;
    return count;
}

// The mark is the length of both lists at the start. Reads may nest and must be closed innermost
// first, each by one commit or discard: if the outer read holds 3 callbacks, the inner mark is 3,
// and discarding the inner read cuts the list back to those 3.
Serializer::HeldBackMark Serializer::beginEntityRead()
{
    ++entityReads;
    return HeldBackMark{heldBack.waiting.size(), heldBack.deferred.size()};
}

void Serializer::commitEntityRead(const HeldBackMark& mark)
{
    // Taken out first (the moves cannot fail once the room is there): a failing hand-over deletes
    // the rest, uncalled.
    std::vector<std::pair<std::uint32_t, std::unique_ptr<EntityPtrCallback>>> waiting;
    std::vector<std::pair<std::int32_t, std::unique_ptr<DeferredCallback>>> deferred;
    try {
        waiting.reserve(heldBack.waiting.size() - mark.waiting);
        deferred.reserve(heldBack.deferred.size() - mark.deferred);
    } catch (...) {
        discardEntityRead(mark);
        throw;
    }
    // Lowered before the hand-over, so that a callback registered by one being called below is
    // passed on directly instead of being held back with no read to commit it.
    --entityReads;
    for (std::size_t index = mark.waiting; index < heldBack.waiting.size(); ++index)
        waiting.push_back(std::move(heldBack.waiting[index]));
    heldBack.waiting.resize(mark.waiting);
    for (std::size_t index = mark.deferred; index < heldBack.deferred.size(); ++index)
        deferred.push_back(std::move(heldBack.deferred[index]));
    heldBack.deferred.resize(mark.deferred);
    // Held back inside an enclosing read: they stay held back for it (the room is there already).
    if (entityReads > 0) {
        for (auto& entry : waiting)
            heldBack.waiting.push_back(std::move(entry));
        for (auto& entry : deferred)
            heldBack.deferred.push_back(std::move(entry));
        return;
    }
    // The deferred callbacks go first because a waiting one may be called right here when there is
    // no remapper; anything it queues for the same stage then comes behind them.
    for (auto& entry : deferred)
        queueDeferred(entry.first, entry.second.release());
    for (auto& entry : waiting)
        handOverWaiting(entry.first, std::move(entry.second));
}

// Shrinking the lists deletes the callbacks added since the mark, uncalled; those of an enclosing
// read lie before it and stay.
void Serializer::discardEntityRead(const HeldBackMark& mark) noexcept
{
    --entityReads;
    heldBack.waiting.resize(mark.waiting);
    heldBack.deferred.resize(mark.deferred);
}

// The order matters: pointers are resolved before the modules are called, and the modules before
// the deferred callbacks, so a callback that a module queues here still runs below.
void Serializer::runAfterDeserializeCallbacks()
{
    if (remapper)
        remapper->resolveAll();
    for (Module* module : HalvoCore::get()->getLoadedModules())
        module->afterDeserialize(*this);

    Parallel group;
    group.setAutoDeleteJobs(true);
    group.setKeepFirstFailure(true);
    try {
        // Stage by stage, lowest first; a callback may queue further ones, which run as well.
        for (;;) {
            // The stage is taken out under the lock, which is released before the jobs start,
            // because a running callback that queues another needs the same mutex. The lowest
            // stage is looked up afresh each round: with stages 1 and 5 queued, a callback of
            // stage 1 that adds stage 3 gives the order 1, 3, 5.
            DeferredList list;
            {
                Common::ThreadLock lock(callbackMutex);
                if (deferredCallbacks.empty())
                    break;
                const auto first = deferredCallbacks.begin();
                list.append(first->second);
                deferredCallbacks.erase(first);
            }
            while (DeferredCallback* callback = list.head) {
                // Unlinked before it is submitted: the job may delete the callback while this loop
                // still runs, so its next pointer cannot be read later.
                list.head = callback->next;
                if (!list.head)
                    list.tail = nullptr;
                --list.count;
                callback->next = nullptr;
                std::unique_ptr<DeferredCallback> owned(callback);
                try {
                    group.submit(new DeferredJob(owned.get()));
                    owned.release();
                } catch (...) {
                    list.deleteAll();
                    throw;
                }
            }
            // Ends the stage before the next is chosen, so later stages can rely on its results
            // and callbacks queued by its jobs are seen.
            group.wait();
        }
    } catch (...) {
        // The load is incomplete and fails: what did not run goes uncalled.
        try {
            // Jobs already submitted may still queue callbacks, so the queue is cleared after they
            // have ended.
            group.wait();
        } catch (...) {
            // The failure that leaves is the first one.
        }
        Common::ThreadLock lock(callbackMutex);
        for (auto& stage : deferredCallbacks)
            stage.second.deleteAll();
        deferredCallbacks.clear();
        throw;
    }
}

// Appends each stage behind the target's own callbacks of that stage. Just the target's mutex is
// taken, so nothing may be queued on this serializer meanwhile, though several serializers can
// move to one target at once. Callbacks held back by an open entity read are not moved.
void Serializer::movePendingCallbacksTo(Serializer& target)
{
    if (&target == this)
        return;
    Common::ThreadLock lock(target.callbackMutex);
    for (auto& stage : deferredCallbacks)
        target.deferredCallbacks[stage.first].append(stage.second);
    deferredCallbacks.clear();
}

} // namespace Halvo::Core
