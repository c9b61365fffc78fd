// An example host of the Halvo core runtime: it drives a session through CoreInterface only and
// prints what it did. Built against the installed package (HalvoCore::HalvoCoreExample).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "HalvoCore/interface/CoreInterface.h"

using namespace Halvo::CoreI;

namespace {

const unsigned nodeType = 12000;
const unsigned groupType = 12001;

// What onConsoleMessage() gathers through its user data pointer, for main to print after a logged
// call.
struct ConsoleMessages
{
    int count = 0;
    std::string last;
};

// userData must be the ConsoleMessages registered in main: the cast from void* is not checked.
void onConsoleMessage(void* userData, const String& text, const Verbose&)
{
    auto* messages = static_cast<ConsoleMessages*>(userData);
    ++messages->count;
    // Copied, so that the text can still be printed after the callback has returned.
    messages->last = text.c_str();
    // Line ends would break the quoted output in main: "done\r\n" is kept as "done". The test for
    // empty comes first because back() on an empty string is undefined, which a message of line
    // ends alone would reach.
    while (!messages->last.empty() && (messages->last.back() == '\n' || messages->last.back() == '\r'))
        messages->last.pop_back();
}

// The core's console draws the progress line itself; the host only counts the reports.
void onProgressChanged(void* userData, const int&)
{
    // userData is the address of main's progressReports; the reported number itself is ignored.
    ++*static_cast<int*>(userData);
}

const char* onOff(bool value)
{
    return value ? "on" : "off";
}

// Called by main before and after the switches are turned off, so that the output shows the
// change.
void printLoggerSwitches(CoreInterface& core)
{
    const getInterfaceLoggerConfigurationReturn switches = core.getInterfaceLoggerConfiguration();
    std::printf("logger switches: function %s, parameters %s, execution time %s\n", onOff(switches.functionEnabled),
                onOff(switches.parametersEnabled), onOff(switches.executionTimeEnabled));
}

// One line per entity of the session: its type and the properties the example shows.
void printState(CoreInterface& core, const char* step)
{
    std::printf("state %s:\n", step);
    const List<unsigned> entities = core.getAllEntities();
    for (std::size_t i = 0; i < entities.count; ++i) {
        const unsigned entity = entities.data[i];
        // The c_str() pointers are used within this one statement, so strings returned by value
        // are still alive while printf reads them.
        std::printf("  entity %u (%s): Name=\"%s\" Count=%s Visible=%s", entity,
                    core.getEntityTypeString(entity).c_str(), core.getProperty(entity, "Name").c_str(),
                    core.getProperty(entity, "Count").c_str(), core.getProperty(entity, "Visible").c_str());
        // propertiesOf() adds Note to the node alone, so the line of the group ends without it.
        if (core.hasCustomProperty(entity, "Note"))
            std::printf(" Note=\"%s\"", core.getProperty(entity, "Note").c_str());
        std::printf("\n");
    }
    std::printf("  undo stack %zu step(s), redo stack %zu step(s)\n", core.getUndoStack().count,
                core.getRedoStack().count);
}

void describeScene(CoreInterface& core)
{
    const std::string directory = HALVO_DESCRIPTIONS_DIR;
    std::printf("module descriptions installed in %s\n", directory.c_str());
    // Scene includes Core: the Core description it ships is read first.
    core.getModuleDescFromXML((directory + "/Core.xml").c_str(), true);
    const ModuleDesc scene = core.getModuleDescFromXML((directory + "/Scene.xml").c_str(), true);
    std::printf("module %s (%s), %zu type(s):\n", scene.name.c_str(), scene.description.c_str(), scene.types.count);
    // The count printed above comes from the description just read; this list comes from a lookup
    // by module name.
    const List<TypeDesc> types = core.getModuleTypes("Scene");
    for (std::size_t i = 0; i < types.count; ++i)
        std::printf("  type %s: %s\n", types.data[i].name.c_str(), types.data[i].description.c_str());
}

// Values are passed as text whatever the property holds, such as "3" and "true". The Count of 3
// set here is the value that undoAndRedo() starts from.
void propertiesOf(CoreInterface& core, unsigned node, unsigned group)
{
    core.setProperty(node, "Name", "first node");
    core.setProperty(node, "Count", "3");
    core.setProperty(node, "Visible", "true");
    core.setProperty(group, "Name", "all nodes");
    core.setProperty(group, "Count", "1");
    std::printf("declared properties of node %u:\n", node);
    const List<PropertyInfo> properties = core.listProperties(node);
    for (std::size_t i = 0; i < properties.count; ++i)
        std::printf("  %s = \"%s\"\n", properties.data[i].name.c_str(), properties.data[i].value.c_str());
    // Added after listProperties() has run, so Note is not in the list printed above.
    core.addCustomProperty(node, "Note", "made by the example host", PropertyType::STRING);
    std::printf("custom property Note of node %u: \"%s\" (custom: %s)\n", node, core.getProperty(node, "Note").c_str(),
                core.hasCustomProperty(node, "Note") ? "yes" : "no");
}

// Follows one change through the history: Count is 3 on entry, 42 after the set, 3 again after
// undo(1) and 42 after redo(1). saveAndLoad() then works on that last state.
void undoAndRedo(CoreInterface& core, unsigned node)
{
    // toggleUndoRedo() flips the setting, so calling it blindly could switch undo off. The value
    // is therefore read first and compared with the exact spelling "True".
    if (std::string(core.getModuleProperty("Core", "EnableUndoRedo").c_str()) != "True")
        core.toggleUndoRedo();
    std::printf("undo/redo: EnableUndoRedo = %s\n", core.getModuleProperty("Core", "EnableUndoRedo").c_str());
    core.setProperty(node, "Count", "42");
    printState(core, "after Count set to 42");
    // Pushes out the buffered lines before undo() runs, so that anything the core prints meanwhile
    // comes after them even if it does not share this buffer.
    std::fflush(stdout);
    core.undo(1);
    std::printf("\n");
    printState(core, "after undo");
    std::fflush(stdout);
    core.redo(1);
    std::printf("\n");
    printState(core, "after redo");
}

// Saves the session to the file, loads it back and keeps it, so that the user can look at it.
void saveAndLoad(CoreInterface& core, const std::string& file, const int& progressReports)
{
    std::fflush(stdout);
    // progressReports is a reference to main's counter, which onProgressChanged() raises while
    // save and load run. Going from 2 to 9 prints 7; a parameter taken by value would always print
    // 0.
    const int before = progressReports;
    core.save(file.c_str());
    std::printf("\n");
    std::printf("saved to %s (current file %s, modified: %s)\n", file.c_str(), core.getCurrentHalvoFile().c_str(),
                core.isCurrentHalvoFileModified() ? "yes" : "no");
    printState(core, "after save");
    std::fflush(stdout);
    // main uses neither node nor group after this call, so nothing here depends on their numbers
    // surviving a load.
    core.load(file.c_str());
    std::printf("\nloaded %s (%d progress reports in save and load)\n", file.c_str(), progressReports - before);
    printState(core, "after load");
}

} // namespace

