#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Exception.h"

// Byte streams: the serializers read and write through these, the same on files and memory buffers.
namespace Halvo::Common {

class IReader
{
public:
    IReader() = default;
    IReader(const IReader&) = default;
    IReader& operator=(const IReader&) = default;
    virtual ~IReader();

    // Reads up to count bytes; returns the number read (fewer at the end of the data).
    virtual std::uint64_t read(void* buffer, std::uint64_t count) = 0;
    virtual bool eof() = 0;
    virtual void skip(std::int64_t count) = 0;
    virtual bool isLittleEndian() const;
    // Whether the stream knows the format version of the data it holds.
    virtual bool hasFormatVersion() const;
    virtual std::int32_t formatVersion() const;
    // How many bytes reads can still give, or nothing when the stream cannot tell. Readers of data
    // from outside check every length and count against it before they allocate; without an answer
    // they read in bounded pieces.
    virtual std::optional<std::uint64_t> bytesLeft();

protected:
    bool littleEndian = true;
};

class IWriter
{
public:
    IWriter() = default;
    IWriter(const IWriter&) = default;
    IWriter& operator=(const IWriter&) = default;
    virtual ~IWriter();

    // Writes count bytes; returns the number written. Writers that cannot write everything raise
    // ExceptionFile rather than report a short count.
    virtual std::uint64_t write(const void* data, std::uint64_t count) = 0;
    virtual bool isLittleEndian() const;
    // Writes the formatted text without its terminating zero; returns the result of write, or -1
    // (nothing written) when the format cannot be formatted.
    virtual std::int64_t printf(const char* format, ...) HVO_PRINTF_FORMAT(2, 3);

protected:
    // Formats into text, its terminating zero included; false when the format cannot be formatted.
    static bool formatText(std::vector<char>& text, const char* format, va_list arguments) HVO_PRINTF_FORMAT(2, 0);

public:
    // Raise ExceptionNotYetImplemented "Not yet implemented" unless a writer provides them.
    virtual std::int64_t tell();
    virtual void seek(std::int64_t offset, int origin);

    // Writes the bytes of the text: no length, no terminator.
    static std::uint64_t writeString(IWriter& writer, const std::string& text);
};

class IReadWriter : public IReader, public IWriter
{
};

} // namespace Halvo::Common
