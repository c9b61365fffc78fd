#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/HalvoCommon.h"
#include "common/io/MemoryBuffer.h"
#include "core/entity/Entity.h"
#include "core/entity/HalvoFile.h"
#include "core/entity/Serializer.h"

namespace Halvo::Testing {

// Writes the bytes of session files by hand, little-endian, so that tests can make files that no save
// would write.
class FileBytes
{
public:
    FileBytes& u32(std::uint32_t value) { return little(value, 4); }
    FileBytes& i32(std::int32_t value) { return little(static_cast<std::uint32_t>(value), 4); }
    FileBytes& u64(std::uint64_t value) { return little(value, 8); }
    FileBytes& byte(unsigned char value)
    {
        bytes.push_back(static_cast<char>(value));
        return *this;
    }
    // A u32 length and the bytes.
    FileBytes& str(const std::string& text)
    {
        u32(static_cast<std::uint32_t>(text.size()));
        return raw(text);
    }
    FileBytes& raw(const std::string& data)
    {
        bytes += data;
        return *this;
    }
    FileBytes& append(const FileBytes& other) { return raw(other.bytes); }

    std::size_t size() const { return bytes.size(); }
    const std::string& str() const { return bytes; }

    // Overwrites four bytes at the offset with the value.
    void patchU32(std::size_t offset, std::uint32_t value)
    {
        for (int index = 0; index < 4; ++index)
            bytes[offset + index] = static_cast<char>((value >> (8 * index)) & 0xFF);
    }

private:
    FileBytes& little(std::uint64_t value, int width)
    {
        for (int index = 0; index < width; ++index)
            bytes.push_back(static_cast<char>((value >> (8 * index)) & 0xFF));
        return *this;
    }

    std::string bytes;
};

// Reads the bytes of a session file back, little-endian; reading past the end gives zeros and sets
// overrun.
class FileCursor
{
public:
    explicit FileCursor(std::string bytes) : bytes(std::move(bytes)) {}

    std::uint32_t u32() { return static_cast<std::uint32_t>(little(4)); }
    std::int32_t i32() { return static_cast<std::int32_t>(little(4)); }
    std::uint64_t u64() { return little(8); }
    unsigned char byte() { return static_cast<unsigned char>(little(1)); }
    std::string str()
    {
        const std::uint32_t length = u32();
        return take(length);
    }
    std::string take(std::size_t count)
    {
        if (count > bytes.size() - position) {
            overrun = true;
            position = bytes.size();
            return std::string();
        }
        std::string part = bytes.substr(position, count);
        position += count;
        return part;
    }
    bool atEnd() const { return position == bytes.size(); }
    std::size_t offset() const { return position; }

    bool overrun = false;

private:
    std::uint64_t little(int width)
    {
        const std::string part = take(static_cast<std::size_t>(width));
        std::uint64_t value = 0;
        for (std::size_t index = 0; index < part.size(); ++index)
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(part[index])) << (8 * index);
        return value;
    }

    std::string bytes;
    std::size_t position = 0;
};

// The fields of a header, as a test wants them.
struct HeaderFields
{
    std::string productName = "Halvo";
    std::string productVersion = "2024.3.0.2";
    std::string customerName;
    std::string customerCompany;
    unsigned char littleEndian = 1;
    std::int32_t formatVersion = Core::HalvoFile::kCurrentFormatVersion;
};

// headerLength (the byte count of what follows it), then the fields with the date 2024-05-06.
inline FileBytes headerBytes(const HeaderFields& fields = HeaderFields())
{
    FileBytes body;
    body.str(fields.productName).str(fields.productVersion).i32(2024).i32(5).i32(6);
    body.str(fields.customerName).str(fields.customerCompany).byte(fields.littleEndian).i32(fields.formatVersion);
    FileBytes header;
    header.u32(static_cast<std::uint32_t>(body.size())).append(body);
    return header;
}

// A module record: the record size, the name and the data.
inline FileBytes moduleRecord(const std::string& name, const FileBytes& data)
{
    FileBytes content;
    content.str(name).append(data);
    FileBytes record;
    record.u32(static_cast<std::uint32_t>(content.size())).append(content);
    return record;
}

// The scene module's record: its Units value.
inline FileBytes sceneRecord(std::int32_t units)
{
    FileBytes data;
    data.i32(units);
    return moduleRecord("Scene", data);
}

// What Entity::saveTo writes for the entity: its type id and its own data.
inline std::string entityBytes(Core::Entity& entity)
{
    Common::WriteBuffer buffer(256);
    Core::Serializer serializer(buffer);
    serializer.writeUInt32(entity.getType());
    entity.write(serializer);
    return buffer.toString();
}

// An entity record as a session file frames it: the u64 byte count, then the bytes.
inline FileBytes entityRecord(const std::string& bytes)
{
    FileBytes record;
    record.u64(bytes.size()).raw(bytes);
    return record;
}

} // namespace Halvo::Testing
