/*
 * Keeps the switches for logging interface calls, their parameters and their execution times, in
 * one set for the whole process and in one set per function inside each config object. A
 * function's id is its position in the name table, which ties the name lookups to the entries of a
 * config. The two levels are stored and read separately; nothing here combines them. Every switch
 * is an atomic of its own, so reading takes no lock.
 */
#include "core/InterfaceLoggerConfig.h"

#include <cstring>
#include <iterator>

#include "common/Exception.h"

namespace Halvo::Core {

namespace {

// All three start on and stay so until setInterfaceLoggerSwitches stores other values.
std::atomic<bool> processEnableFunction{true};
std::atomic<bool> processEnableParameters{true};
std::atomic<bool> processEnableExecutionTime{true};

// The interface's methods in method order, the callback add methods left out.
const char* const kCoreFunctionNames[] = {
    "cloneEntity", "configureFunctionLogger", "createEntity", "deleteEntities", "getEntitiesByType",
    "resetSession", "unsavedUserChanges", "getEvent", "getEvents", "getFunction", "getFunctions", "getGroup",
    "getGroups", "getModuleTypes", "getModules", "getModulesName", "getType", "getTypeAttributes",
    "isInteractiveMode", "setInteractiveMode", "entityExists", "getAllEntities", "getCurrentHalvoFile",
    "getEntityType", "getEntityTypeString", "getTypeStats", "isCurrentHalvoFileModified", "load",
    "lockEntityRegistration", "save", "unlockEntityRegistration", "parallelAddJob", "parallelFinish",
    "parallelStart", "getModuleDescFromXML", "removeModule", "popProgression", "pushProgression",
    "stepProgression", "addCustomProperties", "addCustomProperty", "getModuleProperty",
    "getModulePropertyInfo", "getProperties", "getProperty", "getPropertyInfo", "hasCustomProperty",
    "hasProperty", "listEnumLabels", "listModuleProperties", "listProperties", "listPropertiesBatch",
    "removeCustomProperty", "restoreModulePropertyDefaultValue", "setModuleProperty", "setProperties",
    "setProperty", "supportCustomProperties", "unsetProperty", "availableMemory", "checkForUpdates",
    "clearOtherTemporaryDirectories", "getCustomVersionTag", "getMemoryUsagePeak", "getHalvoWebsiteURL",
    "getProductName", "getTempDirectory", "getVersion", "pushAnalytic", "setCurrentThreadAsProcessThread",
    "clearUndoRedo", "endUndoRedoStep", "getRedoStack", "getRedoStepUserData", "getUndoStack",
    "getUndoStepUserData", "hasRecordingStep", "redo", "startUndoRedoStep", "stopProcess", "toggleUndoRedo",
    "undo", "addConsoleVerbose", "addLogFileVerbose", "addSessionLogFileVerbose", "configureInterfaceLogger",
    "getInterfaceLoggerConfiguration", "getLogFile", "log", "removeConsoleVerbose", "removeLogFileVerbose",
    "removeSessionLogFileVerbose", "setCoreDumpFile", "setLogFile",
};

} // namespace

// The three loads are not one step: while another thread turns everything off, a caller may get
// the function switch off and the parameter switch still on. Relaxed order is enough as long as no
// other data is published through these switches.
FunctionLoggerFlags interfaceLoggerSwitches()
{
    FunctionLoggerFlags flags;
    flags.enableFunction = processEnableFunction.load(std::memory_order_relaxed);
    flags.enableParameters = processEnableParameters.load(std::memory_order_relaxed);
    flags.enableExecutionTime = processEnableExecutionTime.load(std::memory_order_relaxed);
    return flags;
}

void setInterfaceLoggerSwitches(const FunctionLoggerFlags& flags)
{
    processEnableFunction.store(flags.enableFunction, std::memory_order_relaxed);
    processEnableParameters.store(flags.enableParameters, std::memory_order_relaxed);
    processEnableExecutionTime.store(flags.enableExecutionTime, std::memory_order_relaxed);
}

// Taken from the table itself, so a name added there also widens the id range and the entries of
// each new config.
std::size_t coreFunctionCount()
{
    return std::size(kCoreFunctionNames);
}

// Valid ids run from 0 to the count less one; anything beyond gives null instead of a read past
// the table.
const char* coreFunctionName(std::size_t id)
{
    return id < coreFunctionCount() ? kCoreFunctionNames[id] : nullptr;
}

// One entry for each name, indexed by function id. The bounds checks against coreFunctionCount
// hold for this array because it is allocated with that same count.
CoreFunctionLoggerConfig::CoreFunctionLoggerConfig() : entries(new Entry[coreFunctionCount()]) {}

CoreFunctionLoggerConfig::~CoreFunctionLoggerConfig() = default;

// Compares names exactly, case included, one after the other: "cloneEntity" gives 0,
// "createEntity" gives 2, an unknown name -1. Inserting a name in the middle of the table shifts
// the ids after it.
int CoreFunctionLoggerConfig::functionId(const std::string& name)
{
    for (std::size_t id = 0; id < coreFunctionCount(); ++id) {
        if (name == coreFunctionName(id))
            return static_cast<int>(id);
    }
    return -1;
}

FunctionLoggerFlags CoreFunctionLoggerConfig::flags(std::size_t id) const
{
    FunctionLoggerFlags flags;
    // An id out of range gets the default flags rather than an error, unlike an unknown name in
    // configure.
    if (id >= coreFunctionCount())
        return flags;
    const Entry& entry = entries[id];
    flags.enableFunction = entry.enableFunction.load(std::memory_order_relaxed);
    flags.enableParameters = entry.enableParameters.load(std::memory_order_relaxed);
    flags.enableExecutionTime = entry.enableExecutionTime.load(std::memory_order_relaxed);
    return flags;
}

void CoreFunctionLoggerConfig::configure(const std::string& functionName, const FunctionLoggerFlags& flags)
{
    const int id = functionId(functionName);
    // Thrown before any store, so a wrong name leaves the configuration as it was; past this check
    // the id is a valid index.
    if (id < 0)
        throw Exception("invalid function name ('%s')", "", "", 0, functionName.c_str());
    Entry& entry = entries[static_cast<std::size_t>(id)];
    entry.enableFunction.store(flags.enableFunction, std::memory_order_relaxed);
    entry.enableParameters.store(flags.enableParameters, std::memory_order_relaxed);
    entry.enableExecutionTime.store(flags.enableExecutionTime, std::memory_order_relaxed);
}

} // namespace Halvo::Core
