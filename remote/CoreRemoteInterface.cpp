#include "HalvoCore/interface/detail/CoreRemoteInterface.h"

#include <utility>

#include "common/Exception.h"

namespace Halvo::Core {

using CoreI::availableMemoryReturn;
using CoreI::checkForUpdatesReturn;
using CoreI::EnumPropertyInfo;
using CoreI::EventDesc;
using CoreI::FunctionDesc;
using CoreI::getInterfaceLoggerConfigurationReturn;
using CoreI::GroupDesc;
using CoreI::List;
using CoreI::ModuleDesc;
using CoreI::PropertyInfo;
using CoreI::PropertyType;
using CoreI::String;
using CoreI::StringPair;
using CoreI::TypeDesc;
using CoreI::Verbose;

namespace {

// The forwarders still to be written refuse the call, as the event streams do.
[[noreturn]] void cannotForward(const char* name)
{
    throw ExceptionCore("cannot forward %s: remote calls are not supported yet", "", "", 0, name);
}

} // namespace

// A job function is code of this process: a remote core could not run it, and a job sent without it
// would do nothing there while the host waits for its work.
void CoreRemoteInterface::parallelAddJob(void* const&, std::function<void(void* const&)>, void* const&)
{
    throw ExceptionCore("parallelAddJob cannot send a job function to a remote core", "", "", 0);
}

// Entities.
unsigned CoreRemoteInterface::cloneEntity(unsigned const&) { cannotForward("cloneEntity"); }
unsigned CoreRemoteInterface::createEntity(unsigned const&) { cannotForward("createEntity"); }
void CoreRemoteInterface::deleteEntities(List<unsigned> const&) { cannotForward("deleteEntities"); }
List<unsigned> CoreRemoteInterface::getEntitiesByType(unsigned const&, bool const&)
    { cannotForward("getEntitiesByType"); }
bool CoreRemoteInterface::entityExists(unsigned const&) { cannotForward("entityExists"); }
List<unsigned> CoreRemoteInterface::getAllEntities() { cannotForward("getAllEntities"); }
unsigned CoreRemoteInterface::getEntityType(unsigned const&) { cannotForward("getEntityType"); }
String CoreRemoteInterface::getEntityTypeString(unsigned const&) { cannotForward("getEntityTypeString"); }
List<List<int>> CoreRemoteInterface::getTypeStats() { cannotForward("getTypeStats"); }
void CoreRemoteInterface::lockEntityRegistration() { cannotForward("lockEntityRegistration"); }
void CoreRemoteInterface::unlockEntityRegistration() { cannotForward("unlockEntityRegistration"); }

// Properties and custom properties.
void CoreRemoteInterface::addCustomProperties(List<unsigned> const&, List<String> const&, List<String> const&,
                                              List<PropertyType> const&)
    { cannotForward("addCustomProperties"); }
void CoreRemoteInterface::addCustomProperty(unsigned const&, String const&, String const&, PropertyType const&)
    { cannotForward("addCustomProperty"); }
String CoreRemoteInterface::getModuleProperty(String const&, String const&) { cannotForward("getModuleProperty"); }
PropertyInfo CoreRemoteInterface::getModulePropertyInfo(String const&, String const&)
    { cannotForward("getModulePropertyInfo"); }
List<String> CoreRemoteInterface::getProperties(List<unsigned> const&, String const&, String const&)
    { cannotForward("getProperties"); }
String CoreRemoteInterface::getProperty(unsigned const&, String const&) { cannotForward("getProperty"); }
PropertyInfo CoreRemoteInterface::getPropertyInfo(unsigned const&, String const&)
    { cannotForward("getPropertyInfo"); }
bool CoreRemoteInterface::hasCustomProperty(unsigned const&, String const&) { cannotForward("hasCustomProperty"); }
bool CoreRemoteInterface::hasProperty(unsigned const&, String const&) { cannotForward("hasProperty"); }
EnumPropertyInfo CoreRemoteInterface::listEnumLabels(int const&) { cannotForward("listEnumLabels"); }
List<PropertyInfo> CoreRemoteInterface::listModuleProperties(String const&) { cannotForward("listModuleProperties"); }
List<PropertyInfo> CoreRemoteInterface::listProperties(unsigned const&) { cannotForward("listProperties"); }
List<List<PropertyInfo>> CoreRemoteInterface::listPropertiesBatch(List<unsigned> const&)
    { cannotForward("listPropertiesBatch"); }
void CoreRemoteInterface::removeCustomProperty(unsigned const&, String const&)
    { cannotForward("removeCustomProperty"); }
String CoreRemoteInterface::restoreModulePropertyDefaultValue(String const&, String const&)
    { cannotForward("restoreModulePropertyDefaultValue"); }
String CoreRemoteInterface::setModuleProperty(String const&, String const&, String const&)
    { cannotForward("setModuleProperty"); }
void CoreRemoteInterface::setProperties(List<unsigned> const&, List<String> const&, List<String> const&)
    { cannotForward("setProperties"); }
String CoreRemoteInterface::setProperty(unsigned const&, String const&, String const&)
    { cannotForward("setProperty"); }
bool CoreRemoteInterface::supportCustomProperties(unsigned const&) { cannotForward("supportCustomProperties"); }
void CoreRemoteInterface::unsetProperty(unsigned const&, String const&) { cannotForward("unsetProperty"); }

// Module descriptions.
EventDesc CoreRemoteInterface::getEvent(String const&, String const&) { cannotForward("getEvent"); }
List<EventDesc> CoreRemoteInterface::getEvents(String const&, String const&) { cannotForward("getEvents"); }
FunctionDesc CoreRemoteInterface::getFunction(String const&, String const&) { cannotForward("getFunction"); }
List<FunctionDesc> CoreRemoteInterface::getFunctions(String const&, String const&) { cannotForward("getFunctions"); }
GroupDesc CoreRemoteInterface::getGroup(String const&, String const&) { cannotForward("getGroup"); }
List<GroupDesc> CoreRemoteInterface::getGroups(String const&) { cannotForward("getGroups"); }
List<TypeDesc> CoreRemoteInterface::getModuleTypes(String const&) { cannotForward("getModuleTypes"); }
List<ModuleDesc> CoreRemoteInterface::getModules() { cannotForward("getModules"); }
List<String> CoreRemoteInterface::getModulesName() { cannotForward("getModulesName"); }
TypeDesc CoreRemoteInterface::getType(String const&, String const&) { cannotForward("getType"); }
List<StringPair> CoreRemoteInterface::getTypeAttributes(String const&, String const&)
    { cannotForward("getTypeAttributes"); }
ModuleDesc CoreRemoteInterface::getModuleDescFromXML(String const&, bool const&)
    { cannotForward("getModuleDescFromXML"); }
void CoreRemoteInterface::removeModule(String const&) { cannotForward("removeModule"); }

// Session, session files, undo and redo, progress, job groups.
void CoreRemoteInterface::resetSession() { cannotForward("resetSession"); }
bool CoreRemoteInterface::unsavedUserChanges() { cannotForward("unsavedUserChanges"); }
String CoreRemoteInterface::getCurrentHalvoFile() { cannotForward("getCurrentHalvoFile"); }
bool CoreRemoteInterface::isCurrentHalvoFileModified() { cannotForward("isCurrentHalvoFileModified"); }
void CoreRemoteInterface::load(String const&) { cannotForward("load"); }
void CoreRemoteInterface::save(String const&) { cannotForward("save"); }
void CoreRemoteInterface::parallelFinish(void* const&) { cannotForward("parallelFinish"); }
void* CoreRemoteInterface::parallelStart(bool const&, String const&, int const&) { cannotForward("parallelStart"); }
void CoreRemoteInterface::popProgression() { cannotForward("popProgression"); }
void CoreRemoteInterface::pushProgression(int const&, String const&) { cannotForward("pushProgression"); }
void CoreRemoteInterface::stepProgression(int const&) { cannotForward("stepProgression"); }
void CoreRemoteInterface::clearUndoRedo() { cannotForward("clearUndoRedo"); }
void CoreRemoteInterface::endUndoRedoStep(bool const&) { cannotForward("endUndoRedoStep"); }
List<String> CoreRemoteInterface::getRedoStack() { cannotForward("getRedoStack"); }
String CoreRemoteInterface::getRedoStepUserData(unsigned const&) { cannotForward("getRedoStepUserData"); }
List<String> CoreRemoteInterface::getUndoStack() { cannotForward("getUndoStack"); }
String CoreRemoteInterface::getUndoStepUserData(unsigned const&) { cannotForward("getUndoStepUserData"); }
bool CoreRemoteInterface::hasRecordingStep() { cannotForward("hasRecordingStep"); }
void CoreRemoteInterface::redo(unsigned const&) { cannotForward("redo"); }
void CoreRemoteInterface::startUndoRedoStep(String const&, String const&) { cannotForward("startUndoRedoStep"); }
void CoreRemoteInterface::stopProcess() { cannotForward("stopProcess"); }
void CoreRemoteInterface::toggleUndoRedo() { cannotForward("toggleUndoRedo"); }
void CoreRemoteInterface::undo(unsigned const&) { cannotForward("undo"); }

// Logging, settings and system.
bool CoreRemoteInterface::isInteractiveMode() { cannotForward("isInteractiveMode"); }
void CoreRemoteInterface::setInteractiveMode(bool const&) { cannotForward("setInteractiveMode"); }
availableMemoryReturn CoreRemoteInterface::availableMemory() { cannotForward("availableMemory"); }
checkForUpdatesReturn CoreRemoteInterface::checkForUpdates() { cannotForward("checkForUpdates"); }
void CoreRemoteInterface::clearOtherTemporaryDirectories() { cannotForward("clearOtherTemporaryDirectories"); }
String CoreRemoteInterface::getCustomVersionTag() { cannotForward("getCustomVersionTag"); }
std::int64_t CoreRemoteInterface::getMemoryUsagePeak() { cannotForward("getMemoryUsagePeak"); }
String CoreRemoteInterface::getHalvoWebsiteURL() { cannotForward("getHalvoWebsiteURL"); }
String CoreRemoteInterface::getProductName() { cannotForward("getProductName"); }
String CoreRemoteInterface::getTempDirectory() { cannotForward("getTempDirectory"); }
String CoreRemoteInterface::getVersion() { cannotForward("getVersion"); }
void CoreRemoteInterface::pushAnalytic(String const&, String const&) { cannotForward("pushAnalytic"); }
void CoreRemoteInterface::setCurrentThreadAsProcessThread() { cannotForward("setCurrentThreadAsProcessThread"); }
void CoreRemoteInterface::addConsoleVerbose(Verbose const&) { cannotForward("addConsoleVerbose"); }
void CoreRemoteInterface::addLogFileVerbose(Verbose const&) { cannotForward("addLogFileVerbose"); }
void CoreRemoteInterface::addSessionLogFileVerbose(Verbose const&) { cannotForward("addSessionLogFileVerbose"); }
String CoreRemoteInterface::getLogFile() { cannotForward("getLogFile"); }
void CoreRemoteInterface::log(String const&, Verbose const&) { cannotForward("log"); }
void CoreRemoteInterface::removeConsoleVerbose(Verbose const&) { cannotForward("removeConsoleVerbose"); }
void CoreRemoteInterface::removeLogFileVerbose(Verbose const&) { cannotForward("removeLogFileVerbose"); }
void CoreRemoteInterface::removeSessionLogFileVerbose(Verbose const&)
    { cannotForward("removeSessionLogFileVerbose"); }
void CoreRemoteInterface::setCoreDumpFile(String const&) { cannotForward("setCoreDumpFile"); }
void CoreRemoteInterface::setLogFile(String const&, bool const&) { cannotForward("setLogFile"); }
void CoreRemoteInterface::configureInterfaceLogger(bool const&, bool const&, bool const&)
    { cannotForward("configureInterfaceLogger"); }
getInterfaceLoggerConfigurationReturn CoreRemoteInterface::getInterfaceLoggerConfiguration()
    { cannotForward("getInterfaceLoggerConfiguration"); }

} // namespace Halvo::Core
