/*
 * Supplies the default behaviour of the stream interfaces, which concrete streams override where
 * they know more. Formatted output is built by formatText in a temporary buffer and then passed to
 * the virtual write, so printf works for a writer that implements only write.
 */
#include "common/io/Stream.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace Halvo::Common {

IReader::~IReader() = default;

bool IReader::isLittleEndian() const
{
    return littleEndian;
}

bool IReader::hasFormatVersion() const
{
    return false;
}

std::int32_t IReader::formatVersion() const
{
    return 0;
}

std::optional<std::uint64_t> IReader::bytesLeft()
{
    return std::nullopt;
}

IWriter::~IWriter() = default;

bool IWriter::isLittleEndian() const
{
    return true;
}

bool IWriter::formatText(std::vector<char>& text, const char* format, va_list arguments)
{
    va_list copy;
    va_copy(copy, arguments);
    // This pass only measures, and on a copy, because vsnprintf uses up its list and the second
    // pass still needs the original.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0)
        return false;
    text.assign(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    return true;
}

std::int64_t IWriter::printf(const char* format, ...)
{
    std::vector<char> text;
    va_list arguments;
    va_start(arguments, format);
    const bool formatted = formatText(text, format, arguments);
    va_end(arguments);
    if (!formatted)
        return -1;
    // formatText leaves at least the terminating zero, so size() - 1 cannot wrap; "abc" fills 4
    // bytes and 3 are written.
    return static_cast<std::int64_t>(write(text.data(), static_cast<std::uint64_t>(text.size() - 1)));
}

std::int64_t IWriter::tell()
{
    throw ExceptionNotYetImplemented("Not yet implemented", "", "", 0);
}

void IWriter::seek(std::int64_t, int)
{
    throw ExceptionNotYetImplemented("Not yet implemented", "", "", 0);
}

std::uint64_t IWriter::writeString(IWriter& writer, const std::string& text)
{
    return writer.write(text.data(), text.size());
}

} // namespace Halvo::Common
