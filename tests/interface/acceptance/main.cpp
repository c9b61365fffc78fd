// The acceptance host: drives sessions of the installed example library through CoreInterface only,
// as a host does, and checks what it sees: sessions and copies, callback registrations, the interface
// logger and its switches, errors turned into the interface's exceptions, the Scene module's
// descriptions, entities with declared and custom properties, undo and redo, save and load,
// progression, parallel jobs and logging. Exits with 1 and names each failed check.

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"

using namespace Halvo::CoreI;

namespace {

int failures = 0;

// Records a failure without throwing or returning early, so the statements after a failed check
// still run and may report follow-up failures.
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
    // Catches Exception alone. Any other type passes through here and through main, whose handler
    // also takes Exception.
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
    // Kept in arrival order. Scenarios clear it before a call whose output they test for absence,
    // since older messages would still match.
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

// Appends each percentage in the order of the calls; progression compares neighbours, so that
// order matters.
void recordProgress(void* userData, const int& percent)
{
    static_cast<std::vector<int>*>(userData)->push_back(percent);
}

bool contains(const std::vector<int>& values, int value)
{
    for (int each : values) {
        if (each == value)
            return true;
    }
    return false;
}

// Maps a String with a null buffer to an empty std::string, because building std::string from a
// null pointer is undefined. Null and empty Strings therefore compare equal in these checks.
std::string text(const String& value)
{
    return value.c_str() == nullptr ? std::string() : std::string(value.c_str());
}

bool listContains(const List<String>& list, const std::string& value)
{
    for (std::size_t i = 0; i < list.count; ++i) {
        if (text(list.data[i]) == value)
            return true;
    }
    return false;
}

// These ids must match the installed Scene module: entitiesAndProperties expects type 12000 to
// report the name Node and 12001 the name Group.
const unsigned nodeType = 12000;
const unsigned groupType = 12001;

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
    // By now the copy served second's session, so second is the interface to ask after the delete.
    check(second.session() != nullptr, "destroying a copy leaves the session");
}

void callbackIds()
{
    CoreInterface core = createCoreInterface();
    // Only the addresses matter: they are distinct user data that tells which registration a
    // removal gave back.
    int one = 1;
    int two = 2;
    int three = 3;
    check(core.addOnConsoleMessageCallback(&onConsoleMessage, &one) == 1, "first registration of a kind is 1");
    check(core.addOnConsoleMessageCallback(&onConsoleMessage, &two) == 2, "second registration of a kind is 2");
    check(core.addProgressChangedCallback(&onProgressChanged, &one) == 1, "ids are counted per kind");
    check(core.removeOnConsoleMessageCallback(1) == &one, "a removal gives the user data back");
    // Id 1 is free and 2 is still taken, so the next registration gets 1 rather than 3.
    check(core.addOnConsoleMessageCallback(&onConsoleMessage, &three) == 1, "a freed id is given again");
    check(errorOf([&] { core.removeOnConsoleMessageCallback(7); }) != "(none)",
          "removing an id without registration raises Exception");
    // Id 2 still answers with its first owner, and the reused id 1 with the newer one, three. The
    // second removal runs only when the first gives the right pointer.
    check(core.removeOnConsoleMessageCallback(2) == &two && core.removeOnConsoleMessageCallback(1) == &three,
          "the other registrations stay");
    check(core.removeProgressChangedCallback(1) == &one, "the other kind's registration stays");
}

