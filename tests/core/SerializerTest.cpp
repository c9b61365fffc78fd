/*
 * Checks how values become bytes and come back, using a writer and a reader in memory that record
 * what is asked of them. Integers follow the byte order of the stream, and a string is a 32-bit
 * length followed by its bytes. Nothing in the bytes tells one kind of value from another, so
 * reads must come in the order of the writes. A transfer that falls short raises an error that
 * names the kind of value, and the fakes provoke this with too few bytes or a shortened write.
 */
#include "core/Serializer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/StreamFakes.h"
#include "support/ErrorText.h"

namespace Halvo::Core {
namespace {

using Testing::BytesReader;
using Testing::BytesWriter;
using Halvo::Testing::messageOf;

// Takes unsigned char so that values such as 0xFE can be listed without a cast.
std::string bytesOf(std::initializer_list<unsigned char> values)
{
    return std::string(values.begin(), values.end());
}

TEST(SerializerTest, WritesIntegersLittleEndianToALittleEndianStream)
{
    BytesWriter writer;
    Serializer serializer(writer);
    serializer.writeInt32(-2).writeUInt32(0x01020304u).writeUInt64(0x0102030405060708ull).writeBool(true);
    EXPECT_EQ(writer.bytes, bytesOf({0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05,
                                      0x04, 0x03, 0x02, 0x01, 0x01}));
    // 4 + 4 + 8 + 1 bytes for the four values.
    EXPECT_EQ(serializer.getBytesWritten(), 17u);
}

TEST(SerializerTest, ReversesIntegersOnlyForAStreamOfTheOtherByteOrder)
{
    const std::string stored = bytesOf({0x01, 0x02, 0x03, 0x04});
    struct Case
    {
        bool littleEndianStream;
        std::uint32_t expected;
    } cases[] = {{true, 0x04030201u}, {false, 0x01020304u}};
    // The same four stored bytes are used in both directions: 01 02 03 04 is 0x04030201 in a
    // little endian stream and 0x01020304 in the other.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.littleEndianStream);
        BytesReader reader(stored, c.littleEndianStream);
        Serializer serializer(reader);
        std::uint32_t value = 0;
        serializer.readUInt32(value);
        EXPECT_EQ(value, c.expected);

        BytesWriter writer(c.littleEndianStream);
        Serializer out(writer);
        out.writeUInt32(c.expected);
        EXPECT_EQ(writer.bytes, stored);
    }
}

TEST(SerializerTest, ValuesRoundTrip)
{
    BytesWriter writer;
    Serializer out(writer);
    // 204807 bytes, a little over three times 64 KiB, so the read needs at least four requests if
    // none is larger than that.
    const std::string large(200 * 1024 + 7, 'x'); // several pieces of a piecewise read
    out.writeInt32(INT32_MIN).writeUInt32(UINT32_MAX).writeUInt64(UINT64_MAX).writeBool(false);
    // The length 3 is given because the text would otherwise end at its zero byte; the stored
    // length has to carry it through.
    out.writeString("").writeString(std::string("a\0b", 3)).writeString(large);

    BytesReader reader(writer.bytes);
    Serializer in(reader);
    std::int32_t i = 0;
    std::uint32_t u = 0;
    std::uint64_t w = 0;
    // Starts as the opposite of the value written, so a read that stores nothing is noticed.
    bool b = true;
    std::string empty = "previous", binary, big;
    in.readInt32(i).readUInt32(u).readUInt64(w).readBool(b).readString(empty).readString(binary).readString(big);
    EXPECT_EQ(i, INT32_MIN);
    EXPECT_EQ(u, UINT32_MAX);
    EXPECT_EQ(w, UINT64_MAX);
    EXPECT_FALSE(b);
    // A value read into an existing object must become "" when "" was written.
    EXPECT_EQ(empty, "");
    EXPECT_EQ(binary, std::string("a\0b", 3));
    EXPECT_EQ(big, large);
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(in.getBytesRead(), writer.bytes.size());
}

TEST(SerializerTest, EmptyStringConsumesItsLengthOnly)
{
    // A length of 0 followed by the integer 0x2A, which is 42. If the empty string took any byte
    // of its own, the integer would come out wrong.
    BytesReader reader(bytesOf({0, 0, 0, 0, 0x2A, 0, 0, 0}));
    Serializer serializer(reader);
    std::string text = "kept?";
    std::int32_t next = 0;
    serializer.readString(text).readInt32(next);
    EXPECT_EQ(text, "");
    EXPECT_EQ(next, 42);
}

TEST(SerializerTest, AnyNonzeroByteReadsAsTrue)
{
    for (unsigned char byte : {0x01, 0x02, 0x80, 0xFF}) {
        SCOPED_TRACE(int(byte));
        BytesReader reader(std::string(1, char(byte)));
        Serializer serializer(reader);
        bool value = false;
        serializer.readBool(value);
        EXPECT_TRUE(value);
    }
}

TEST(SerializerTest, ShortReadsRaiseTheirOwnMessage)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::function<void(Serializer&)> call;
        // A string can fail in two places: two bytes are too few for its length and give the
        // integer's message, while a length of 5 with two bytes behind it gives the string's.
        const char* message;
    } cases[] = {
        {"int32", "abc", [](Serializer& s) { std::int32_t v; s.readInt32(v); }, "unable to read a 32 bits integer"},
        {"uint32", "abc", [](Serializer& s) { std::uint32_t v; s.readUInt32(v); },
         "unable to read an unsigned 32 bits integer"},
        {"uint64", "abcdefg", [](Serializer& s) { std::uint64_t v; s.readUInt64(v); },
         "unable to read an unsigned 64 bits integer"},
        {"bool", "", [](Serializer& s) { bool v; s.readBool(v); }, "unable to read the bool"},
        {"string length", "ab", [](Serializer& s) { std::string v; s.readString(v); },
         "unable to read an unsigned 32 bits integer"},
        {"string bytes", bytesOf({5, 0, 0, 0, 'a', 'b'}), [](Serializer& s) { std::string v; s.readString(v); },
         "unable to read the string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BytesReader reader(c.bytes);
        Serializer serializer(reader);
        EXPECT_EQ(messageOf([&] { c.call(serializer); }), c.message);
    }
}

