#include "common/LogText.h"

#include <cstdio>

namespace Halvo::Common {

void logText(int level, const std::string& text)
{
    // Errors, warnings and exceptions only, the default console levels of a session.
    if (level != kLevelError && level != kLevelWarning && level != kLevelException)
        return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (text.empty() || text.back() != '\n')
        std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace Halvo::Common
