/*
 * Turns typed values into bytes and back over one inner reader or one inner writer; each
 * constructor sets one side and leaves the other null. The integer, bool and string methods go
 * through read or write, which raise when their side is absent, and then compare the returned
 * count with the requested one, so a short transfer raises too. Integers take the byte order that
 * the inner stream reports. A string is a 32-bit byte count followed by its bytes, and a module
 * record begins with such a string.
 */
#include "core/Serializer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/Exception.h"
#include "common/Log.h"
#include "common/Text.h"
#include "core/HalvoCore.h"

namespace Halvo::Core {

namespace {

// A string's bytes are read in pieces of at most this size, so that a length read from damaged
// data costs memory only for the bytes that really follow it.
constexpr std::uint64_t kStringPiece = 64 * 1024;

// Reverses the bytes only when stream and host order differ. The bytes 01 02 00 00 give 513 from a
// little-endian stream and 16908288 from a big-endian one, on either host. The copies through
// memcpy are needed because a byte array need not have the alignment of Value. Callers must name
// Value, since it cannot be deduced from the array size.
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

// The inverse of fromStreamOrder: a 32-bit 513 becomes 01 02 00 00 for a little-endian stream and
// 00 00 02 01 for a big-endian one.
template <typename Value>
void toStreamOrder(Value value, unsigned char (&bytes)[sizeof(Value)], bool streamLittleEndian)
{
    std::memcpy(bytes, &value, sizeof(Value));
    if (streamLittleEndian != Common::isHostLittleEndian())
        std::reverse(bytes, bytes + sizeof(Value));
}

} // namespace

Serializer::EntityPtrCallback::~EntityPtrCallback() = default;

// Keeps plain pointers that the destructor does not delete, so the reader and the remapper must
// outlive the serializer.
Serializer::Serializer(Common::IReader& reader, EntityPtrRemapper* remapper)
    : reader(&reader), remapper(remapper)
{
}

Serializer::Serializer(Common::IWriter& writer) : writer(&writer) {}

Serializer::~Serializer() = default;

std::uint64_t Serializer::read(void* buffer, std::uint64_t count)
{
    if (!reader)
        throw ExceptionCore("no reader defined", "", "", 0);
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

bool Serializer::isLittleEndian() const
{
    return littleEndian;
}

bool Serializer::hasFormatVersion() const
{
    return reader && reader->hasFormatVersion();
}

// A missing reader gives 0 instead of raising; hasFormatVersion tells that case from a version
// that is really 0.
std::int32_t Serializer::formatVersion() const
{
    return reader ? reader->formatVersion() : 0;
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
    // Comes after the writer check, so an empty write still needs a writer, but the inner writer
    // is not called for it.
    if (count == 0)
        return 0;
    return writer->write(data, count);
}

Serializer& Serializer::readInt32(std::int32_t& value)
{
    unsigned char bytes[4];
    if (read(bytes, 4) != 4)
        throw ExceptionCore("unable to read a 32 bits integer", "", "", 0);
    // Without a reader, read has already raised, so the pointer is not null here. The target is
    // assigned only after the size check, so a short read leaves it as it was.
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
    value = byte != 0;
    return *this;
}

// A length of 150000 is read in pieces of 65536, 65536 and 18928 bytes. If the data stops after
// 100000 bytes, the second piece raises with only 131072 bytes of text requested, and value still
// holds its old content because the swap comes last.
Serializer& Serializer::readString(std::string& value)
{
    std::uint32_t length = 0;
    readUInt32(length);
    std::string text;
    std::uint64_t left = length;
    while (left > 0) {
        const std::uint64_t piece = std::min(left, kStringPiece);
        const std::size_t start = text.size();
        text.resize(start + piece);
        if (read(&text[start], piece) != piece)
            throw ExceptionCore("unable to read the string", "", "", 0);
        left -= piece;
    }
    value.swap(text);
    return *this;
}

Serializer& Serializer::writeInt32(std::int32_t value)
{
    unsigned char bytes[4];
    toStreamOrder(value, bytes, writerLittleEndian());
    if (write(bytes, 4) != 4)
        throw ExceptionCore("unable to write a 32 bits integer", "", "", 0);
    return *this;
}

Serializer& Serializer::writeUInt32(std::uint32_t value)
{
    unsigned char bytes[4];
    toStreamOrder(value, bytes, writerLittleEndian());
    if (write(bytes, 4) != 4)
        throw ExceptionCore("unable to write an unsigned 32 bits integer", "", "", 0);
    return *this;
}

Serializer& Serializer::writeUInt64(std::uint64_t value)
{
    unsigned char bytes[8];
    toStreamOrder(value, bytes, writerLittleEndian());
    if (write(bytes, 8) != 8)
        throw ExceptionCore("unable to write an unsigned 64 bits integer", "", "", 0);
    return *this;
}

Serializer& Serializer::writeBool(bool value)
{
    const unsigned char byte = value ? 1 : 0;
    if (write(&byte, 1) != 1)
        throw ExceptionCore("unable to write the bool", "", "", 0);
    return *this;
}

Serializer& Serializer::writeString(const std::string& value)
{
    // A longer text has no 32-bit length: refused rather than written with a wrapped one.
    if (value.size() > UINT32_MAX)
        throw ExceptionCore("unable to write the string", "", "", 0);
    // The size check comes before this first write, so a refused text leaves nothing in the
    // stream, not even a length.
    writeUInt32(static_cast<std::uint32_t>(value.size()));
    if (write(value.data(), value.size()) != value.size())
        throw ExceptionCore("unable to write the string", "", "", 0);
    return *this;
}

Module* Serializer::readModule()
{
    std::string name;
    readString(name);
    Module* const module = HalvoCore::get()->findModule(name);
    if (!module) {
        // The stream now stands right behind the name, so a caller that reads on after a null
        // result meets the data of the unknown module.
        Common::logMessage(Common::kLevelLog, "unable to find module %s\n", name.c_str());
        return nullptr;
    }
    module->readData(*this);
    return module;
}

} // namespace Halvo::Core
