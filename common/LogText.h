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

// Logs one text at a level through the session's logger (common/Log.h), as plain text: a '%' stays
// a '%'. The foundation below the logger (exceptions, threads) logs through here so that its headers
// do not depend on the logger's. Never raises.
void logText(int level, const std::string& text);

} // namespace Halvo::Common
