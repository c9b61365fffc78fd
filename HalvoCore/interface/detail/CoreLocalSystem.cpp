/*
 * Serves the host's requests on logging, memory figures, updates, temporary directories and
 * product identity, mostly by forwarding to HalvoCommon or HalvoCore and converting the results to
 * interface types. The console, the log file and the session log each have an atomic mask of
 * levels, changed one bit at a time through shared helpers. The core dump path is the one piece of
 * state held here, under a mutex of its own.
 */
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "HalvoCore/interface/detail/CoreLocalInterface.h"
#include "common/HalvoCommon.h"
#include "common/Log.h"
#include "common/Questions.h"
#include "common/io/File.h"
#include "common/io/Process.h"
#include "core/metering/Metering.h"
#include "core/session/HalvoCore.h"

namespace Halvo::Core {

using CoreI::availableMemoryReturn;
using CoreI::checkForUpdatesReturn;
using CoreI::String;
using CoreI::Verbose;

namespace {

// The level taken as an unsigned bit number modulo 32: any level, -1 included, names one bit.
std::int32_t levelBit(Verbose const& level)
{
    // Level 2 gives 1 << 2 = 4, and level 34 gives the same bit. Level -1 becomes 4294967295,
    // whose remainder is 31, the top bit; the shift is done on an unsigned 1 so that it is well
    // defined there too.
    return static_cast<std::int32_t>(1u << (static_cast<std::uint32_t>(static_cast<std::int32_t>(level)) % 32u));
}

void addBit(std::atomic<std::int32_t>& mask, Verbose const& level)
{
    // One atomic step, so two threads adding different levels at once both take effect; a separate
    // load and store could lose one of them. Adding a level twice changes nothing.
    mask.fetch_or(levelBit(level), std::memory_order_acq_rel);
}

void removeBit(std::atomic<std::int32_t>& mask, Verbose const& level)
{
    // Clears one bit and keeps the rest: removing level 1 from mask 6 gives 6 & ~2 = 4. A level
    // that is not set leaves the mask as it was.
    mask.fetch_and(~levelBit(level), std::memory_order_acq_rel);
}

// Kept for the host; nothing in the system writes a core dump.
std::mutex coreDumpMutex;
// Built on first use. The string has no protection of its own, so a caller must hold coreDumpMutex
// for as long as it uses the reference.
std::string& coreDumpFile()
{
    static std::string path;
    return path;
}

} // namespace

void CoreLocalInterface::addConsoleVerbose(Verbose const& level)
{
    addBit(Common::HalvoCommon::get()->consoleMask, level);
}

void CoreLocalInterface::removeConsoleVerbose(Verbose const& level)
{
    removeBit(Common::HalvoCommon::get()->consoleMask, level);
}

void CoreLocalInterface::addLogFileVerbose(Verbose const& level)
{
    addBit(Common::HalvoCommon::get()->logFileMask, level);
}

void CoreLocalInterface::removeLogFileVerbose(Verbose const& level)
{
    removeBit(Common::HalvoCommon::get()->logFileMask, level);
}

void CoreLocalInterface::addSessionLogFileVerbose(Verbose const& level)
{
    addBit(Common::HalvoCommon::get()->sessionLogMask, level);
}

void CoreLocalInterface::removeSessionLogFileVerbose(Verbose const& level)
{
    removeBit(Common::HalvoCommon::get()->sessionLogMask, level);
}

void CoreLocalInterface::log(String const& message, Verbose const& level)
{
    // In each branch the message is passed as an argument to "%s", never as the format, so a
    // percent sign in a host's text is printed as it stands.
    switch (static_cast<std::int32_t>(level)) {
    case Common::kLevelError:
        Common::logError("%s", message.c_str());
        break;
    case Common::kLevelWarning:
        Common::logWarning("%s", message.c_str());
        break;
    // A script message goes to both the script log and the info log.
    case Common::kLevelScript:
        Common::logScript("%s", message.c_str());
        Common::logInfo("%s", message.c_str());
        break;
    // A level with no case of its own is logged as info instead of being refused.
    default:
        Common::logInfo("%s", message.c_str());
        break;
    }
}

void CoreLocalInterface::setLogFile(String const& path, bool const& keepHistory)
{
    Common::HalvoCommon::get()->setLogFile(path.c_str(), keepHistory);
}

String CoreLocalInterface::getLogFile()
{
    // Holding the shared pointer keeps the file object alive while its path is read, even if the
    // log file is replaced meanwhile. With no log file the result is an empty text.
    const std::shared_ptr<Common::File> file = Common::HalvoCommon::get()->getLogFile();
    return String(file ? file->getPath().c_str() : "");
}

void CoreLocalInterface::setCoreDumpFile(String const& path)
{
    std::lock_guard<std::mutex> lock(coreDumpMutex);
    coreDumpFile() = path.c_str();
}

bool CoreLocalInterface::isInteractiveMode()
{
    return Common::HalvoCommon::get()->getConsole()->isInteractive();
}

void CoreLocalInterface::setInteractiveMode(bool const& interactive)
{
    Common::HalvoCommon::get()->getConsole()->interactive.store(interactive);
}

availableMemoryReturn CoreLocalInterface::availableMemory()
{
    std::uint64_t totalVirtual = 0;
    std::uint64_t freePhysical = 0;
    std::uint64_t totalPhysical = 0;
    // One figure is returned and three come through pointers, in another order than the result
    // takes them: free before total, virtual before physical.
    const std::uint64_t freeVirtual = Common::getMemoryStatus(&totalVirtual, &freePhysical, &totalPhysical);
    return availableMemoryReturn(static_cast<std::int64_t>(freeVirtual), static_cast<std::int64_t>(totalVirtual),
                                 static_cast<std::int64_t>(freePhysical), static_cast<std::int64_t>(totalPhysical));
}

std::int64_t CoreLocalInterface::getMemoryUsagePeak()
{
    // The division drops the remainder, so 1999999 gives 1.
    return static_cast<std::int64_t>(Common::getPeakProcessMemory() / 1000000u);
}

checkForUpdatesReturn CoreLocalInterface::checkForUpdates()
{
    std::string version;
    std::string link;
    std::string info;
    // The three texts are used only when an update is found; otherwise the host gets false with
    // empty texts.
    if (!HalvoCore::get()->checkForUpdates(&version, &link, &info)) {
        Common::logInfo("Current version is up to date\n");
        return checkForUpdatesReturn(false, "", "", "");
    }
    Common::logInfo("New version available : %s\n", version.c_str());
    Common::logInfo("Download url : %s\n", link.c_str());
    return checkForUpdatesReturn(true, version.c_str(), link.c_str(), info.c_str());
}

void CoreLocalInterface::clearOtherTemporaryDirectories()
{
    // The user has to confirm first, as the directories of a process still running would be
    // cleared too; a no leaves them all in place.
    if (Common::askYesNo("%s", 1, "Are you sure that no other process of halvo is running ?"))
        HalvoCore::get()->clearOtherTemporaryDirectories();
}

String CoreLocalInterface::getTempDirectory()
{
    return String(HalvoCore::get()->getTempDirectory().c_str());
}

String CoreLocalInterface::getVersion()
{
    return String(HalvoCore::getVersion().c_str());
}

String CoreLocalInterface::getProductName()
{
    return String(Common::HalvoCommon::get()->getProductName().c_str());
}

String CoreLocalInterface::getCustomVersionTag()
{
    // A fixed text; no setting is read for it.
    return String("Undefined");
}

String CoreLocalInterface::getHalvoWebsiteURL()
{
    return String(HalvoCore::getHalvoWebsiteURL().c_str());
}

void CoreLocalInterface::pushAnalytic(String const& name, String const& data)
{
    HalvoCore& core = *HalvoCore::get();
    Metering* const metering = core.getMetering();
    // The event is dropped silently when analytics are disabled or there is no metering object.
    // The pointer is fetched once, so the one tested is the one used.
    if (core.enableAnalytics.get() && metering != nullptr)
        metering->pushCustomEvent(name.c_str(), data.c_str());
}

void CoreLocalInterface::setCurrentThreadAsProcessThread()
{
    HalvoCore::get()->setCurrentThreadAsProcessThread();
}

} // namespace Halvo::Core
