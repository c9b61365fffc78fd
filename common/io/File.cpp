/*
 * Gives files one interface over stdio streams, with failures raised as ExceptionFile. The base
 * class refuses the stream operations, so a subclass supplies the ones it supports. RegularFile
 * holds the stream: open checks the mode, closes an earlier stream, gets a new one from openStream
 * and then calls afterOpen, while close calls beforeClose first. Its reads and writes depend on
 * the stream and mode that open stored, and check them before touching the stream. LogFile changes
 * how the stream is opened for writing and sends each formatted text through a single write.
 */
#include "common/io/File.h"

#include <cerrno>
#include <cstdarg>
#include <new>
#include <stdexcept>
#include <vector>

#include "common/Exception.h"
#include "common/Text.h"
#include "common/io/FileSystem.h"
#include "common/os/Files.h"

namespace Halvo::Common {

namespace {

constexpr std::size_t kLineChunkSize = 1024;
// One buffer per thread, shared by all files read there. Its content counts only until the next
// chunk is read, so readLineInto copies it into the line at once.
thread_local char lineChunk[kLineChunkSize];

[[noreturn]] void invalidOperation()
{
    throw ExceptionFile("invalid operation", "", "", 0);
}

bool isLineEnd(char character)
{
    return character == '\n' || character == '\r';
}

[[noreturn]] void unableToRead(int error)
{
    throw ExceptionFile("unable to read (error=%d)", "", "", 0, error);
}

// Runs a read that fills a text: a text that cannot hold the data raises a file error, not the
// standard error of the text.
template <typename Operation>
auto readingIntoText(Operation operation) -> decltype(operation())
{
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        // No file operation failed here, so errno says nothing useful; a fixed code stands in for
        // it, ENOMEM for missing memory and EFBIG for a text beyond its maximum size.
        unableToRead(ENOMEM);
    } catch (const std::length_error&) {
        unableToRead(EFBIG);
    }
}

void checkMode(int mode)
{
    switch (mode) {
    case File::kModeRead:
    case File::kModeWrite:
    case File::kModeAppend:
    case File::kModeWriteNew:
    case File::kModeReadRegular:
        return;
    default:
        throw ExceptionFile("Unknown file stream mode", "", "", 0);
    }
}

bool isReading(int mode)
{
    return mode == File::kModeRead || mode == File::kModeReadRegular;
}

} // namespace

File::File(const std::string& path) : path(path) {}

File::~File() = default;

std::uint64_t File::read(void*, std::uint64_t)
{
    invalidOperation();
}

bool File::eof()
{
    invalidOperation();
}

// Moves relative to the current position, so a negative count goes back. It works wherever seek
// does.
void File::skip(std::int64_t count)
{
    seek(count, SEEK_CUR);
}

void File::afterOpen() {}

void File::beforeClose() {}

void File::open(const std::string&, int)
{
    invalidOperation();
}

// Uses the path given at construction and leaves the work to the open that takes a path.
void File::open(int mode)
{
    open(path, mode);
}

int File::close()
{
    invalidOperation();
}

int File::readLine(std::string&, bool)
{
    invalidOperation();
}

int File::flush()
{
    invalidOperation();
}

std::uint64_t File::write(const void*, std::uint64_t)
{
    invalidOperation();
}

std::int64_t File::tell()
{
    invalidOperation();
}

void File::seek(std::int64_t, int)
{
    invalidOperation();
}

// Describes the path given at construction, also after another path was passed to open, since open
// does not store it.
std::string File::getDirectory() const
{
    return getDirectoryName(path);
}

std::string File::getFileName(bool withoutExtension) const
{
    return Common::getFileName(path, withoutExtension);
}

RegularFile::RegularFile(const std::string& path, bool createMissingDirectories)
    : File(path), createMissingDirectories(createMissingDirectories)
{
}

// The subclass part is already gone here, so an override of beforeClose in a subclass does not
// run. The result of close is dropped as well: a caller who must know that buffered data was
// written calls close or flush first.
RegularFile::~RegularFile()
{
    try {
        close();
    } catch (const Exception& error) {
        logExceptionMessage(error);
    }
}

void RegularFile::requireOpen() const
{
    if (!stream)
        throw ExceptionFile("File is not opened", "", "", 0);
}

