#include "common/LogText.h"

#include "common/Log.h"

namespace Halvo::Common {

void logText(int level, const std::string& text)
{
    // Called from catch blocks and destructors: a thread that cannot reach a logger (no session can
    // be made for it) has nowhere to write, and must not be made to fail here.
    try {
        logMessage(level, "%s", text.c_str());
    } catch (...) {
    }
}

} // namespace Halvo::Common
