/*
 * Holds serialized bytes in memory behind the stream interfaces. Reading starts with fill, which
 * loads one block from another reader; read and skip then move a position within it. Writing
 * appends to storage that grows in fixed steps in one class and at least doubles in the other,
 * with the used length kept apart from the storage size.
 */
#include "common/io/MemoryBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "common/Exception.h"

namespace Halvo::Common {

std::uint64_t ReadBuffer::read(void* buffer, std::uint64_t count)
{
    // Checked first, since available - position would otherwise wrap to a huge count.
    if (position > available)
        throw ExceptionFile("read past the end of the buffer", "", "", 0);
    const std::uint64_t n = std::min(count, available - position);
    if (n == 0)
        return 0;
    std::memcpy(buffer, storage.data() + position, n);
    position += n;
    return n;
}

bool ReadBuffer::eof()
{
    return position >= available;
}

void ReadBuffer::skip(std::int64_t count)
{
    // A negative count wraps in the cast and the unsigned addition wraps back: position 10 with
    // count -4 gives 6.
    position += static_cast<std::uint64_t>(count);
}

bool ReadBuffer::hasFormatVersion() const
{
    return dataFormatVersion >= 0;
}

std::int32_t ReadBuffer::formatVersion() const
{
    return dataFormatVersion;
}

std::optional<std::uint64_t> ReadBuffer::bytesLeft()
{
    return position < available ? available - position : 0;
}

std::uint64_t ReadBuffer::fill(IReader& reader, std::uint64_t count)
{
    if (storage.size() < count)
        storage.resize(count);
    const std::uint64_t result = reader.read(storage.data(), count);
    // A reader never gives more than asked; the bound keeps reads inside the storage regardless.
    available = std::min(result, count);
    position = 0;
    return result;
}

WriteBuffer::WriteBuffer(std::uint64_t growthIncrement) : growthIncrement(growthIncrement)
{
    if (growthIncrement == 0)
        throw ExceptionCore("invalid growth increment", "", "", 0);
}

std::uint64_t WriteBuffer::write(const void* data, std::uint64_t count)
{
    if (count == 0)
        return 0;
    const std::uint64_t needed = writePosition + count;
    if (storage.size() < needed) {
        // Rounds the shortfall up to whole steps: growthIncrement 16, storage 16 and needed 40
        // give (24 + 15) / 16 = 2 steps, so 48 bytes.
        const std::uint64_t steps = (needed - storage.size() + growthIncrement - 1) / growthIncrement;
        storage.resize(storage.size() + steps * growthIncrement, '\0');
    }
    std::memcpy(storage.data() + writePosition, data, count);
    writePosition = needed;
    return count;
}

std::uint64_t WriteBuffer::writeTo(IWriter& writer) const
{
    return writer.write(storage.data(), writePosition);
}

std::string WriteBuffer::toString() const
{
    return std::string(storage.data(), writePosition);
}

void AppendBuffer::grow(std::size_t count)
{
    if (count > SIZE_MAX - length)
        throw std::bad_alloc();
    // Doubling alone may not be enough, and from room 0 it never is: length 10, count 30 and room
    // 16 give max(40, 32) = 40.
    reallocate(std::max(length + count, room > SIZE_MAX / 2 ? SIZE_MAX : 2 * room));
}

void AppendBuffer::reallocate(std::size_t capacity)
{
    std::unique_ptr<char[]> larger(new char[capacity]);
    if (length != 0)
        std::memcpy(larger.get(), bytes.get(), length);
    bytes = std::move(larger);
    room = capacity;
}

} // namespace Halvo::Common