void loggerAndSwitches()
{
    // Expects the switches to be on at the start and leaves them on at the end, because they hold
    // for the whole process and not for this session alone.
    CoreInterface core = createCoreInterface();
    Messages messages;
    const unsigned id = core.addOnConsoleMessageCallback(&onConsoleMessage, &messages);

    // A logged call prints its call, arguments and execution time, whatever its body does.
    errorOf([&] { core.setInteractiveMode(false); });
    // The line break in the searched text pins the end of the line: nothing may follow the
    // function name there. errorOf around the call discards an Exception, since only the log
    // output counts here.
    check(messages.contain("executing command core.setInteractiveMode\n"), "a logged call prints its call line");
    check(messages.contain("interactive:\t False\n"), "a logged call prints its arguments");
    check(messages.contain("Command execution time : "), "a logged call prints its execution time");

    core.configureInterfaceLogger(true, false, true);
    // Asked from a new session, which shows that the switches are not kept per session.
    const getInterfaceLoggerConfigurationReturn switches = createCoreInterface().getInterfaceLoggerConfiguration();
    check(switches.functionEnabled && !switches.parametersEnabled && switches.executionTimeEnabled,
          "the process-wide switches hold for every session");
    // The earlier call left an argument line here, which would make the negative check below fail.
    messages.texts.clear();
    errorOf([&] { core.setInteractiveMode(false); });
    check(messages.contain("executing command core.setInteractiveMode\n") && !messages.contain("interactive:"),
          "without parameters no argument line");
    // The process-wide switches go back on before the per-function test, so that silence there
    // comes from the function's own switch.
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
    // messages is a local object, so its registration must end before this function returns; a
    // later callback would write to a dead object.
    check(core.removeOnConsoleMessageCallback(id) == &messages, "the console callback is removed");
}

void descriptions(CoreInterface& core)
{
    const std::string directory = HALVO_DESCRIPTIONS_DIR;
    const ModuleDesc coreModule = core.getModuleDescFromXML((directory + "/Core.xml").c_str(), true);
    check(text(coreModule.name) == "Core", "the installed Core.xml describes the module Core");
    const ModuleDesc scene = core.getModuleDescFromXML((directory + "/Scene.xml").c_str(), true);
    check(text(scene.name) == "Scene" && text(scene.description) == "Nodes and groups of nodes",
          "the installed Scene.xml describes the module Scene");
    check(listContains(scene.dependencies, "Core"), "Scene depends on Core");
    check(listContains(core.getModulesName(), "Scene"), "getModulesName lists Scene");
    std::vector<std::string> typeNames;
    const List<TypeDesc> types = core.getModuleTypes("Scene");
    for (std::size_t i = 0; i < types.count; ++i)
        typeNames.push_back(text(types.data[i].name));
    // Comparing whole vectors checks names, order and count at once: an extra type in Scene or a
    // different order fails.
    check(typeNames == std::vector<std::string>({"Date", "Group", "Node", "Units"}),
          "getModuleTypes lists the Scene types in name order");
    check(text(core.getType("Scene", "Node").description) == "A node of the scene", "getType finds Node");
    check(errorOf([&] { core.getType("Scene", "NoSuchType"); }) != "(none)", "getType of an unknown type raises");
    check(errorOf([&] { core.getModuleDescFromXML((directory + "/NoSuchFile.xml").c_str(), false); }) != "(none)",
          "a missing description file raises");
}

// node and group are results for the later steps, which also rely on the values left behind: Name
// "first", Count 3 and the custom property Note "changed". A change to these here must be matched
// in undoAndRedo and saveAndLoad.
void entitiesAndProperties(CoreInterface& core, unsigned& node, unsigned& group)
{
    node = core.createEntity(nodeType);
    group = core.createEntity(groupType);
    check(node != 0 && group != 0 && node != group, "createEntity gives distinct ids");
    check(core.entityExists(node) && core.getEntityType(node) == nodeType && text(core.getEntityTypeString(node)) == "Node",
          "a created Node exists with its type");
    check(text(core.getEntityTypeString(group)) == "Group", "a created Group has its type name");
    // The count of exactly 1 holds because this session is new and creates a single Group. The
    // false is includeUnsubscribed in the remote schema.
    const List<unsigned> groups = core.getEntitiesByType(groupType, false);
    check(groups.count == 1 && groups.data[0] == group, "getEntitiesByType finds the group only");
    check(errorOf([&] { core.createEntity(99999); }) != "(none)", "creating an unknown type raises");

    core.setProperty(node, "Name", "first");
    core.setProperty(node, "Count", "3");
    core.setProperty(node, "Visible", "false");
    check(text(core.getProperty(node, "Name")) == "first", "Name reads back");
    check(text(core.getProperty(node, "Count")) == "3", "Count reads back");
    // Written as "false" and read as "False": the getter gives the boolean's own spelling, not the
    // text that was set.
    check(text(core.getProperty(node, "Visible")) == "False", "Visible reads back as a boolean");
    check(core.hasProperty(node, "Count") && !core.hasProperty(node, "NoSuchProperty"), "hasProperty");
    check(errorOf([&] { core.setProperty(node, "NoSuchProperty", "1"); }) != "(none)",
          "setting an undeclared property raises");
    check(errorOf([&] { core.setProperty(node, "Count", "three"); }) != "(none)", "a value of the wrong type raises");
    check(text(core.getProperty(node, "Count")) == "3", "a refused value leaves the property");

    check(core.supportCustomProperties(node), "a Node takes custom properties");
    core.addCustomProperty(node, "Note", "hello", PropertyType::STRING);
    check(core.hasCustomProperty(node, "Note") && text(core.getProperty(node, "Note")) == "hello",
          "a custom property reads back");
    core.setProperty(node, "Note", "changed");
    check(text(core.getProperty(node, "Note")) == "changed", "a custom property takes a new value");
    check(!core.hasCustomProperty(node, "Name"), "a declared property is no custom one");
    check(!core.hasCustomProperty(group, "Note"), "a custom property belongs to its entity only");
    // Added to the group and removed again, so Note on the node is the one custom property that
    // this test leaves for the saved file.
    core.addCustomProperty(group, "Scratch", "1", PropertyType::INTEGER);
    core.removeCustomProperty(group, "Scratch");
    check(!core.hasCustomProperty(group, "Scratch"), "removeCustomProperty removes it");
}

