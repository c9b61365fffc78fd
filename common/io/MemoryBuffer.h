#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "common/io/Stream.h"

namespace Halvo::Common {

// A reader over a block of bytes filled from another reader. Its storage only grows, so that
// successive fills reuse it.
class ReadBuffer : public IReader
{
public:
    ReadBuffer() = default;

    // Returns the smaller of count and the bytes left. Raises ExceptionFile "read past the end of the
    // buffer" when a skip has moved the position beyond the data.
    std::uint64_t read(void* buffer, std::uint64_t count) override;
    bool eof() override;
    // Moves the position; not checked here, a later read is.
    void skip(std::int64_t count) override;
    bool hasFormatVersion() const override;
    std::int32_t formatVersion() const override;
    // The bytes between the position and the end of the data; 0 once a skip went beyond it.
    std::optional<std::uint64_t> bytesLeft() override;

    // The format version of the data, -1 for none; its user copies the source's.
    void setFormatVersion(std::int32_t version) { dataFormatVersion = version; }

    // Reads count bytes from reader into the buffer with one read and starts over at its first byte.
    // Returns the reader's result, the number of bytes now available.
    std::uint64_t fill(IReader& reader, std::uint64_t count);

private:
    std::uint64_t position = 0;
    std::uint64_t available = 0;
    std::vector<char> storage;
    std::int32_t dataFormatVersion = -1;
};

// A writer into memory whose storage grows in fixed steps of growthIncrement bytes, new bytes zero.
class WriteBuffer : public IWriter
{
public:
    // growthIncrement must be greater than 0 (ExceptionCore "invalid growth increment" otherwise).
    explicit WriteBuffer(std::uint64_t growthIncrement);

    std::uint64_t write(const void* data, std::uint64_t count) override;
    // Writes the bytes written so far to writer; returns its result.
    std::uint64_t writeTo(IWriter& writer) const;
    // The bytes written so far.
    std::string toString() const;

    std::uint64_t size() const { return writePosition; }
    std::uint64_t storageSize() const { return storage.size(); }

private:
    std::uint64_t growthIncrement;
    std::uint64_t writePosition = 0;
    std::vector<char> storage;
};

// A growing block of bytes that serializers append to directly: no virtual call per field, integers
// put in little-endian order (the order of every persisted format) decided at compile time. Clearing
// keeps the storage, so one buffer serves many records.
class AppendBuffer : public IWriter
{
public:
    AppendBuffer() = default;
    explicit AppendBuffer(std::size_t capacity) { reserve(capacity); }
    AppendBuffer(const AppendBuffer&) = delete;
    AppendBuffer& operator=(const AppendBuffer&) = delete;

    std::uint64_t write(const void* data, std::uint64_t count) override
    {
        append(data, count);
        return count;
    }

    void append(const void* data, std::size_t count)
    {
        if (count > room - length)
            grow(count);
        if (count != 0)
            std::memcpy(bytes.get() + length, data, count);
        length += count;
    }
    // The value's bytes, least significant first, whatever the host.
    template <typename Value>
    void appendLittle(Value value)
    {
        static_assert(std::is_integral_v<Value>, "integers only");
        unsigned char ordered[sizeof(Value)];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        std::memcpy(ordered, &value, sizeof(Value));
#else
        using Unsigned = std::make_unsigned_t<Value>;
        for (std::size_t index = 0; index < sizeof(Value); ++index)
            ordered[index] = static_cast<unsigned char>(static_cast<Unsigned>(value) >> (8 * index));
#endif
        append(ordered, sizeof(Value));
    }
    // Makes room for capacity bytes in all, so that appends up to there move nothing.
    void reserve(std::size_t capacity)
    {
        if (capacity > room)
            reallocate(capacity);
    }
    // Drops the bytes from size on; a larger size changes nothing.
    void truncate(std::size_t size)
    {
        if (size < length)
            length = size;
    }
    void clear() { length = 0; }

    char* data() { return bytes.get(); }
    const char* data() const { return bytes.get(); }
    std::size_t size() const { return length; }
    std::size_t capacity() const { return room; }

private:
    // At least doubles, so that appending stays linear.
    void grow(std::size_t count);
    void reallocate(std::size_t capacity);

    std::unique_ptr<char[]> bytes;
    std::size_t length = 0;
    std::size_t room = 0;
};

} // namespace Halvo::Common
