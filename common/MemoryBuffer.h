#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/Stream.h"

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

    std::uint64_t getPosition() const { return position; }
    std::uint64_t getAvailable() const { return available; }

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

} // namespace Halvo::Common
