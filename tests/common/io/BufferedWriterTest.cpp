/*
 * Checks when a BufferedWriter with a block of 8 bytes hands its bytes to a target and how it
 * behaves when that target fails. The tests declare the target before the writer, so the writer's
 * destructor, which passes on what is pending, still has a live target. RecordingWriter keeps each
 * piece as it arrives, so the tests can compare the sizes and the order of the pieces as well as
 * the bytes.
 */
#include "common/io/BufferedWriter.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/Exception.h"
#include "common/RecordingWriter.h"

namespace Halvo::Common {
namespace {

using Testing::RecordingWriter;
using Sizes = std::vector<std::uint64_t>;

std::string bytes(std::uint64_t count, char fill)
{
    return std::string(count, fill);
}

TEST(BufferedWriterTest, PassesBytesOnInBlocksAndInOrder)
{
    struct Case
    {
        const char* name;
        Sizes writes;
        Sizes beforeFlush; // pieces the target got before the writer went
        Sizes atEnd;
    };
    // With {7, 1, 9} the 7 wait, the 1 fills the block and 8 go out at once, then 9 find nothing
    // pending and pass as one piece. With {5, 5, 20} the second 5 do not fit in the 3 bytes left,
    // so the first 5 leave alone.
    const Case cases[] = {
        {"large write forces pending bytes out", {5, 5, 20}, {5, 5, 20}, {5, 5, 20}},
        {"exactly full block", {3, 5}, {8}, {8}},
        {"pending bytes wait", {3, 2}, {}, {5}},
        {"block sized write", {8, 8}, {8, 8}, {8, 8}},
        {"room left is used", {7, 1, 9}, {8, 9}, {8, 9}},
        {"empty writes", {0, 3, 0}, {}, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingWriter target;
        std::string expected;
        {
            BufferedWriter writer(target, 8);
            for (std::uint64_t count : c.writes) {
                // The letter follows from the bytes written so far: {5, 5, 20} gives 'a', 'f' and
                // 'k', so swapped pieces would show in the final comparison.
                const std::string piece = bytes(count, static_cast<char>('a' + expected.size() % 26));
                EXPECT_EQ(writer.write(piece.data(), count), count);
                expected += piece;
            }
            // Must be read while the writer lives: for {3, 2} nothing has arrived here, and the 5
            // bytes come with the destructor.
            EXPECT_EQ(target.sizes(), c.beforeFlush);
        }
        EXPECT_EQ(target.sizes(), c.atEnd);
        EXPECT_EQ(target.all(), expected);
    }
}

TEST(BufferedWriterTest, FlushPassesPendingBytesOnce)
{
    RecordingWriter target;
    BufferedWriter writer(target, 8);
    writer.write("abc", 3);
    writer.flush();
    writer.flush();
    EXPECT_EQ(target.pieces, (std::vector<std::string>{"abc"}));
    EXPECT_EQ(writer.getPending(), 0u);
}

TEST(BufferedWriterTest, ShortWritesOfTheTargetRaise)
{
    RecordingWriter target;
    target.shortBy = 1;
    {
        BufferedWriter writer(target, 8);
        writer.write("abc", 3);
        EXPECT_THROW(writer.flush(), ExceptionFile);
        EXPECT_THROW(writer.write("0123456789", 10), ExceptionFile);
        writer.write("de", 2);
        // The destructor reports its failure in the log and does not throw.
    }
    // A failed flush does not keep its bytes for another try: "abc" appears once although its
    // flush raised. "de" comes from the destructor.
    EXPECT_EQ(target.pieces, (std::vector<std::string>{"abc", "0123456789", "de"}));
}

// A target that fails with a standard error, as a memory buffer that cannot grow does.
class FailingWriter : public IWriter
{
public:
    std::uint64_t write(const void*, std::uint64_t) override { throw std::runtime_error("no room left"); }
};

TEST(BufferedWriterTest, DestructorKeepsAnyErrorOfTheTargetInside)
{
    FailingWriter target;
    {
        BufferedWriter writer(target, 8);
        writer.write("abc", 3);
        EXPECT_THROW(writer.write("0123456789", 10), std::runtime_error);
        // Gives the destructor bytes to hand on, so that it surely meets the throwing target.
        writer.write("de", 2);
        // Leaving the scope must neither throw nor end the program.
    }
    SUCCEED();
}

} // namespace
} // namespace Halvo::Common
