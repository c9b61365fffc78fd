/*
 * Drives a read buffer and a write buffer through small in-memory sources and targets. A fill
 * pulls bytes from a reader into the read buffer, and reads and skips then move a position through
 * them. Writes gather in the other buffer, whose storage grows by a fixed increment until the
 * gathered bytes are handed to a writer. Tests on the read side depend on call order, since each
 * expectation starts from the position the previous call left.
 */
#include "common/io/MemoryBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "common/Exception.h"
#include "common/RecordingWriter.h"

namespace Halvo::Common {
namespace {

// A reader over a text that counts its calls.
class TextReader : public IReader
{
public:
    explicit TextReader(std::string text) : text(std::move(text)) {}
    std::uint64_t read(void* buffer, std::uint64_t count) override
    {
        ++calls;
        // The subtraction is unsigned, so position must not exceed the text size here. After six
        // of ten bytes are taken, a request for 6 gives min(6, 4) = 4.
        const std::uint64_t n = std::min<std::uint64_t>(count, text.size() - position);
        std::memcpy(buffer, text.data() + position, n);
        position += n;
        return n;
    }
    bool eof() override { return position >= text.size(); }
    void skip(std::int64_t count) override { position += count; }

    std::string text;
    std::size_t position = 0;
    int calls = 0;
};

// Shrinks the result to the count that read returned. A byte that was counted but not copied would
// show up as '?'.
std::string readSome(ReadBuffer& buffer, std::uint64_t count)
{
    std::string result(count, '?');
    result.resize(buffer.read(&result[0], count));
    return result;
}

TEST(MemoryBufferTest, ReadBufferGivesWhatIsAvailable)
{
    TextReader source("0123456789");
    ReadBuffer buffer;
    EXPECT_TRUE(buffer.eof());
    EXPECT_EQ(buffer.fill(source, 6), 6u);
    EXPECT_EQ(source.calls, 1);
    EXPECT_EQ(readSome(buffer, 4), "0123");
    EXPECT_FALSE(buffer.eof());
    EXPECT_EQ(readSome(buffer, 10), "45");
    EXPECT_TRUE(buffer.eof());
    EXPECT_EQ(readSome(buffer, 10), "");

    // A fill that gets less than asked makes only that much available, from the start.
    EXPECT_EQ(buffer.fill(source, 6), 4u);
    EXPECT_EQ(readSome(buffer, 10), "6789");
}

TEST(MemoryBufferTest, ReadBufferSkip)
{
    TextReader source("abcdef");
    ReadBuffer buffer;
    buffer.fill(source, 6);
    buffer.skip(2);
    EXPECT_EQ(readSome(buffer, 2), "cd");
    // The position is 4 after the skip of 2 and the read of 2. Going back 3 puts it at 1, so the
    // next byte is "b", and the skip of 4 from position 2 then lands exactly on the end.
    buffer.skip(-3);
    EXPECT_EQ(readSome(buffer, 1), "b");
    buffer.skip(4);
    EXPECT_TRUE(buffer.eof());
    EXPECT_EQ(readSome(buffer, 1), "");

    // Beyond the data nothing is read: the read raises.
    buffer.skip(1);
    EXPECT_TRUE(buffer.eof());
    try {
        readSome(buffer, 1);
        ADD_FAILURE() << "nothing raised";
    } catch (const ExceptionFile& error) {
        EXPECT_EQ(error.getMessage(), "read past the end of the buffer");
    }
}

TEST(MemoryBufferTest, ReadBufferTellsTheBytesLeft)
{
    TextReader source("abcdef");
    EXPECT_EQ(source.bytesLeft(), std::nullopt); // a reader that cannot tell
    ReadBuffer buffer;
    EXPECT_EQ(buffer.bytesLeft(), std::optional<std::uint64_t>(0));
    buffer.fill(source, 6);
    EXPECT_EQ(buffer.bytesLeft(), std::optional<std::uint64_t>(6));
    readSome(buffer, 2);
    EXPECT_EQ(buffer.bytesLeft(), std::optional<std::uint64_t>(4));
    buffer.skip(4);
    EXPECT_EQ(buffer.bytesLeft(), std::optional<std::uint64_t>(0));
    buffer.skip(3); // beyond the data: nothing left, not a wrapped count
    EXPECT_EQ(buffer.bytesLeft(), std::optional<std::uint64_t>(0));
}

TEST(MemoryBufferTest, ReadBufferFormatVersion)
{
    ReadBuffer buffer;
    EXPECT_TRUE(buffer.isLittleEndian());
    EXPECT_FALSE(buffer.hasFormatVersion());
    EXPECT_EQ(buffer.formatVersion(), -1);
    buffer.setFormatVersion(24020032);
    EXPECT_TRUE(buffer.hasFormatVersion());
    EXPECT_EQ(buffer.formatVersion(), 24020032);
    // Zero counts as a version that was set; only the initial -1 means there is none.
    buffer.setFormatVersion(0);
    EXPECT_TRUE(buffer.hasFormatVersion());
}

TEST(MemoryBufferTest, WriteBufferGrowsInSteps)
{
    struct Case
    {
        std::vector<std::uint64_t> writes;
        std::uint64_t storage;
    };
    // The storage is the written total rounded up to a multiple of 256: 1 + 299 = 300 bytes need
    // 512, and 1000 need 1024.
    const Case cases[] = {
        {{}, 0}, {{0}, 0}, {{1}, 256}, {{256}, 256}, {{257}, 512}, {{1, 299}, 512}, {{1000}, 1024},
    };
    for (const Case& c : cases) {
        WriteBuffer buffer(256);
        std::string expected;
        for (std::uint64_t count : c.writes) {
            // The letter depends on the bytes written so far, so pieces of {1, 299} are 'a' and
            // then 'b', and a misplaced piece changes the text.
            const std::string piece(count, static_cast<char>('a' + expected.size() % 26));
            EXPECT_EQ(buffer.write(piece.data(), count), count);
            expected += piece;
        }
        SCOPED_TRACE(expected.size());
        EXPECT_EQ(buffer.storageSize(), c.storage);
        EXPECT_EQ(buffer.size(), expected.size());
        EXPECT_EQ(buffer.toString(), expected);
    }
}

TEST(MemoryBufferTest, WriteBufferWritesOnlyWhatWasWritten)
{
    WriteBuffer buffer(64);
    buffer.printf("%d-%s", 7, "x");
    Testing::RecordingWriter target;
    // The increment is 64, so a result of 3 shows that unused storage is not passed on.
    EXPECT_EQ(buffer.writeTo(target), 3u);
    EXPECT_EQ(target.pieces, (std::vector<std::string>{"7-x"}));
}

TEST(MemoryBufferTest, WriteBufferNeedsAGrowthIncrement)
{
    EXPECT_THROW(WriteBuffer(0), ExceptionCore);
}

} // namespace
} // namespace Halvo::Common
