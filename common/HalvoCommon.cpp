#include "common/HalvoCommon.h"
#include "common/io/File.h"

#include <utility>
#include <vector>

#include "common/Log.h"
#include "common/ProductIdentity.h"
#include "common/Text.h"
#include "common/io/FileSystem.h"

namespace Halvo::Common {

namespace {

void flushQuietly(const std::shared_ptr<File>& file)
{
    if (!file || !file->isOpen())
        return;
    try {
        file->flush();
    } catch (const Exception&) {
        // A log file that cannot be written is not worth failing for.
    }
}

} // namespace

HalvoCommon::HalvoCommon() : HalvoCommon("Halvo" HALVO_PRODUCT_EDITION, HALVO_PRODUCT_VERSION) {}

HalvoCommon::HalvoCommon(std::string productName, std::string productVersion)
    : currentConsole(&ownConsole),
      ownConsole(false),
      productName(std::move(productName)),
      productVersion(std::move(productVersion))
{
}

HalvoCommon::~HalvoCommon()
{
    // Each file closes when its last holder lets go of it, which is here unless a message is still
    // being written to it.
    std::shared_ptr<File> files[] = {std::atomic_exchange(&logFile, std::shared_ptr<File>()),
                                     std::atomic_exchange(&sessionLogFile, std::shared_ptr<File>())};
    for (std::shared_ptr<File>& file : files) {
        flushQuietly(file);
        file.reset();
    }
}

void HalvoCommon::setConsole(Console* console)
{
    currentConsole.store(console ? console : &ownConsole, std::memory_order_release);
}

std::string HalvoCommon::getProductVersion(int parts) const
{
    if (parts <= 0)
        return productVersion;
    std::vector<std::string> pieces;
    splitString(productVersion, ".", pieces, false);
    std::string result;
    for (std::size_t i = 0; i < pieces.size() && i < static_cast<std::size_t>(parts); ++i) {
        if (i > 0)
            result += '.';
        result += pieces[i];
    }
    return result;
}

std::string HalvoCommon::getProductDisplayName() const
{
    return replaceAll(productName, "Halvo", "Halvo ");
}

void HalvoCommon::setLogFile(const std::string& path, bool keepHistory)
{
    createDirectories(getDirectoryName(path));
    // The new file may be the previous one again: what that stream still buffers must reach the disk
    // before the file is emptied, not be written over the new content when the stream closes.
    flushQuietly(getLogFile());
    // Every message goes to the end of the file at once: see LogFile.
    auto file = std::make_shared<LogFile>(path);
    file->open(File::kModeWrite);
    const std::shared_ptr<File> sessionLog = getSessionLogFile();
    if (keepHistory && sessionLog) {
        // What the session log still buffers belongs to the history too.
        flushQuietly(sessionLog);
        RegularFile history(sessionLog->getPath(), true);
        history.open(File::kModeRead);
        file->copyFrom(history);
        history.close();
    }
    std::atomic_store(&logFile, std::shared_ptr<File>(std::move(file)));
}

std::shared_ptr<File> HalvoCommon::getLogFile() const
{
    return std::atomic_load(&logFile);
}

std::shared_ptr<File> HalvoCommon::getSessionLogFile() const
{
    return std::atomic_load(&sessionLogFile);
}

void HalvoCommon::setSessionLogFile(std::shared_ptr<File> file)
{
    std::atomic_store(&sessionLogFile, std::move(file));
}

void HalvoCommon::flushLogFiles()
{
    // The session log first, then the log file: the order in which the core's release flushes them.
    flushQuietly(getSessionLogFile());
    flushQuietly(getLogFile());
}

} // namespace Halvo::Common
