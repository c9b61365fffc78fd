#pragma once

#include <cstdint>
#include <string>

#include "common/Stream.h"

namespace Halvo::Core {

class Entity;
class EntityPtrRemapper;
class Module;

// A stream over an inner reader or writer that adds the typed primitives of every persisted format:
// 32- and 64-bit integers, booleans and length-prefixed strings, little-endian whatever the host.
// Each primitive returns the serializer, so calls chain.
class Serializer : public Common::IReadWriter
{
public:
    // Told of each entity that the entity being written references.
    class EntityPtrCallback
    {
    public:
        EntityPtrCallback() = default;
        EntityPtrCallback(const EntityPtrCallback&) = default;
        EntityPtrCallback& operator=(const EntityPtrCallback&) = default;
        virtual ~EntityPtrCallback();
        virtual void operator()(Entity* entity) = 0;
    };

    // A reading serializer; the remapper registers the entities it reads.
    explicit Serializer(Common::IReader& reader, EntityPtrRemapper* remapper = nullptr);
    // A writing serializer.
    explicit Serializer(Common::IWriter& writer);
    Serializer(const Serializer&) = delete;
    Serializer& operator=(const Serializer&) = delete;
    ~Serializer() override;

    // Raises ExceptionCore "no reader defined" without a reader.
    std::uint64_t read(void* buffer, std::uint64_t count) override;
    bool eof() override;
    void skip(std::int64_t count) override;
    bool isLittleEndian() const override;
    bool hasFormatVersion() const override;
    std::int32_t formatVersion() const override;
    // Raises ExceptionCore "no writer defined" without a writer.
    std::uint64_t write(const void* data, std::uint64_t count) override;

    Serializer& readInt32(std::int32_t& value);
    Serializer& readUInt32(std::uint32_t& value);
    Serializer& readUInt64(std::uint64_t& value);
    // Any nonzero byte reads as true.
    Serializer& readBool(bool& value);
    // A u32 byte count, then the bytes; a count of 0 gives the empty text. The target is changed
    // only once every byte arrived, and memory grows only as bytes arrive.
    Serializer& readString(std::string& value);

    Serializer& writeInt32(std::int32_t value);
    Serializer& writeUInt32(std::uint32_t value);
    Serializer& writeUInt64(std::uint64_t value);
    Serializer& writeBool(bool value);
    Serializer& writeString(const std::string& value);

    // Reads a module record: the name, then the data of the loaded module of that name, which it
    // returns. An unknown name is logged and gives null, and nothing more is read.
    Module* readModule();

    std::uint64_t getBytesRead() const { return bytesRead; }
    std::uint64_t getBytesWritten() const { return bytesWritten; }
    Common::IReader* getReader() const { return reader; }
    Common::IWriter* getWriter() const { return writer; }
    EntityPtrRemapper* getRemapper() const { return remapper; }

    // Set while an entity is written with its references; the entity types report each entity they
    // reference to it.
    EntityPtrCallback* collector = nullptr;

private:
    bool writerLittleEndian() const;

    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
    Common::IReader* reader = nullptr;
    Common::IWriter* writer = nullptr;
    EntityPtrRemapper* remapper = nullptr;
};

} // namespace Halvo::Core
