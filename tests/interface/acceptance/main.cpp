// The acceptance host: drives sessions of the installed example library through CoreInterface only,
// as a host does, and checks what it sees: sessions and copies, callback registrations, the interface
// logger and its switches, errors turned into the interface's exceptions. Exits with 1 and names each
// failed check.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"

using namespace Halvo::CoreI;

namespace {

int failures = 0;

void check(bool condition, const std::string& what)
{
    if (!condition) {
        std::printf("FAILED: %s\n", what.c_str());
        ++failures;
    }
}

// The message of the Exception that the action raises; "(none)" when it raises nothing.
std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Exception& error) {
        return error.message.c_str();
    }
    return "(none)";
}

// The console messages of a session, as its OnConsoleMessage callback receives them.
struct Messages
{
    std::vector<std::string> texts;

    bool contain(const std::string& part) const
    {
        for (const std::string& text : texts) {
            if (text.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
};

void onConsoleMessage(void* userData, const String& text, const Verbose&)
{
    static_cast<Messages*>(userData)->texts.push_back(text.c_str());
}

void onProgressChanged(void*, const int&) {}

void sessionsAndCopies()
{
    CoreInterface first = createCoreInterface();
    CoreInterface second = createCoreInterface();
    check(first.session() != nullptr && second.session() != nullptr, "createCoreInterface gives a session");
    check(first.session() != second.session(), "each createCoreInterface makes its own session");
    CoreInterface* copy = new CoreInterface(first);
    check(copy->session() == first.session(), "a copy serves the same session");
    *copy = second;
    check(copy->session() == second.session(), "an assignment takes the other's session");
    delete copy;
    check(second.session() != nullptr, "destroying a copy leaves the session");
}

void callbackIds()
{
    CoreInterface core = createCoreInterface();
    int one = 1;
    int two = 2;
    int three = 3;
    check(core.addOnConsoleMessageCallback(&onConsoleMessage, &one) == 1, "first registration of a kind is 1");
    check(core.addOnConsoleMessageCallback(&onConsoleMessage, &two) == 2, "second registration of a kind is 2");
    check(core.addProgressChangedCallback(&onProgressChanged, &one) == 1, "ids are counted per kind");
    check(core.removeOnConsoleMessageCallback(1) == &one, "a removal gives the user data back");
    check(core.addOnConsoleMessageCallback(&onConsoleMessage, &three) == 1, "a freed id is given again");
    check(errorOf([&] { core.removeOnConsoleMessageCallback(7); }) != "(none)",
          "removing an id without registration raises Exception");
    check(core.removeOnConsoleMessageCallback(2) == &two && core.removeOnConsoleMessageCallback(1) == &three,
          "the other registrations stay");
    check(core.removeProgressChangedCallback(1) == &one, "the other kind's registration stays");
}

void loggerAndSwitches()
{
    CoreInterface core = createCoreInterface();
    Messages messages;
    const unsigned id = core.addOnConsoleMessageCallback(&onConsoleMessage, &messages);

    // A logged call prints its call, arguments and execution time, whatever its body does.
    errorOf([&] { core.setInteractiveMode(false); });
    check(messages.contain("executing command core.setInteractiveMode\n"), "a logged call prints its call line");
    check(messages.contain("interactive:\t False\n"), "a logged call prints its arguments");
    check(messages.contain("Command execution time : "), "a logged call prints its execution time");

    core.configureInterfaceLogger(true, false, true);
    const getInterfaceLoggerConfigurationReturn switches = createCoreInterface().getInterfaceLoggerConfiguration();
    check(switches.functionEnabled && !switches.parametersEnabled && switches.executionTimeEnabled,
          "the process-wide switches hold for every session");
    messages.texts.clear();
    errorOf([&] { core.setInteractiveMode(false); });
    check(messages.contain("executing command core.setInteractiveMode\n") && !messages.contain("interactive:"),
          "without parameters no argument line");
    core.configureInterfaceLogger(true, true, true);

    core.configureFunctionLogger("setInteractiveMode", false, true, true);
    messages.texts.clear();
    errorOf([&] { core.setInteractiveMode(false); });
    check(!messages.contain("executing command"), "a function switched off prints nothing");
    core.configureFunctionLogger("setInteractiveMode", true, true, true);

    check(errorOf([&] { core.configureFunctionLogger("SetInteractiveMode", true, true, true); }) ==
              "invalid function name ('SetInteractiveMode')",
          "configureFunctionLogger refuses an unknown name with Exception");
    check(errorOf([&] { core.configureFunctionLogger("addProgressChangedCallback", true, true, true); }) ==
              "invalid function name ('addProgressChangedCallback')",
          "configureFunctionLogger refuses the registrations");
    check(errorOf([&] { core.configureFunctionLogger("configureFunctionLogger", true, true, true); }) == "(none)",
          "configureFunctionLogger takes its own name");
    check(core.removeOnConsoleMessageCallback(id) == &messages, "the console callback is removed");
}

} // namespace

int main()
{
    try {
        sessionsAndCopies();
        callbackIds();
        loggerAndSwitches();
    } catch (const Exception& error) {
        std::printf("FAILED: unexpected exception: %s\n", error.message.c_str());
        return 1;
    }
    if (failures != 0)
        return 1;
    std::printf("acceptance host: sessions, callbacks and the interface logger behave through the installed library\n");
    return 0;
}
