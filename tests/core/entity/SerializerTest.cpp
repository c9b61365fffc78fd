/*
 * Checks the binary Serializer against in-memory streams. One group of tests compares the exact
 * bytes written, or writes values and reads them back through a second serializer. Another feeds
 * it short, damaged or missing streams and compares the raised message, the counters and the
 * untouched target. The last group covers deferred callbacks, which are queued under a stage
 * number, run by runAfterDeserializeCallbacks and deleted by the serializer. There each
 * NotedCallback logs its run and its deletion to a shared CallbackEvents, and the tests judge
 * order and ownership from that log.
 */
#include "core/entity/Serializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/io/MemoryBuffer.h"
#include "core/StreamFakes.h"
#include "core/entity/EntityPtrRemapper.h"
#include "support/ErrorText.h"
#include "support/FreshSession.h"
#include "support/RecordingModule.h"
#include "support/SessionJournal.h"

namespace Halvo::Core {
namespace {

using Testing::BytesReader;
using Testing::BytesWriter;
using Halvo::Testing::messageOf;

// Taking a list rather than a literal keeps zero bytes, where a string built from a plain literal
// would end at the first one.
std::string bytesOf(std::initializer_list<unsigned char> values)
{
    return std::string(values.begin(), values.end());
}

TEST(SerializerTest, WritesIntegersLittleEndianToALittleEndianStream)
{
    BytesWriter writer;
    Serializer serializer(writer);
    // -2 is 0xFFFFFFFE in two's complement, so its lowest byte FE comes first. The bytes follow
    // each other without tags or padding.
    serializer.writeInt32(-2).writeUInt32(0x01020304u).writeUInt64(0x0102030405060708ull).writeBool(true);
    EXPECT_EQ(writer.bytes, bytesOf({0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05,
                                      0x04, 0x03, 0x02, 0x01, 0x01}));
    // 4 + 4 + 8 + 1 bytes for the two 32-bit integers, the 64-bit integer and the bool.
    EXPECT_EQ(serializer.getBytesWritten(), 17u);
}

TEST(SerializerTest, ReversesIntegersOnlyForAStreamOfTheOtherByteOrder)
{
    // The same four bytes stand for a different number in each order: lowest byte first they give
    // 0x04030201, highest byte first 0x01020304. The expected values do not depend on the machine
    // that runs the test.
    const std::string stored = bytesOf({0x01, 0x02, 0x03, 0x04});
    struct Case
    {
        bool littleEndianStream;
        std::uint32_t expected;
    } cases[] = {{true, 0x04030201u}, {false, 0x01020304u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.littleEndianStream);
        BytesReader reader(stored, c.littleEndianStream);
        Serializer serializer(reader);
        std::uint32_t value = 0;
        serializer.readUInt32(value);
        EXPECT_EQ(value, c.expected);

        // The way back: writing the number just expected must restore the stored bytes, so reading
        // and writing have to agree on when to reverse.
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
    const std::string large(200 * 1024 + 7, 'x'); // several pieces of a piecewise read
    out.writeInt32(INT32_MIN).writeUInt32(UINT32_MAX).writeUInt64(UINT64_MAX).writeBool(false);
    // The explicit length of 3 keeps the zero byte inside the text; without it the string would be
    // just "a". It proves that strings are stored by length and not up to a terminator.
    out.writeString("").writeString(std::string("a\0b", 3)).writeString(large);

    BytesReader reader(writer.bytes);
    Serializer in(reader);
    std::int32_t i = 0;
    std::uint32_t u = 0;
    std::uint64_t w = 0;
    // Starts as the opposite of the false that was written, so a read that leaves its target alone
    // is noticed.
    bool b = true;
    std::string empty = "previous", binary, big;
    // The order must repeat the order of the writes, as nothing in the stream says which type
    // comes next.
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
    // Reader and writer must agree on the total, length prefixes of the strings included.
    EXPECT_EQ(in.getBytesRead(), writer.bytes.size());
}

// A serializer that appends to a buffer itself writes the bytes and counts that a serializer through
// a little-endian writer does, also when the buffer starts with no room or too little, and after
// earlier bytes that a record was appended behind.
TEST(SerializerTest, AppendingToABufferWritesWhatAWriterGets)
{
    // 71683 bytes: far more than the small capacities below, yet well within the largest one of 1
    // MiB.
    const std::string large(70 * 1024 + 3, 'y');
    struct Case
    {
        const char* name;
        // Held as a function because the same calls run several times: once through the writer,
        // then twice into each buffer.
        std::function<void(Serializer&)> write;
    } cases[] = {
        {"integers", [](Serializer& out) { out.writeInt32(INT32_MIN).writeInt32(-2).writeUInt32(0x01020304u); }},
        {"wide integers", [](Serializer& out) { out.writeUInt64(0x0102030405060708ull).writeUInt64(UINT64_MAX); }},
        {"booleans", [](Serializer& out) { out.writeBool(true).writeBool(false); }},
        {"strings", [&](Serializer& out) { out.writeString("").writeString(std::string("a\0b", 3)).writeString(large); }},
        {"raw bytes", [](Serializer& out) { out.write("raw", 3); out.write("", 0); }},
        {"everything", [&](Serializer& out) {
             // Mixes small values with a large block, so that the buffer may have to grow in the
             // middle of a record and must keep what is already in it.
             out.writeUInt32(7).writeString("name").writeBool(true).writeInt32(-1);
             out.write(large.data(), large.size());
             out.writeUInt64(9);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BytesWriter writer;
        Serializer through(writer);
        // This single run is the reference for all four capacities.
        c.write(through);
        // Counting the four bytes of "head", the 12 bytes of the "integers" case fill a capacity
        // of 16 exactly, while the 16 bytes of "wide integers" need 20 and force it to grow. With
        // 0 and 1 even "head" does not fit.
        for (const std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{1 << 20}}) {
            SCOPED_TRACE(capacity);
            Common::AppendBuffer buffer(capacity);
            // These bytes are there before the serializer is attached. They must survive in front
            // of the record and must not enter its count of written bytes.
            buffer.append("head", 4);
            Serializer appending(buffer);
            c.write(appending);
            EXPECT_EQ(std::string(buffer.data(), buffer.size()), "head" + writer.bytes);
            // Compared before the second run below, while both serializers have run the case
            // exactly once.
            EXPECT_EQ(appending.getBytesWritten(), through.getBytesWritten());
            EXPECT_EQ(appending.getWriter(), &buffer);
            // Cleared, the buffer keeps its room and takes the same bytes again.
            const std::size_t room = buffer.capacity();
            // "head" goes too, so the second run is compared with the writer's bytes alone.
            buffer.clear();
            c.write(appending);
            EXPECT_EQ(std::string(buffer.data(), buffer.size()), writer.bytes);
            // The room already held "head" and the same record, four bytes more than is needed
            // now. The maximum therefore comes to the old room, and the second run must not have
            // changed the capacity.
            EXPECT_EQ(buffer.capacity(), std::max(room, writer.bytes.size()));
            buffer.truncate(1);
            // Would expect 0 for a case that writes nothing, since truncating cannot lengthen the
            // buffer.
            EXPECT_EQ(buffer.size(), std::min<std::size_t>(1, writer.bytes.size()));
        }
    }
}

TEST(SerializerTest, EmptyStringConsumesItsLengthOnly)
{
    // A length of zero followed by the integer 42 (0x2A). If the empty string took a byte too many
    // or too few, the integer after it would come out wrong.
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
    // 0x02 catches a comparison with 1. 0x80 and 0xFF catch a test for greater than zero, as they
    // are negative where char is signed.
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
    // Each input stops before its value is complete, for example three of four bytes or seven of
    // eight. A string can fail at two points: a cut length raises the message of the unsigned
    // 32-bit integer it is read as, and only a whole length with missing text raises the string's
    // own.
    struct Case
    {
        const char* name;
        std::string bytes;
        std::function<void(Serializer&)> call;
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
        // Requests larger than this many bytes fall short. With 0 every value here fails at once;
        // with 4 the string's four-byte length still passes and its nine characters do not.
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
    // The three bytes that did arrive must not show up in the target: it changes only when the
    // whole string could be read.
    EXPECT_EQ(text, "unchanged");
    // This reader has not been set to tell how much is left, so the shortage shows only while
    // reading. Asking for at most 64 KiB at a time keeps the false length from requesting
    // 4294967295 bytes in one go.
    EXPECT_LE(reader.largestRequest, 64u * 1024u);
}

TEST(SerializerTest, ALengthBeyondTheBytesLeftIsRefusedBeforeAnyRead)
{
    // 5 bytes announced, 3 there: the reader tells, so nothing is read or allocated for them.
    BytesReader reader(bytesOf({5, 0, 0, 0, 'a', 'b', 'c'}));
    reader.tellsBytesLeft = true;
    Serializer serializer(reader);
    std::string text = "unchanged";
    EXPECT_EQ(messageOf([&] { serializer.readString(text); }), "unable to read the string");
    EXPECT_EQ(text, "unchanged");
    // Only the four bytes of the length were consumed.
    EXPECT_EQ(reader.position, 4u);
    // The length was also the largest request, so no attempt was made on the text.
    EXPECT_EQ(reader.largestRequest, 4u);

    // Exactly the bytes left is fine, and read in one piece.
    BytesReader exact(bytesOf({3, 0, 0, 0, 'a', 'b', 'c'}));
    exact.tellsBytesLeft = true;
    Serializer fits(exact);
    fits.readString(text);
    EXPECT_EQ(text, "abc");
}

TEST(SerializerTest, CountsAreCheckedAgainstTheBytesLeft)
{
    // The bytes left are counted after the four-byte count itself. Eight remain in the first two
    // cases: 2 elements of 4 bytes use them up exactly and pass, 3 elements would need 12 and are
    // refused.
    struct Case
    {
        const char* name;
        std::string bytes;
        // When the reader cannot tell what is left there is nothing to compare with, so even a
        // huge count is accepted and the shortage has to surface in later reads.
        bool tells;
        // A size of 0 lets any count pass, since such elements take no bytes. It also rules out
        // dividing the bytes left by the size without a check.
        std::uint64_t bytesEach;
        const char* message;
    } cases[] = {
        {"fits", bytesOf({2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}), true, 4, "<nothing raised>"},
        {"one too many", bytesOf({3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}), true, 4, "unable to read 3 elements of 4 bytes"},
        {"huge", bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 1}), true, 1, "unable to read 4294967295 elements of 1 bytes"},
        // count * size overflows 64 bits only if computed naively
        {"product past 2^64", bytesOf({0xFF, 0xFF, 0xFF, 0xFF}), true, 1ull << 40,
         "unable to read 4294967295 elements of 1099511627776 bytes"},
        {"reader cannot tell", bytesOf({0xFF, 0xFF, 0xFF, 0xFF}), false, 4, "<nothing raised>"},
        {"empty elements", bytesOf({0xFF, 0xFF, 0xFF, 0xFF}), true, 0, "<nothing raised>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BytesReader reader(c.bytes);
        reader.tellsBytesLeft = c.tells;
        Serializer serializer(reader);
        // A value that none of the inputs contains, so a target overwritten before the refusal is
        // noticed.
        std::uint32_t count = 77;
        EXPECT_EQ(messageOf([&] { serializer.readCount(count, c.bytesEach); }), c.message);
        if (std::string(c.message) != "<nothing raised>") {
            EXPECT_EQ(count, 77u); // the target is left as it was
        }
    }
}

TEST(SerializerTest, BytesLeftComeFromTheReader)
{
    Common::ReadBuffer buffer;
    BytesReader source("abcdef");
    // The buffer takes in all six bytes, so after the two read below, four are left in it.
    buffer.fill(source, 6);
    Serializer serializer(buffer);
    char two[2];
    serializer.read(two, 2);
    EXPECT_EQ(serializer.bytesLeft(), std::optional<std::uint64_t>(4));

    BytesWriter writer;
    Serializer writing(writer);
    // Without a reader the answer is empty rather than the "no reader defined" error that the read
    // calls raise.
    EXPECT_EQ(writing.bytesLeft(), std::nullopt);
}

TEST(SerializerTest, ZeroBytesAreNotPassedToTheWriter)
{
    BytesWriter writer;
    Serializer serializer(writer);
    // The serializer returns 0 by itself; the call count of the writer shows that it was not
    // asked.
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
    // Not only the typed reads need a reader: asking for the end or skipping raises the same
    // message.
    EXPECT_EQ(messageOf([&] { writing.eof(); }), "no reader defined");
    EXPECT_EQ(messageOf([&] { writing.skip(1); }), "no reader defined");
    // The version can be queried without a reader. It answers false and 0 instead of raising, so
    // callers need not know which kind of serializer they hold.
    EXPECT_FALSE(writing.hasFormatVersion());
    EXPECT_EQ(writing.formatVersion(), 0);

    BytesReader reader("");
    Serializer reading(reader);
    EXPECT_EQ(messageOf([&] { reading.writeInt32(1); }), "no writer defined");
    // The missing writer is reported even for zero bytes, so that check has to come before the
    // shortcut for empty writes.
    EXPECT_EQ(messageOf([&] { reading.write("x", 0); }), "no writer defined");
}

TEST(SerializerTest, CountersIncludeTheBytesOfAFailedRequest)
{
    BytesReader reader("ab");
    Serializer serializer(reader);
    std::uint64_t value = 0;
    EXPECT_EQ(messageOf([&] { serializer.readUInt64(value); }), "unable to read an unsigned 64 bits integer");
    // Two bytes arrived but eight were requested, and the request is what counts. After a failure
    // the counter is therefore no measure of the bytes really received.
    EXPECT_EQ(serializer.getBytesRead(), 8u);
}

TEST(SerializerTest, FormatVersionAndByteOrderComeFromTheirOwners)
{
    // The second argument makes this a big-endian stream, which is what gives the byte order check
    // below its meaning.
    BytesReader reader("", false, 1050899);
    Serializer serializer(reader);
    EXPECT_TRUE(serializer.hasFormatVersion());
    EXPECT_EQ(serializer.formatVersion(), 1050899);
    EXPECT_TRUE(serializer.isLittleEndian()); // its own flag, whatever the inner stream says
}


// ---------------------------------------------------------------------------------------------------
// Deferred callbacks

// What the deferred callbacks of one test did, in order.
struct CallbackEvents
{
    // Guards events, because callbacks of one stage may run on several pool threads and log at the
    // same time.
    std::mutex mutex;
    std::vector<std::string> events;

    void add(std::string event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(event));
    }
    // Returns a copy made under the lock, so the caller can go through it without holding the
    // mutex.
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::size_t count(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::size_t(std::count(events.begin(), events.end(), event));
    }
    // Position of the first event with the prefix, or npos.
    std::size_t firstIndexOf(const std::string& prefix)
    {
        // Callers end the prefix with the slash after the stage number, as in "run 7/", so that a
        // stage such as 70 would not match.
        std::lock_guard<std::mutex> lock(mutex);
        for (std::size_t index = 0; index < events.size(); ++index) {
            if (events[index].compare(0, prefix.size(), prefix) == 0)
                return index;
        }
        return std::string::npos;
    }
    std::size_t lastIndexOf(const std::string& prefix)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::size_t last = std::string::npos;
        for (std::size_t index = 0; index < events.size(); ++index) {
            if (events[index].compare(0, prefix.size(), prefix) == 0)
                last = index;
        }
        return last;
    }
};

class NotedCallback : public DeferredCallback
{
public:
    // The log is shared rather than referenced because the destructor still writes to it, whenever
    // the serializer gets round to deleting the callback.
    NotedCallback(std::shared_ptr<CallbackEvents> events, std::string name, std::function<void()> body = nullptr)
        : events(std::move(events)), name(std::move(name)), body(std::move(body))
    {
    }
    // Logging the deletion lets a test tell a callback that ran and was deleted from one deleted
    // uncalled, and shows a leak or a double deletion by the count.
    ~NotedCallback() override { events->add("deleted " + name); }
    void run() override
    {
        // Logged before the body, so a callback whose body throws still counts as run.
        events->add("run " + name);
        // The body is optional; calling an empty std::function would throw.
        if (body)
            body();
    }

private:
    std::shared_ptr<CallbackEvents> events;
    std::string name;
    std::function<void()> body;
};

TEST(SerializerDeferredTest, StagesRunInIncreasingOrderEachAfterTheOneBefore)
{
    Halvo::Testing::runInFreshSession([] {
        auto events = std::make_shared<CallbackEvents>();
        BytesReader reader("");
        Serializer serializer(reader);
        // Queued out of order, several per stage so that a stage spreads over the pool.
        const std::int32_t stages[] = {7, -3, 0, 7, 0, -3, 7, 0};
        // Makes each name unique within its stage: the first is "7/0", the second "-3/1", the last
        // "0/7". The loop at the end rebuilds the same names.
        int index = 0;
        for (std::int32_t stage : stages)
            serializer.addDeferredCallback(stage, new NotedCallback(events, std::to_string(stage) + "/" +
                                                                                std::to_string(index++)));
        EXPECT_EQ(serializer.getDeferredCallbackCount(), 8u);

        serializer.runAfterDeserializeCallbacks();

        EXPECT_EQ(serializer.getDeferredCallbackCount(), 0u);
        // Stages are compared as signed numbers, so -3 comes first. A missing event gives npos,
        // the largest size_t: on the left it fails the comparison, on the right it would pass,
        // which the counts below make up for.
        EXPECT_LT(events->lastIndexOf("run -3/"), events->firstIndexOf("run 0/"));
        EXPECT_LT(events->lastIndexOf("run 0/"), events->firstIndexOf("run 7/"));
        for (int i = 0; i < 8; ++i) {
            const std::string name = std::to_string(stages[i]) + "/" + std::to_string(i);
            // Nothing is said about order within a stage, as its callbacks may run side by side.
            // Each must run once and be deleted once.
            EXPECT_EQ(events->count("run " + name), 1u) << name;
            EXPECT_EQ(events->count("deleted " + name), 1u) << name;
        }
    });
}

TEST(SerializerDeferredTest, ACallbackMayQueueFurtherWorkThatRunsToo)
{
    Halvo::Testing::runInFreshSession([] {
        auto events = std::make_shared<CallbackEvents>();
        BytesReader reader("");
        Serializer serializer(reader);
        // Stage 2 does not exist yet when the run starts; it is queued while stage 1 is running.
        // The run therefore has to look for further stages after each one instead of working from
        // a list made at the beginning. The captured references stay valid because the run ends
        // inside this scope.
        serializer.addDeferredCallback(1, new NotedCallback(events, "first", [&] {
            serializer.addDeferredCallback(2, new NotedCallback(events, "later"));
        }));
        serializer.runAfterDeserializeCallbacks();
        EXPECT_EQ(events->count("run later"), 1u);
        EXPECT_EQ(events->count("deleted later"), 1u);
    });
}

TEST(SerializerDeferredTest, AFailedStageEndsTheRunAndTheRestIsDeletedUncalled)
{
    Halvo::Testing::runInFreshSession([] {
        auto events = std::make_shared<CallbackEvents>();
        BytesReader reader("");
        Serializer serializer(reader);
        // The final argument fills the %d, which gives the "link 3 failed" expected below.
        serializer.addDeferredCallback(0, new NotedCallback(events, "fails", [] {
            throw ExceptionCore("link %d failed", "", "", 0, 3);
        }));
        serializer.addDeferredCallback(0, new NotedCallback(events, "beside"));
        serializer.addDeferredCallback(1, new NotedCallback(events, "after"));

        // The error has to reach the caller of the run with its text intact, even if the callback
        // threw on another thread.
        EXPECT_EQ(Halvo::Testing::messageOf([&] { serializer.runAfterDeserializeCallbacks(); }), "link 3 failed");

        // The failing stage ran whole; the next one never started.
        EXPECT_EQ(events->count("run beside"), 1u);
        // Together with the deletion checked below, this shows that the later stage was given up
        // but not leaked.
        EXPECT_EQ(events->count("run after"), 0u);
        EXPECT_EQ(events->count("deleted fails"), 1u);
        EXPECT_EQ(events->count("deleted after"), 1u);
        // The queue is empty after a failure as well, so nothing is left over for a second run.
        EXPECT_EQ(serializer.getDeferredCallbackCount(), 0u);
    });
}

TEST(SerializerDeferredTest, MovingAppendsBehindTheTargetsOwnStageByStage)
{
    auto events = std::make_shared<CallbackEvents>();
    BytesReader reader("");
    {
        // The nested scopes fix the order of destruction: job dies first, while main still holds
        // the moved callbacks, and main dies before the final comparison. No callback is run in
        // this test, so the log can contain deletions only.
        Serializer main(reader);
        {
            Serializer job(reader);
            main.addDeferredCallback(1, new NotedCallback(events, "main 1"));
            job.addDeferredCallback(1, new NotedCallback(events, "job 1"));
            job.addDeferredCallback(0, new NotedCallback(events, "job 0a"));
            job.addDeferredCallback(0, new NotedCallback(events, "job 0b"));

            // Stage 0 is new to main and arrives with its two callbacks in their order. Stage 1
            // exists in both, so "job 1" has to line up behind "main 1".
            job.movePendingCallbacksTo(main);
            EXPECT_EQ(job.getDeferredCallbackCount(), 0u);
            // One of its own and three moved ones.
            EXPECT_EQ(main.getDeferredCallbackCount(), 4u);
            job.movePendingCallbacksTo(main);  // nothing left to move
            main.movePendingCallbacksTo(main); // onto itself: nothing changes
            // Moving onto itself must neither double the lists nor clear them.
            EXPECT_EQ(main.getDeferredCallbackCount(), 4u);
        }
        EXPECT_TRUE(events->all().empty()); // the emptied job serializer deleted nothing
    }
    // A serializer that dies with callbacks deletes them uncalled, stage by stage, each list in order.
    EXPECT_EQ(events->all(),
              (std::vector<std::string>{"deleted job 0a", "deleted job 0b", "deleted main 1", "deleted job 1"}));
}

TEST(SerializerDeferredTest, TheRemapperResolvesAndModulesFinishBeforeTheDeferredWork)
{
    Halvo::Testing::runInFreshSession([] {
        Halvo::Testing::RecordingModule module("Probe");
        // Loaded before the run so that the module is there to be told when deserializing ends.
        module.load();
        auto events = std::make_shared<CallbackEvents>();
        EntityPtrRemapper remapper(false, true);
        BytesReader reader("");
        Serializer serializer(reader, &remapper);
        // Both states are logged from inside the callback. A look after the run would find
        // everything resolved and finished in any case and could not show which came first.
        serializer.addDeferredCallback(0, new NotedCallback(events, "deferred", [&] {
            // By now the remapper resolves at once and the module has finished.
            events->add(remapper.isDeferResolution() ? "still deferred" : "resolved");
            const std::vector<std::string> journal = Halvo::Testing::SessionJournal::current().lines();
            events->add(std::find(journal.begin(), journal.end(), "afterDeserialize Probe") != journal.end()
                            ? "module done"
                            : "module not done");
        }));
        serializer.runAfterDeserializeCallbacks();
        // Had the callback run too early, the log would hold "still deferred" or "module not done"
        // instead, and these counts would be 0.
        EXPECT_EQ(events->count("resolved"), 1u);
        EXPECT_EQ(events->count("module done"), 1u);
        module.unload();
    });
}

} // namespace
} // namespace Halvo::Core