// Returns 0 after a full run, 1 when a core Exception reaches the outer catch and 2 for a wrong
// command line. The steps build on each other: the entities must exist before their properties are
// set, and undo needs those properties.
int main(int argc, char** argv)
{
    // argv[0] counts too, so one session file makes argc 2 and anything above that is refused.
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [session file, default halvo-example-host.hvo]\n", argv[0]);
        return 2;
    }
    try {
        // Absolute, so that what is printed says where the file went whatever the current folder.
        const std::string file =
            std::filesystem::absolute(argc > 1 ? argv[1] : "halvo-example-host.hvo").lexically_normal().string();
        CoreInterface core = createCoreInterface();
        // Progress reports come only from the process thread: this one drives the session.
        core.setCurrentThreadAsProcessThread();
        CoreInterface copy(core);
        std::printf("session: a new session (handle %p); a copy serves the same one: %s\n", core.session(),
                    copy.session() == core.session() ? "yes" : "no");

        // The core is given the addresses of messages and progressReports, so both must stay in
        // scope for as long as the callbacks are registered.
        ConsoleMessages messages;
        const unsigned consoleId = core.addOnConsoleMessageCallback(&onConsoleMessage, &messages);
        int progressReports = 0;
        const unsigned progressId = core.addProgressChangedCallback(&onProgressChanged, &progressReports);
        std::printf("callbacks: OnConsoleMessage registered as %u, ProgressChanged as %u\n", consoleId, progressId);

        printLoggerSwitches(core);
        // A logged call: the core prints it on its console, and the console's messages reach the callback.
        std::printf("interactive mode: %s\n", onOff(core.isInteractiveMode()));
        std::printf("callbacks: OnConsoleMessage called %d times, last with \"%s\"\n", messages.count,
                    messages.last.c_str());
        // Stays off until saveAndLoad() has returned, so that the many calls in between do not mix
        // log lines into the printed states.
        core.configureInterfaceLogger(false, false, false);
        std::printf("logger: calls no longer printed\n");
        printLoggerSwitches(core);
        // Has its own try because the refusal is expected: the outer catch would end the program
        // with 1 before the scene is described.
        try {
            core.configureFunctionLogger("noSuchFunction", true, true, true);
        } catch (const Exception& error) {
            std::printf("configureFunctionLogger refused: %s\n", error.message.c_str());
        }

        describeScene(core);
        const unsigned node = core.createEntity(nodeType);
        const unsigned group = core.createEntity(groupType);
        std::printf("entities: node %u (%s), group %u (%s)\n", node, core.getEntityTypeString(node).c_str(), group,
                    core.getEntityTypeString(group).c_str());
        propertiesOf(core, node, group);
        printState(core, "after the properties");
        undoAndRedo(core, node);
        saveAndLoad(core, file, progressReports);

        core.configureInterfaceLogger(true, true, true);
        // Removal hands back the pointer given at registration, so a host that allocated its user
        // data could release it at this point.
        const bool sameData = core.removeOnConsoleMessageCallback(consoleId) == &messages;
        core.removeProgressChangedCallback(progressId);
        std::printf("callbacks: both removed, user data given back: %s\n", sameData ? "yes" : "no");
        return 0;
    } catch (const Exception& error) {
        std::printf("failed: %s\n", error.message.c_str());
        return 1;
    }
}