void undoAndRedo(CoreInterface& core, unsigned node)
{
    // toggleUndoRedo flips the state, so it must run only when the property is not "True"; an
    // unconditional call would turn an enabled history off.
    if (text(core.getModuleProperty("Core", "EnableUndoRedo")) != "True")
        core.toggleUndoRedo();
    check(text(core.getModuleProperty("Core", "EnableUndoRedo")) == "True", "undo and redo are enabled");
    // Drops steps recorded earlier, so the counts below start from 0 for both stacks.
    core.clearUndoRedo();
    // Count goes from 3 to 7 as the single recorded step. Undo gives stacks of 0 and 1 and Count
    // 3; redo gives 1 and 0 and Count 7, the value saveAndLoad then saves.
    core.setProperty(node, "Count", "7");
    check(core.getUndoStack().count == 1 && core.getRedoStack().count == 0, "a change makes one undo step");
    core.undo(1);
    check(text(core.getProperty(node, "Count")) == "3", "undo restores the value");
    check(core.getUndoStack().count == 0 && core.getRedoStack().count == 1, "undo moves the step to redo");
    core.redo(1);
    check(text(core.getProperty(node, "Count")) == "7", "redo applies the value again");
    check(core.getUndoStack().count == 1 && core.getRedoStack().count == 0, "redo moves the step back");
}

void saveAndLoad(CoreInterface& core, unsigned node, unsigned group)
{
    std::string directory = text(core.getTempDirectory());
    // Adds a slash only when one is missing: "/tmp" and "/tmp/" both give "/tmp/acceptance.hvo".
    // An empty directory is left alone, so the file name is then relative.
    if (!directory.empty() && directory.back() != '/')
        directory += '/';
    const std::string file = directory + "acceptance.hvo";
    core.save(file.c_str());
    check(text(core.getCurrentHalvoFile()) == file && !core.isCurrentHalvoFileModified(),
          "save makes the file current and unmodified");
    // These changes come after the save, so load has a name to restore and a deleted entity to
    // bring back.
    core.setProperty(node, "Name", "after save");
    List<unsigned> doomed(1);
    doomed.data[0] = group;
    core.deleteEntities(doomed);
    check(!core.entityExists(group), "deleteEntities deletes the group");
    check(core.isCurrentHalvoFileModified(), "a change marks the file modified");
    // The ids held from before the load are used again below: the saved file must restore the
    // entities under the same ids.
    core.load(file.c_str());
    check(core.entityExists(node) && core.entityExists(group), "load brings back the saved entities");
    check(core.getAllEntities().count == 2, "load keeps no other entity");
    check(text(core.getProperty(node, "Name")) == "first" && text(core.getProperty(node, "Count")) == "7",
          "load brings back the declared properties");
    check(core.hasCustomProperty(node, "Note") && text(core.getProperty(node, "Note")) == "changed",
          "load brings back the custom property");
    check(core.getUndoStack().count == 0, "load starts a new undo history");
    // Placed after the checks on the loaded state, so they do not depend on what a failed load
    // leaves behind.
    check(errorOf([&] { core.load((directory + "no-such-file.hvo").c_str()); }) != "(none)",
          "loading a missing file raises");
    std::remove(file.c_str());
}

