// An example host of the Halvo core runtime: it drives a session through CoreInterface only and
// prints what it did. Built against the installed package (HalvoCore::HalvoCoreExample).

#include <cstdio>
#include <string>

#include "HalvoCore/interface/CoreInterface.h"

using namespace Halvo::CoreI;

namespace {

struct ConsoleMessages
{
    int count = 0;
    std::string last;
};

void onConsoleMessage(void* userData, const String& text, const Verbose&)
{
    auto* messages = static_cast<ConsoleMessages*>(userData);
    ++messages->count;
    messages->last = text.c_str();
    while (!messages->last.empty() && messages->last.back() == '\n')
        messages->last.pop_back();
}

void onProgressChanged(void*, const int& percent)
{
    std::printf("  progress: %d %%\n", percent);
}

const char* onOff(bool value)
{
    return value ? "on" : "off";
}

void printLoggerSwitches(CoreInterface& core)
{
    const getInterfaceLoggerConfigurationReturn switches = core.getInterfaceLoggerConfiguration();
    std::printf("logger switches: function %s, parameters %s, execution time %s\n", onOff(switches.functionEnabled),
                onOff(switches.parametersEnabled), onOff(switches.executionTimeEnabled));
}

} // namespace

int main()
{
    try {
        CoreInterface core = createCoreInterface();
        CoreInterface copy(core);
        std::printf("session: a new session (handle %p); a copy serves the same one: %s\n", core.session(),
                    copy.session() == core.session() ? "yes" : "no");
        std::printf("module descriptions installed in %s\n", HALVO_DESCRIPTIONS_DIR);

        ConsoleMessages messages;
        const unsigned consoleId = core.addOnConsoleMessageCallback(&onConsoleMessage, &messages);
        const unsigned progressId = core.addProgressChangedCallback(&onProgressChanged, nullptr);
        std::printf("callbacks: OnConsoleMessage registered as %u, ProgressChanged as %u\n", consoleId, progressId);

        printLoggerSwitches(core);
        // A logged call: the core prints it on its console, and the console's messages reach the callback.
        try {
            std::printf("interactive mode: %s\n", onOff(core.isInteractiveMode()));
        } catch (const Exception& error) {
            std::printf("isInteractiveMode: %s\n", error.message.c_str());
        }
        std::printf("callbacks: OnConsoleMessage called %d times, last with \"%s\"\n", messages.count,
                    messages.last.c_str());

        core.configureInterfaceLogger(true, false, true);
        std::printf("logger: arguments no longer printed\n");
        printLoggerSwitches(core);
        core.configureFunctionLogger("isInteractiveMode", false, false, false);
        std::printf("logger: isInteractiveMode no longer printed\n");
        try {
            core.configureFunctionLogger("noSuchFunction", true, true, true);
        } catch (const Exception& error) {
            std::printf("configureFunctionLogger refused: %s\n", error.message.c_str());
        }
        core.configureInterfaceLogger(true, true, true);

        const bool sameData = core.removeOnConsoleMessageCallback(consoleId) == &messages;
        core.removeProgressChangedCallback(progressId);
        std::printf("callbacks: both removed, user data given back: %s\n", sameData ? "yes" : "no");
        return 0;
    } catch (const Exception& error) {
        std::printf("failed: %s\n", error.message.c_str());
        return 1;
    }
}
