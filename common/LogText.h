#pragma once

#include <string>

namespace Halvo::Common {

// Log levels shared by every sink.
enum LogLevel : int
{
    kLevelError = 0,
    kLevelWarning = 1,
    kLevelInfo = 2,
    kLevelLog = 3,
    kLevelDebug = 4,
    kLevelScript = 5,
    kLevelException = 6,
    kLevelDebugCustom = 7,
    kLevelQualif = 8,
};

// Writes one already formatted text at a level. The foundation below the logger (exceptions,
// threads) logs only through here, so that it does not depend on the session's logger.
void logText(int level, const std::string& text);

} // namespace Halvo::Common