TEST(SerializerTest, ShortWritesRaiseTheirOwnMessage)
{
    struct Case
    {
        const char* name;
        std::function<void(Serializer&)> call;
        // Writes of more bytes than this fall short by one. With 0 the first write is hit; with 4
        // the string's length gets through and its nine characters do not.
        std::uint64_t shortAbove;
        const char* message;
    } cases[] = {
        {"int32", [](Serializer& s) { s.writeInt32(1); }, 0, "unable to write a 32 bits integer"},
        {"uint32", [](Serializer& s) { s.writeUInt32(1); }, 0, "unable to write an unsigned 32 bits integer"},
        {"uint64", [](Serializer& s) { s.writeUInt64(1); }, 0, "unable to write an unsigned 64 bits integer"},
        {"bool", [](Serializer& s) { s.writeBool(true); }, 0, "unable to write the bool"},
        // The length passes whole, the text does not.
        {"string", [](Serializer& s) { s.writeString("123456789"); }, 4, "unable to write the string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BytesWriter writer;
        writer.shortBy = 1;
        writer.shortAbove = c.shortAbove;
        Serializer serializer(writer);
        EXPECT_EQ(messageOf([&] { c.call(serializer); }), c.message);
    }
}

TEST(SerializerTest, AHugeStringLengthAllocatesOnlyForTheBytesThatArrive)
{
    // A damaged length of 4 GiB - 1 followed by three bytes.
    BytesReader reader(bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'}));
    Serializer serializer(reader);
    std::string text = "unchanged";
    EXPECT_EQ(messageOf([&] { serializer.readString(text); }), "unable to read the string");
    // The string is replaced only once all its bytes have arrived, so the caller keeps the old
    // text.
    EXPECT_EQ(text, "unchanged");
    // The length is not believed up front: the bytes are asked for in pieces of at most 64 KiB, so
    // a false length fails at the first missing byte without a 4 GiB buffer.
    EXPECT_LE(reader.largestRequest, 64u * 1024u);
}

TEST(SerializerTest, ZeroBytesAreNotPassedToTheWriter)
{
    BytesWriter writer;
    Serializer serializer(writer);
    EXPECT_EQ(serializer.write("x", 0), 0u);
    EXPECT_EQ(writer.calls, 0);
    serializer.writeString("");
    EXPECT_EQ(writer.calls, 1); // the length only
    EXPECT_EQ(writer.bytes, bytesOf({0, 0, 0, 0}));
}

TEST(SerializerTest, ReadingNeedsAReaderAndWritingAWriter)
{
    BytesWriter writer;
    Serializer writing(writer);
    std::int32_t value = 0;
    EXPECT_EQ(messageOf([&] { writing.readInt32(value); }), "no reader defined");
    EXPECT_EQ(messageOf([&] { writing.eof(); }), "no reader defined");
    EXPECT_EQ(messageOf([&] { writing.skip(1); }), "no reader defined");
    EXPECT_FALSE(writing.hasFormatVersion());
    // Without a reader the version is 0, so hasFormatVersion has to be asked before the number is
    // used.
    EXPECT_EQ(writing.formatVersion(), 0);

    BytesReader reader("");
    Serializer reading(reader);
    EXPECT_EQ(messageOf([&] { reading.writeInt32(1); }), "no writer defined");
    // The writer is checked before the size, so even a write of zero bytes raises here, while with
    // a writer it returns 0.
    EXPECT_EQ(messageOf([&] { reading.write("x", 0); }), "no writer defined");
}

TEST(SerializerTest, CountersIncludeTheBytesOfAFailedRequest)
{
    BytesReader reader("ab");
    Serializer serializer(reader);
    std::uint64_t value = 0;
    EXPECT_EQ(messageOf([&] { serializer.readUInt64(value); }), "unable to read an unsigned 64 bits integer");
    // The counter adds the 8 bytes requested, although only two were there. After a failed read it
    // is no measure of what arrived.
    EXPECT_EQ(serializer.getBytesRead(), 8u);
}

TEST(SerializerTest, FormatVersionAndByteOrderComeFromTheirOwners)
{
    // The reader is big endian and carries version 1050899. The serializer passes on the version
    // but answers isLittleEndian for itself.
    BytesReader reader("", false, 1050899);
    Serializer serializer(reader);
    EXPECT_TRUE(serializer.hasFormatVersion());
    EXPECT_EQ(serializer.formatVersion(), 1050899);
    EXPECT_TRUE(serializer.isLittleEndian()); // its own flag, whatever the inner stream says
}

} // namespace
} // namespace Halvo::Core
