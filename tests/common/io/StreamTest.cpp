/*
 * Checks what the writer interface supplies on its own, using a writer that records each write as
 * one piece. Formatted text and strings must arrive as exact bytes, and positioning must raise
 * unless a writer provides it.
 */
#include "common/io/Stream.h"

#include <gtest/gtest.h>

#include "common/Exception.h"
#include "common/RecordingWriter.h"

namespace Halvo::Common {
namespace {

using Testing::RecordingWriter;

TEST(StreamTest, PrintfWritesTheFormattedTextWithoutTerminator)
{
    RecordingWriter writer;
    EXPECT_EQ(writer.printf("%s=%d;", "count", 42), 9);
    const std::string long_(5000, 'l');
    EXPECT_EQ(writer.printf("%s", long_.c_str()), 5000);
    // An empty text still reaches the writer as an empty piece, unlike a failed format, which
    // writes no piece at all.
    EXPECT_EQ(writer.printf("%s", ""), 0);
    EXPECT_EQ(writer.pieces, (std::vector<std::string>{"count=42;", long_, ""}));
}

TEST(StreamTest, PrintfOfAnUnformattableTextWritesNothing)
{
    RecordingWriter writer;
    EXPECT_EQ(writer.printf("%ls", L"\xD800"), -1);
    EXPECT_TRUE(writer.pieces.empty());
}

TEST(StreamTest, WriteStringWritesOnlyTheBytes)
{
    RecordingWriter writer;
    // The length is given explicitly because the text holds a zero byte, at which a C string would
    // end.
    EXPECT_EQ(IWriter::writeString(writer, std::string("a\0b", 3)), 3u);
    EXPECT_EQ(writer.pieces, (std::vector<std::string>{std::string("a\0b", 3)}));
}

TEST(StreamTest, TellAndSeekAreNotProvidedByDefault)
{
    RecordingWriter writer;
    EXPECT_TRUE(writer.isLittleEndian());
    for (int i = 0; i < 2; ++i) {
        try {
            if (i == 0)
                writer.tell();
            else
                writer.seek(0, SEEK_SET);
            ADD_FAILURE() << "nothing raised";
        } catch (const ExceptionNotYetImplemented& error) {
            EXPECT_EQ(error.getMessage(), "Not yet implemented");
        }
    }
}

} // namespace
} // namespace Halvo::Common
