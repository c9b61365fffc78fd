/*
 * Exercises the file classes against real files, pipes and devices, comparing what lands on disk,
 * what calls return and what they raise. The fixture gives a test its own directory and a helper
 * that reads a file line by line. Failures pass through messageOf, which turns an exception into
 * text, so a table of cases can pair an operation with its message. Written data is read back
 * through a separate helper, in most tests after the stream was closed or destroyed, because a
 * RegularFile may still hold bytes in its buffer. LogFile is read back while open, since its
 * writes must show at once.
 */
#include "common/io/File.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Exception.h"
#include "common/HeldFifo.h"
#include "common/TemporaryDirectory.h"

namespace Halvo::Common {
namespace {

namespace fs = std::filesystem;
using Testing::HeldFifo;
using Testing::readTextFile;
using Testing::TemporaryDirectory;
using Testing::writeTextFile;

// Reduces an outcome to one string, so a single comparison checks both the exception's type and
// its text. A different Exception gets a prefix and a normal return gives a marker, so neither can
// pass for the expected message. Exceptions of other types are not caught and fail the test.
template <typename Function>
std::string messageOf(Function function)
{
    try {
        function();
    } catch (const ExceptionFile& error) {
        return error.getMessage();
    } catch (const Exception& error) {
        return "not a file error: " + error.getMessage();
    }
    return "<nothing raised>";
}

class FileTest : public ::testing::Test
{
protected:
    // Collects lines until readLine returns a negative length. Zero is a valid length, that of an
    // empty line, so "a\n\nb" gives 1, 0, 1 and then -1. The extra call after the loop checks that
    // reading on at the end is harmless.
    std::vector<std::string> readLines(const std::string& content, bool trim = false)
    {
        writeTextFile(root / "lines", content);
        RegularFile file(root / "lines");
        file.open(File::kModeRead);
        std::vector<std::string> lines;
        std::string line;
        for (int length; (length = file.readLine(line, trim)) >= 0;) {
            EXPECT_EQ(length, static_cast<int>(line.size()));
            lines.push_back(line);
        }
        // Once at the end, it stays there.
        EXPECT_EQ(file.readLine(line, trim), -1);
        return lines;
    }

