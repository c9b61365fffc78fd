/*
 * Sends console messages two ways: those whose level passes one test are wrapped in the
 * interface's types and emitted as an event, then every message goes to the base console.
 */
#include "core/session/CoreConsole.h"

#include "HalvoCore/interface/String.h"
#include "HalvoCore/interface/Verbose.h"
#include "common/LogText.h"
#include "core/events/CoreEventManager.h"

namespace Halvo::Core {

CoreConsole::CoreConsole(std::FILE* input, std::FILE* output) : Console(false, input, output) {}

bool CoreConsole::isForwarded(int level)
{
    // Excludes by name, so a level added later reaches the hosts unless it is listed here.
    return level != Common::kLevelLog && level != Common::kLevelDebug && level != Common::kLevelException;
}

void CoreConsole::print(const std::string& text, int level)
{
    if (isForwarded(level)) {
        const CoreI::String message(text);
        const CoreI::Verbose verbose(level);
        CoreEventManager::get()->emitOnConsoleMessage(message, verbose);
    }
    Console::print(text, level);
}

} // namespace Halvo::Core