// The stream is checked first because the mode has a meaning only while a stream is open.
void RegularFile::requireReadable() const
{
    requireOpen();
    if (!isReading(mode))
        throw ExceptionFile("Invalid file mode", "", "", 0);
}

void RegularFile::requireWritable() const
{
    requireOpen();
    if (isReading(mode))
        throw ExceptionFile("Invalid file mode", "", "", 0);
}

// Returns what fread delivered. A count below the request means the end of the file or a read
// error, and neither raises.
std::uint64_t RegularFile::read(void* buffer, std::uint64_t count)
{
    requireReadable();
    return std::fread(buffer, 1, count, stream);
}

// Turns true only once a read has run into the end; standing exactly behind the last byte is not
// enough.
bool RegularFile::eof()
{
    requireOpen();
    return std::feof(stream) != 0;
}

// No value means the amount is unknown: no stream, a writing mode, or a size or position that came
// back negative. With size 100, position 40 gives 60 and position 120 gives 0, where a plain
// unsigned difference would wrap.
std::optional<std::uint64_t> RegularFile::bytesLeft()
{
    if (!stream || !isReading(mode))
        return std::nullopt;
    const std::int64_t size = os::regularFileSize(stream);
    const std::int64_t position = os::tellFile(stream);
    if (size < 0 || position < 0)
        return std::nullopt;
    return position < size ? std::uint64_t(size - position) : 0;
}

void RegularFile::open(const std::string& filePath, int newMode)
{
    // Checked before the old stream is closed, so an unknown mode leaves the open file as it was.
    checkMode(newMode);
    // Reopening without a close must not lose what the open stream still buffers.
    if (stream && close() != 0)
        throw ExceptionFile("unable to close (error=%d)", "", "", 0, errno);
    try {
        if (!isReading(newMode) && createMissingDirectories)
            createDirectories(getDirectoryName(filePath));
        stream = openStream(filePath, newMode);
    } catch (const std::exception&) {
        // Only memory for the path texts can be missing here: the file is not opened all the same.
        stream = nullptr;
    }
    // Stored even when the open failed; that has no effect, as the checks look at the stream
    // before the mode. afterOpen below runs only with an open stream.
    mode = newMode;
    if (!stream)
        throw ExceptionFile("Invalid file path '%s'", "", "", 0, filePath.c_str());
    afterOpen();
}

std::FILE* RegularFile::openStream(const std::string& filePath, int openMode)
{
    switch (openMode) {
    case kModeWriteNew:
        return os::createPrivateFile(filePath);
    case kModeReadRegular:
        return os::openRegularFile(filePath);
    case kModeWrite:
        return openStdioFile(filePath, "wb");
    case kModeAppend:
        return openStdioFile(filePath, "ab");
    // open has already refused unknown modes, so kModeRead is what arrives here from it.
    default:
        return openStdioFile(filePath, "rb");
    }
}

int RegularFile::close()
{
    // Runs even when no stream is open, so an override has to cope with that.
    beforeClose();
    if (!stream)
        return 0;
    std::FILE* closing = stream;
    // Cleared before fclose because the stream is unusable afterwards even if fclose fails. A
    // second close then finds nothing and returns 0.
    stream = nullptr;
    return std::fclose(closing);
}

int RegularFile::readLine(std::string& line, bool trimLine)
{
    requireReadable();
    return readingIntoText([&] { return readLineInto(line, trimLine); });
}

// Joins chunks until one ends in a line end or the file ends. The result is the length of the line
// without its line end, so a blank line gives 0 and only the end of the file gives -1.
int RegularFile::readLineInto(std::string& line, bool trimLine)
{
    line.clear();
    bool readSomething = false;
    bool ended = false;
    do {
        std::size_t count = os::readLineChunk(stream, lineChunk, kLineChunkSize);
        if (count == 0)
            break;
        readSomething = true;
        const bool carriageReturnLast = lineChunk[count - 1] == '\r';
        // Takes off both bytes of "\r\n": "ab\r\n" goes from count 4 to 2. A chunk of line ends
        // alone shrinks to 0 and appends nothing, but still ends the line.
        while (count > 0 && isLineEnd(lineChunk[count - 1])) {
            --count;
            ended = true;
        }
        line.append(lineChunk, count);
        // A full chunk may end between the two bytes of "\r\n": the line feed belongs to this line,
        // not to an empty one after it.
        if (carriageReturnLast) {
            // Another byte belongs to the next line and is put back for the next read.
            const int next = std::fgetc(stream);
            if (next != '\n' && next != EOF)
                std::ungetc(next, stream);
        }
    } while (!ended && !std::feof(stream));
    // A line cut by the end of the file is still a line: -1 only when this call read nothing.
    if (!readSomething)
        return -1;
    if (trimLine)
        line = trim(line, " \t\r\n");
    return static_cast<int>(line.size());
}