    // The framework builds a new fixture object for each test, so files never pass from one test
    // to another. Cases inside one test do share the directory, and must overwrite or use
    // different names.
    TemporaryDirectory root;
};

TEST_F(FileTest, ReadLineSplitsAtLineEnds)
{
    using Lines = std::vector<std::string>;
    // The cases below treat 1023 characters as one whole chunk. With 1022 characters before
    // "\r\n", the carriage return is the last character of the first chunk and the line feed
    // starts the second, so the return can only be recognised as part of a line end after the next
    // chunk is read.
    const std::string chunk(1023, 'c');
    struct Case
    {
        const char* name;
        // A std::string rather than a char pointer, because one case contains a zero byte; that
        // case also passes its length, or the text would end at "a".
        std::string content;
        Lines expected;
    };
    const Case cases[] = {
        {"empty file", "", {}},
        {"final line without a line feed", "a\nb", {"a", "b"}},
        {"carriage return and line feed", "a\r\nb\r\n", {"a", "b"}},
        {"empty lines", "a\r\n\r\nb\n\n", {"a", "", "b", ""}},
        {"line end split between chunks", std::string(1022, 'x') + "\r\ny\n", {std::string(1022, 'x'), "y"}},
        {"long line", std::string(3000, 'x') + "\nnext\n", {std::string(3000, 'x'), "next"}},
        {"one whole chunk without line feed", chunk, {chunk}},
        {"two whole chunks without line feed", chunk + chunk, {chunk + chunk}},
        {"zero bytes are kept", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
        {"blanks are kept", "  a \t\n", {"  a \t"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readLines(c.content), c.expected);
    }
}

TEST_F(FileTest, ReadLineTrims)
{
    // Trimming works on one line at a time and only at its ends: "  a b \t\r" becomes "a b" with
    // its inner blank kept. The line holding just a tab becomes empty but is still returned, not
    // skipped.
    EXPECT_EQ(readLines("  a b \t\r\n\t\n x\n", true), (std::vector<std::string>{"a b", "", "x"}));
}

TEST_F(FileTest, OperationsCheckOpenAndMode)
{
    // The file behind the closed stream exists, so the refusals can only come from the stream not
    // being open.
    writeTextFile(root / "data", "content");
    RegularFile closed(root / "data");
    RegularFile reading(root / "data");
    reading.open(File::kModeRead);
    RegularFile writing(root / "out");
    writing.open(File::kModeWrite);
    RegularFile appending(root / "out2");
    appending.open(File::kModeAppend);

    char buffer[8];
    std::string text;
    struct Case
    {
        const char* name;
        // Operations are stored and run later in the loop, capturing the streams and buffers by
        // reference; those therefore have to outlive the table. In the copy cases one side is
        // always usable, so the message can be traced to the other: "copy into a reader" uses the
        // same readable stream as its source.
        std::function<void()> operation;
        std::string message;
    };
    const Case cases[] = {
        {"read closed", [&] { closed.read(buffer, 1); }, "File is not opened"},
        {"write closed", [&] { closed.write("x", 1); }, "File is not opened"},
        {"readLine closed", [&] { closed.readLine(text, false); }, "File is not opened"},
        {"readAll closed", [&] { closed.readAll(text); }, "File is not opened"},
        {"eof closed", [&] { closed.eof(); }, "File is not opened"},
        {"flush closed", [&] { closed.flush(); }, "File is not opened"},
        {"tell closed", [&] { closed.tell(); }, "File is not opened"},
        {"seek closed", [&] { closed.seek(0, SEEK_SET); }, "File is not opened"},
        {"printf closed", [&] { closed.printf("x"); }, "File is not opened"},
        {"lock closed", [&] { closed.lock(); }, "File is not opened"},
        {"copy from closed", [&] { writing.copyFrom(closed); }, "File is not opened"},
        {"copy to closed", [&] { closed.copyFrom(reading); }, "File is not opened"},
        {"read when writing", [&] { writing.read(buffer, 1); }, "Invalid file mode"},
        {"read when appending", [&] { appending.read(buffer, 1); }, "Invalid file mode"},
        {"readLine when writing", [&] { writing.readLine(text, false); }, "Invalid file mode"},
        {"readAll when writing", [&] { writing.readAll(text); }, "Invalid file mode"},
        {"write when reading", [&] { reading.write("x", 1); }, "Invalid file mode"},
        {"copy from a writer", [&] { appending.copyFrom(writing); }, "Invalid file mode"},
        {"copy into a reader", [&] { reading.copyFrom(reading); }, "Invalid file mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageOf(c.operation), c.message);
    }
}

TEST_F(FileTest, OpenFailures)
{
    RegularFile file(root / "never");
    // An unknown mode is refused before the disk is touched, so no file appears.
    EXPECT_EQ(messageOf([&] { file.open(3); }), "Unknown file stream mode");
    EXPECT_FALSE(fs::exists(root / "never"));

    const std::string missing = root / "missing/file";
    // With false as the second argument, missing directories are not created and opening for
    // writing fails.
    RegularFile noDirectories(missing, false);
    EXPECT_EQ(messageOf([&] { noDirectories.open(File::kModeWrite); }), "Invalid file path '" + missing + "'");
    EXPECT_FALSE(noDirectories.isOpen());
    // The mode of the failed attempt is remembered although the stream is closed, so getMode alone
    // does not tell whether a file is open. The next line shows that another open may follow a
    // failed one.
    EXPECT_EQ(noDirectories.getMode(), File::kModeWrite);
    EXPECT_EQ(messageOf([&] { noDirectories.open(File::kModeRead); }), "Invalid file path '" + missing + "'");
}

TEST_F(FileTest, ADirectoryIsNotOpenedInAnyMode)
{
    // The C library opens a directory for reading; reads would then see an empty file.
    const std::string directory = root.str();
    // After each refusal the stream must count as closed, so that reads raise instead of returning
    // an empty text.
    for (int mode : {File::kModeRead, File::kModeWrite, File::kModeAppend}) {
        SCOPED_TRACE(mode);
        RegularFile file(directory);
        EXPECT_EQ(messageOf([&] { file.open(mode); }), "Invalid file path '" + directory + "'");
        EXPECT_FALSE(file.isOpen());
        std::string text;
        EXPECT_EQ(messageOf([&] { file.readLine(text, false); }), "File is not opened");
        EXPECT_EQ(messageOf([&] { file.readAll(text); }), "File is not opened");
    }
    LogFile log(directory);
    EXPECT_EQ(messageOf([&] { log.open(File::kModeWrite); }), "Invalid file path '" + directory + "'");
}

TEST_F(FileTest, WriteNewMakesAPrivateFileAndNeverWritesIntoOneThatIsThere)
{
    {
        RegularFile file(root / "made/new", true);
        file.open(File::kModeWriteNew);
        EXPECT_EQ(file.getMode(), File::kModeWriteNew);
        EXPECT_EQ(file.printf("%s", "data"), 4);
        // The mode is checked even for a request of zero bytes, and the null buffer is never used.
        EXPECT_EQ(messageOf([&] { file.read(nullptr, 0); }), "Invalid file mode");
        EXPECT_EQ(file.close(), 0);
    }
    EXPECT_EQ(readTextFile(root / "made/new"), "data");
    // The mask leaves only the nine permission bits, which must be exactly 0600: nothing for group
    // or others.
    EXPECT_EQ(fs::status(root / "made/new").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    writeTextFile(root / "outside", "outside");
    struct Case
    {
        const char* name;
        // Puts something at the path before the open. Its case name doubles as the file name,
        // which is why "regular file" is read back further down.
        std::function<void(const std::string& path)> plant;
    };
    const Case cases[] = {
        {"regular file", [](const std::string& path) { writeTextFile(path, "old"); }},
        {"link to a file", [&](const std::string& path) { fs::create_symlink(root / "outside", path); }},
        {"dangling link", [&](const std::string& path) { fs::create_symlink(root / "nowhere", path); }},
        {"directory", [](const std::string& path) { fs::create_directory(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root / c.name;
        c.plant(path);
        // symlink_status does not follow links. A link replaced by a regular file would therefore
        // show as a change of type, and the dangling link can be examined although its target is
        // absent.
        const fs::file_status before = fs::symlink_status(path);
        RegularFile file(path);
        EXPECT_EQ(messageOf([&] { file.open(File::kModeWriteNew); }), "Invalid file path '" + path + "'");
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(fs::symlink_status(path).type(), before.type());
    }
    // The type alone would not reveal a write, so contents are compared too. "nowhere" must still
    // be absent: an open that followed the dangling link would have created it.
    EXPECT_EQ(readTextFile(root / "regular file"), "old");
    EXPECT_EQ(readTextFile(root / "outside"), "outside");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "nowhere")));

    const std::string fifo = root / "fifo";
    HeldFifo held(fifo);
    // Opening a FIFO normally waits for its other end, so the test stops here if the FIFO could
    // not be held.
    ASSERT_TRUE(held.isHeld());
    RegularFile file(fifo);
    EXPECT_EQ(messageOf([&] { file.open(File::kModeWriteNew); }), "Invalid file path '" + fifo + "'");
}

TEST_F(FileTest, ReadRegularRefusesAnythingButARegularFileAtOnce)
{
    writeTextFile(root / "data", "content");
    {
        RegularFile file(root / "data");
        file.open(File::kModeReadRegular);
        // Asked before anything is read, so it is the full length of "content".
        EXPECT_EQ(file.bytesLeft(), std::optional<std::uint64_t>(7));
        std::string text;
        EXPECT_EQ(file.readAll(text), 7u);
        EXPECT_EQ(text, "content");
        EXPECT_EQ(messageOf([&] { file.write("x", 1); }), "Invalid file mode");
    }

    const std::string fifo = root / "fifo";
    HeldFifo held(fifo);
    ASSERT_TRUE(held.isHeld());
    fs::create_symlink(root / "data", root / "link");
    fs::create_directory(root / "directory");
    // The link leads to a readable regular file, so its refusal is about the link itself. A
    // missing file gives the same message as the wrong kinds, which means the text does not tell
    // them apart.
    const std::string cases[] = {root / "link", fifo, root / "directory", "/dev/null", root / "missing"};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        RegularFile file(path);
        EXPECT_EQ(messageOf([&] { file.open(File::kModeReadRegular); }), "Invalid file path '" + path + "'");
        EXPECT_FALSE(file.isOpen());
    }
}

// A sparse file on a file system that allows one larger than any text (tmpfs does).
class HugeSparseFile
{
public:
    // Growing an empty file reserves no data blocks where sparse files are supported. The
    // error_code overloads report a refusal without throwing, and made becomes true only if the
    // reported size matches the request.
    explicit HugeSparseFile(std::uintmax_t size)
    {
        std::error_code error;
        // The process id keeps test runs that overlap from sharing one file.
        path = "/dev/shm/halvo-huge-" + std::to_string(::getpid());
        writeTextFile(path, "");
        fs::resize_file(path, size, error);
        made = !error && fs::file_size(path, error) == size;
    }
    // Removes the file whether or not the resize worked, and ignores failure, since a destructor
    // must not throw.
    ~HugeSparseFile()
    {
        std::error_code error;
        fs::remove(path, error);
    }

    std::string path;
    bool made = false;
};

TEST_F(FileTest, ReadAllOfAFileLargerThanAnyTextRaisesAFileError)
{
    std::string text = "kept";
    // One byte more than a string can ever hold, the smallest size that has to be refused.
    HugeSparseFile huge(static_cast<std::uintmax_t>(text.max_size()) + 1);
    if (!huge.made)
        GTEST_SKIP() << "no file system here takes a sparse file of that size";
    RegularFile file(huge.path);
    file.open(File::kModeRead);
    EXPECT_EQ(messageOf([&] { file.readAll(text); }), "unable to read (error=" + std::to_string(EFBIG) + ")");
    // The caller's text is untouched by the failure.
    EXPECT_EQ(text, "kept");
}

TEST_F(FileTest, LogFileWritesLandAtTheEndEvenAfterAnotherStreamEmptiedIt)
{
    const std::string path = root / "logs/a.log";
    LogFile first(path);
    first.open(File::kModeWrite);  // makes the missing directory
    // 26 characters and the line feed.
    EXPECT_EQ(first.printf("%s\n", "an old line of some length"), 27);
    EXPECT_EQ(readTextFile(path), "an old line of some length\n") << "nothing is held in a buffer";

    LogFile second(path);
    // Empties the file while the first stream is still open on it.
    second.open(File::kModeWrite);
    EXPECT_EQ(second.tell(), 0);
    // The file is now 4 bytes long, while the first stream has already written 27. If that stream
    // went on from its old position, "late" would follow a gap of zero bytes; the expected text
    // shows it landing at offset 4 instead.
    second.printf("new\n");
    // A message that was on its way to the previous stream.
    first.printf("late\n");
    const std::string large(10000, 'L');
    IWriter::writeString(second, large + "\n");
    EXPECT_EQ(readTextFile(path), "new\nlate\n" + large + "\n");
    // The position includes the bytes the other stream wrote: 4 + 5 + 10001 = 10010.
    EXPECT_EQ(second.tell(), static_cast<std::int64_t>(readTextFile(path).size()));

    LogFile appending(path);
    appending.open(File::kModeAppend);
    appending.printf("%d", 7);
    EXPECT_EQ(readTextFile(path), "new\nlate\n" + large + "\n7");

    LogFile reading(path);
    reading.open(File::kModeRead);
    std::string line;
    EXPECT_EQ(reading.readLine(line, false), 3);
    EXPECT_EQ(line, "new");
}

TEST_F(FileTest, WritingCreatesMissingDirectoriesWhenAsked)
{
    for (int mode : {File::kModeWrite, File::kModeAppend}) {
        SCOPED_TRACE(mode);
        // A directory named after the mode, so the second pass also starts with its directories
        // missing.
        const std::string path = root / ("m" + std::to_string(mode) + "/a/b/file.txt");
        RegularFile file(path, true);
        file.open(mode);
        EXPECT_TRUE(file.isOpen());
        EXPECT_TRUE(file.isRegular());
        file.write("hello", 5);
        EXPECT_EQ(file.close(), 0);
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(readTextFile(path), "hello");
    }
}

TEST_F(FileTest, WriteEmptiesAndAppendAdds)
{
    const std::string path = root / "file";
    {
        RegularFile file(path);
        file.open(File::kModeWrite);
        EXPECT_EQ(file.printf("%s=%d\n", "a", 1), 4);
        // There is no close in between: opening again has to flush the four bytes of the first
        // stream before it is given up.
        file.open(File::kModeAppend); // reopening keeps what was buffered
        EXPECT_EQ(IWriter::writeString(file, "b=2\n"), 4u);
    }
    EXPECT_EQ(readTextFile(path), "a=1\nb=2\n");
    {
        RegularFile file(path);
        // Eight bytes are in the file at this point, and only the new one may remain.
        file.open(File::kModeWrite);
        EXPECT_EQ(file.write("c", 1), 1u);
        EXPECT_EQ(file.tell(), 1);
    }
    EXPECT_EQ(readTextFile(path), "c");
}

TEST_F(FileTest, ReadAllAndPositions)
{
    const std::string content = std::string(5000, 'q') + "end";
    writeTextFile(root / "data", content);
    RegularFile file(root / "data");
    file.open(File::kModeRead);
    char start[3];
    EXPECT_EQ(file.read(start, 3), 3u);
    std::string text;
    // Three bytes were already consumed, yet all 5003 come back: readAll starts from the beginning
    // of the file, not from the current position.
    EXPECT_EQ(file.readAll(text), content.size());
    EXPECT_EQ(text, content);

    file.seek(-3, SEEK_END);
    EXPECT_EQ(file.tell(), static_cast<std::int64_t>(content.size() - 3));
    file.seek(0, SEEK_SET);
    file.skip(5000);
    char end[8];
    // Eight bytes are requested and three are left. The short count is not an error, and it is
    // this read running into the end that makes eof true.
    EXPECT_EQ(file.read(end, sizeof end), 3u);
    EXPECT_EQ(std::string(end, 3), "end");
    EXPECT_TRUE(file.eof());
    EXPECT_EQ(file.flush(), 0);
}

TEST_F(FileTest, BytesLeftOfAFileOpenForReading)
{
    writeTextFile(root / "data", "0123456789");
    RegularFile file(root / "data");
    EXPECT_EQ(file.bytesLeft(), std::nullopt); // not open
    file.open(File::kModeRead);
    EXPECT_EQ(file.bytesLeft(), std::optional<std::uint64_t>(10));
    char four[4];
    file.read(four, 4);
    EXPECT_EQ(file.bytesLeft(), std::optional<std::uint64_t>(6));
    file.seek(20, SEEK_SET);
    // Position 20 lies beyond the 10 bytes. The answer is 0 and not the difference, which would
    // wrap to a huge unsigned number.
    EXPECT_EQ(file.bytesLeft(), std::optional<std::uint64_t>(0));
    file.close();

    // Writing: nothing to read, and the size says nothing.
    RegularFile written(root / "written");
    written.open(File::kModeWrite);
    EXPECT_EQ(written.bytesLeft(), std::nullopt);
}

TEST_F(FileTest, APipeCannotTellItsBytesLeft)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Three bytes are waiting, so the missing answer cannot be explained by an empty pipe.
    ASSERT_EQ(::write(ends[1], "abc", 3), 3);
    ::close(ends[1]);
    // The path refers to the descriptor by number, so the original may be closed only after this
    // second open has succeeded.
    RegularFile pipe("/dev/fd/" + std::to_string(ends[0]));
    pipe.open(File::kModeRead);
    ::close(ends[0]);
    EXPECT_EQ(pipe.bytesLeft(), std::nullopt);
}

TEST_F(FileTest, CopyFrom)
{
    struct Case
    {
        const char* name;
        std::string content;
    };
    const Case cases[] = {{"empty", ""}, {"several buffers", std::string(3000, 'k') + "tail"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeTextFile(root / "source", c.content);
        RegularFile source(root / "source");
        source.open(File::kModeRead);
        RegularFile target(root / "target");
        target.open(File::kModeWrite);
        // The result is 0 for the empty source and for 3004 bytes alike, so it is not a count of
        // bytes copied.
        EXPECT_EQ(target.copyFrom(source), 0u);
        target.close();
        EXPECT_EQ(readTextFile(root / "target"), c.content);
    }
}

TEST_F(FileTest, WriteFailuresAreReported)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    RegularFile file("/dev/full");
    file.open(File::kModeWrite);
    // Small writes stay in the stream's buffer: its failure shows when it is flushed.
    EXPECT_EQ(file.write("x", 1), 1u);
    // /dev/full refuses data with "no space left", error 28 on Linux.
    EXPECT_NE(file.flush(), 0);
    // 65536 bytes are more than the stream buffers, so the device is reached, and the failure
    // raised, within the call itself.
    const std::string big(1 << 16, 'b');
    EXPECT_EQ(messageOf([&] { file.write(big.data(), big.size()); }), "unable to write (error=28)");
    EXPECT_EQ(messageOf([&] { file.printf("%s", big.c_str()); }), "unable to write (error=28)");
}

TEST_F(FileTest, DestructorClosesAndFlushes)
{
    {
        RegularFile file(root / "file");
        file.open(File::kModeWrite);
        // No close or flush follows; leaving the block must put the bytes on disk.
        file.write("kept", 4);
    }
    EXPECT_EQ(readTextFile(root / "file"), "kept");
}

TEST_F(FileTest, PathParts)
{
    // The file is never opened: the parts come from the path text alone. Backslashes turn into
    // slashes, and only the last extension is dropped, so ".tar" stays.
    RegularFile file("C:\\dir\\archive.tar.gz");
    EXPECT_EQ(file.getDirectory(), "C:/dir");
    EXPECT_EQ(file.getFileName(false), "archive.tar.gz");
    EXPECT_EQ(file.getFileName(true), "archive.tar");
    file.setPath("other/name.txt");
    EXPECT_EQ(file.getPath(), "other/name.txt");
    EXPECT_EQ(file.getDirectory(), "other");
}

// Hooks run in the order open, then close; a file that does not provide an operation refuses it.
class HookedFile : public RegularFile
{
public:
    using RegularFile::RegularFile;
    // Each hook appends to one string, which records order and number of calls: a second close
    // hook would give "open;close;close;".
    void afterOpen() override { events += "open;"; }
    void beforeClose() override { events += "close;"; }
    std::string events;
};

TEST_F(FileTest, OpenAndCloseHooks)
{
    HookedFile file(root / "hooked");
    file.open(File::kModeWrite);
    file.close();
    EXPECT_EQ(file.events, "open;close;");
}

// Answers only the two state queries and leaves the rest to File, so the calls below reach the
// base implementations.
class BareFile : public File
{
public:
    bool isRegular() const override { return false; }
    bool isOpen() const override { return false; }
};

TEST_F(FileTest, BaseFileRefusesEveryOperation)
{
    BareFile file;
    char buffer[1];
    std::string line;
    const std::function<void()> operations[] = {
        [&] { file.read(buffer, 1); },   [&] { file.eof(); },          [&] { file.skip(1); },
        [&] { file.open("x", 0); },      [&] { file.open(0); },        [&] { file.close(); },
        [&] { file.readLine(line, 0); }, [&] { file.flush(); },        [&] { file.write("x", 1); },
        [&] { file.tell(); },            [&] { file.seek(0, SEEK_SET); },
    };
    for (std::size_t i = 0; i < std::size(operations); ++i) {
        // The operations have no names, so a failure is identified by its index.
        SCOPED_TRACE(i);
        EXPECT_EQ(messageOf(operations[i]), "invalid operation");
    }
    // Seen as a reader, the same object has usable defaults that do not raise: little endian and
    // no format version, reported as 0.
    IReader& reader = file;
    EXPECT_TRUE(reader.isLittleEndian());
    EXPECT_FALSE(reader.hasFormatVersion());
    EXPECT_EQ(reader.formatVersion(), 0);
}

} // namespace
} // namespace Halvo::Common
