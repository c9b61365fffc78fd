#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/Console.h"
#include "common/SessionSingleton.h"

namespace Halvo::Common {

class File;

// The common state of one session: the masks of its three log sinks, the console that receives
// console output, the product's name and version, and the log files.
//
// Other threads of the session log while the interface changes the sinks, so:
// - the masks are atomics that other code sets and clears directly;
// - the current console is an atomic pointer. A console made current must outlive the messages
//   already on their way to it: the core's console lives until its session ends;
// - each log file is held by a shared pointer that is loaded and replaced atomically. A message
//   works on its own copy, so a file replaced meanwhile is closed only after the last message
//   writing to it is done, and no lock is held while a sink writes.
class HalvoCommon : public SessionSingleton<HalvoCommon>
{
public:
    // The product name and version are the build's identity ("Halvo" followed by the edition, and
    // the project version).
    HalvoCommon();
    HalvoCommon(std::string productName, std::string productVersion);
    ~HalvoCommon() override;

    // Bit 1 << level set: messages of that level go to the sink.
    std::atomic<std::int32_t> consoleMask{0x07};     // ERR, WARN, INFO
    std::atomic<std::int32_t> logFileMask{0x07};     // ERR, WARN, INFO
    std::atomic<std::int32_t> sessionLogMask{0x4F};  // ERR, WARN, INFO, LOG, EXC

    // Never null: the session's own console unless another one was made current.
    Console* getConsole() const { return currentConsole.load(std::memory_order_acquire); }
    // Makes the console current (not owned); null makes the own console current again.
    void setConsole(Console* console);

    const std::string& getProductName() const { return productName; }
    // The whole version for parts of 0 or less, else its first parts (empty pieces dropped).
    std::string getProductVersion(int parts) const;
    // The product name with a blank after every "Halvo".
    std::string getProductDisplayName() const;

    // Opens path for writing (emptied) as the new log file, creating its directories; with
    // keepHistory the session log's content is copied into it first. The previous log file is closed
    // once no message writes to it any more. On failure the previous log file stays in use.
    void setLogFile(const std::string& path, bool keepHistory);
    // Null when none is set.
    std::shared_ptr<File> getLogFile() const;
    std::shared_ptr<File> getSessionLogFile() const;
    // Nothing in the system opens a session log file; the sink writes into one when it is given here.
    void setSessionLogFile(std::shared_ptr<File> file);
    // Flushes both log files when open; write errors are ignored.
    void flushLogFiles();

private:
    std::atomic<Console*> currentConsole;
    Console ownConsole;
    const std::string productName;
    const std::string productVersion;
    // Accessed only through std::atomic_load / std::atomic_store.
    std::shared_ptr<File> logFile;
    std::shared_ptr<File> sessionLogFile;
};

} // namespace Halvo::Common
