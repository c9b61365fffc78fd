#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "common/io/Stream.h"

namespace Halvo::Testing {

// A reader over fixed bytes that reports the byte order and format version it is given; it tells the
// bytes it has left only when asked to.
class BytesReader : public Common::IReader
{
public:
    explicit BytesReader(std::string bytes, bool littleEndianStream = true, int version = -1)
        : bytes(std::move(bytes)), version(version)
    {
        littleEndian = littleEndianStream;
    }

    std::uint64_t read(void* buffer, std::uint64_t count) override
    {
        const std::uint64_t n = std::min<std::uint64_t>(count, bytes.size() - position);
        std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        largestRequest = std::max(largestRequest, count);
        return n;
    }
    bool eof() override { return position >= bytes.size(); }
    void skip(std::int64_t count) override { position += count; }
    bool hasFormatVersion() const override { return version >= 0; }
    std::int32_t formatVersion() const override { return version; }
    std::optional<std::uint64_t> bytesLeft() override
    {
        if (!tellsBytesLeft)
            return std::nullopt;
        return position < bytes.size() ? bytes.size() - position : 0;
    }

    std::string bytes;
    bool tellsBytesLeft = false;
    std::size_t position = 0;
    int version;
    std::uint64_t largestRequest = 0;
};

// A writer into a text that reports the byte order it is given; it can be told to take fewer bytes.
class BytesWriter : public Common::IWriter
{
public:
    explicit BytesWriter(bool littleEndianStream = true) : littleEndianStream(littleEndianStream) {}

    std::uint64_t write(const void* data, std::uint64_t count) override
    {
        ++calls;
        const std::uint64_t cut = count > shortAbove ? shortBy : 0;
        const std::uint64_t taken = count > cut ? count - cut : 0;
        bytes.append(static_cast<const char*>(data), taken);
        return taken;
    }
    bool isLittleEndian() const override { return littleEndianStream; }

    std::string bytes;
    bool littleEndianStream;
    // Writes of more than shortAbove bytes take shortBy bytes less.
    std::uint64_t shortBy = 0;
    std::uint64_t shortAbove = 0;
    int calls = 0;
};

} // namespace Halvo::Testing