int RegularFile::flush()
{
    requireOpen();
    return std::fflush(stream);
}

std::uint64_t RegularFile::write(const void* data, std::uint64_t count)
{
    requireWritable();
    // A count of 0 passes as success, since fwrite then returns 0 too.
    const std::size_t written = std::fwrite(data, 1, count, stream);
    if (written != count)
        throw ExceptionFile("unable to write (error=%d)", "", "", 0, errno);
    return written;
}

std::int64_t RegularFile::printf(const char* format, ...)
{
    requireOpen();
    va_list arguments;
    va_start(arguments, format);
    const int result = std::vfprintf(stream, format, arguments);
    va_end(arguments);
    if (result < 0)
        throw ExceptionFile("unable to write (error=%d)", "", "", 0, errno);
    return result;
}

std::int64_t RegularFile::tell()
{
    requireOpen();
    return tellFile(stream);
}

void RegularFile::seek(std::int64_t offset, int origin)
{
    requireOpen();
    seekFile(stream, offset, origin);
}

std::uint64_t RegularFile::readAll(std::string& text)
{
    requireReadable();
    // The distance to the end is the length. Going back to the start makes the result the whole
    // file, wherever the stream stood before.
    seekFile(stream, 0, SEEK_END);
    const std::int64_t length = tellFile(stream);
    seekFile(stream, 0, SEEK_SET);
    // Compared in 64 bits before the cast to size_t below, which could cut a large length where
    // size_t is narrower.
    if (static_cast<std::uint64_t>(length) > text.max_size())
        unableToRead(EFBIG);
    readingIntoText([&] { text.assign(static_cast<std::size_t>(length), '\0'); });
    const std::size_t count = std::fread(&text[0], 1, text.size(), stream);
    // A file that shrank meanwhile must not leave zero bytes behind its content.
    text.resize(count);
    return count;
}

std::uint64_t RegularFile::copyFrom(RegularFile& source)
{
    // Both sides are checked before the first read, so a wrong mode on either one moves no data.
    source.requireReadable();
    requireWritable();
    char buffer[1024];
    std::uint64_t result = 0;
    for (;;) {
        const std::uint64_t count = source.read(buffer, sizeof buffer);
        result = write(buffer, count);
        if (count == 0)
            return result;
    }
}

bool RegularFile::lock()
{
    requireOpen();
    return lockFile(stream);
}

LogFile::LogFile(const std::string& path) : RegularFile(path, true) {}

std::FILE* LogFile::openStream(const std::string& filePath, int openMode)
{
    // Reading modes and kModeWriteNew keep the base handling. The two other writing modes share
    // openAppendingFile, and its flag is true only for kModeWrite.
    if (openMode != kModeWrite && openMode != kModeAppend)
        return RegularFile::openStream(filePath, openMode);
    return os::openAppendingFile(filePath, openMode == kModeWrite);
}

std::int64_t LogFile::printf(const char* format, ...)
{
    std::vector<char> text;
    va_list arguments;
    va_start(arguments, format);
    bool formatted = false;
    try {
        // On success text must hold at least one element: the write below leaves out the last one,
        // and size() - 1 would wrap for an empty vector. The open and mode checks come with that
        // write, after the formatting.
        formatted = formatText(text, format, arguments);
    } catch (const std::bad_alloc&) {
        va_end(arguments);
        throw ExceptionFile("unable to write (error=%d)", "", "", 0, ENOMEM);
    }
    // Kept before va_end and the throw, so that later calls cannot change the reported code.
    const int error = errno;
    va_end(arguments);
    if (!formatted)
        throw ExceptionFile("unable to write (error=%d)", "", "", 0, error);
    // The stream is unbuffered: one write call is one system write of the whole text.
    return static_cast<std::int64_t>(write(text.data(), static_cast<std::uint64_t>(text.size() - 1)));
}

} // namespace Halvo::Common
