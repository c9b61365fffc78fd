#include "common/io/BufferedWriter.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include "common/Exception.h"
#include "common/LogText.h"

namespace Halvo::Common {

BufferedWriter::BufferedWriter(IWriter& target, std::uint64_t blockSize) : block(blockSize), target(target) {}

BufferedWriter::~BufferedWriter()
{
    try {
        flush();
    } catch (const Exception& error) {
        logExceptionMessage(error);
    } catch (const std::exception& error) {
        // A target may fail with any standard error (a memory buffer that cannot grow): a destructor
        // must not let it out.
        logText(kLevelException, error.what());
    }
}

void BufferedWriter::writeToTarget(const void* data, std::uint64_t count)
{
    errno = 0;
    if (target.write(data, count) != count)
        throw ExceptionFile("unable to write (error=%d)", "", "", 0, errno);
}

void BufferedWriter::flush()
{
    if (pending == 0)
        return;
    // Taken out first: after a failure the destructor must not send a part of them a second time.
    const std::uint64_t count = pending;
    pending = 0;
    writeToTarget(block.data(), count);
}

std::uint64_t BufferedWriter::write(const void* data, std::uint64_t count)
{
    if (block.size() - pending < count) {
        flush();
        if (block.size() < count) {
            writeToTarget(data, count);
            return count;
        }
    }
    if (count == 0)
        return 0;
    std::memcpy(block.data() + pending, data, count);
    pending += count;
    if (pending == block.size()) {
        flush();
    }
    return count;
}

} // namespace Halvo::Common
