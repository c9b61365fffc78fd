#pragma once

#include <cstdio>
#include <string>

#include "common/Console.h"

namespace Halvo::Core {

// The session core's console: a non-interactive console that also hands every message meant for the
// user to the hosts' OnConsoleMessage callbacks.
class CoreConsole : public Common::Console
{
public:
    explicit CoreConsole(std::FILE* input = stdin, std::FILE* output = stdout);

    // Fires OnConsoleMessage for every level but LOG, DBG and EXC, then prints as a console does.
    void print(const std::string& text, int level) override;

    // Whether a message of the level reaches the hosts' callbacks.
    static bool isForwarded(int level);
};

} // namespace Halvo::Core