void progression(CoreInterface& core)
{
    std::vector<int> reports;
    const unsigned id = core.addProgressChangedCallback(&recordProgress, &reports);
    // Four steps of 1 each take a quarter, so the reports should pass through 25, 50, 75 and 100;
    // the check looks for the first and last of them.
    core.pushProgression(4, "acceptance steps");
    for (int i = 0; i < 4; ++i)
        core.stepProgression(1);
    core.popProgression();
    check(contains(reports, 25) && contains(reports, 100), "stepProgression reports each quarter to 100 %");
    for (std::size_t i = 1; i < reports.size(); ++i) {
        // A negative report is not held to the rule, and the report after it starts afresh: 100,
        // -1, 0 passes, while 50, 25 fails.
        if (reports[i] >= 0 && reports[i] < reports[i - 1])
            check(false, "the progress never goes back within a progression");
    }
    check(core.removeProgressChangedCallback(id) == &reports, "the progress callback is removed");
}

void jobs(CoreInterface& core)
{
    // Jobs may run on several threads at once, so the counter is atomic. It must outlive them,
    // which holds because parallelFinish returns after the last job.
    std::atomic<int> done{0};
    void* group = core.parallelStart(false, "acceptance jobs", 16);
    check(group != nullptr, "parallelStart gives a group");
    for (int i = 0; i < 16; ++i)
        core.parallelAddJob(group, [](void* const& data) { static_cast<std::atomic<int>*>(data)->fetch_add(1); },
                            &done);
    core.parallelFinish(group);
    check(done.load() == 16, "parallelFinish returns after every job ran");
    check(errorOf([&] { core.parallelFinish(group); }) != "(none)", "a finished group is no group any more");
    check(errorOf([&] { core.parallelFinish(nullptr); }) == "(none)", "finishing no group does nothing");
}

void logging(CoreInterface& core)
{
    Messages messages;
    // Runs while sceneSession has the interface logger off. With it on, the argument line of log
    // itself could carry the hidden text into messages and spoil the negative check.
    const unsigned id = core.addOnConsoleMessageCallback(&onConsoleMessage, &messages);
    core.log("acceptance: a message of the host", Verbose::INFO);
    check(messages.contain("acceptance: a message of the host"), "log reaches the console");
    messages.texts.clear();
    core.removeConsoleVerbose(Verbose::WARNING);
    core.log("acceptance: a hidden warning", Verbose::WARNING);
    check(!messages.contain("acceptance: a hidden warning"), "a level removed from the console is not shown");
    core.addConsoleVerbose(Verbose::WARNING);
    core.log("acceptance: a shown warning", Verbose::WARNING);
    check(messages.contain("acceptance: a shown warning"), "a level added again is shown");
    check(core.removeOnConsoleMessageCallback(id) == &messages, "the console callback is removed");
}

void sceneSession()
{
    CoreInterface core = createCoreInterface();
    core.setCurrentThreadAsProcessThread();
    // The switches are process-wide, so they are turned on again at the end. An Exception from a
    // step skips that, but main then exits.
    core.configureInterfaceLogger(false, false, false);
    descriptions(core);
    // Zero until entitiesAndProperties fills them in, so that step must come before undoAndRedo
    // and saveAndLoad.
    unsigned node = 0;
    unsigned group = 0;
    entitiesAndProperties(core, node, group);
    undoAndRedo(core, node);
    saveAndLoad(core, node, group);
    progression(core);
    jobs(core);
    logging(core);
    core.configureInterfaceLogger(true, true, true);
}

} // namespace

int main()
{
    // An Exception that reaches this handler ends the run: the remaining scenarios are skipped and
    // the exit code is 1 even when no check failed.
    try {
        sessionsAndCopies();
        callbackIds();
        loggerAndSwitches();
        sceneSession();
    } catch (const Exception& error) {
        std::printf("FAILED: unexpected exception: %s\n", error.message.c_str());
        return 1;
    }
    if (failures != 0)
        return 1;
    std::printf("acceptance host: sessions, callbacks, the interface logger, descriptions, entities, properties, undo, "
                "save, load, progression, jobs and logging behave through the installed library\n");
    return 0;
}
