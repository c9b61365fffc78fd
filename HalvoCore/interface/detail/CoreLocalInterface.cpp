#include "HalvoCore/interface/detail/CoreLocalInterface.h"

#include <atomic>

#include "common/Exception.h"
#include "core/InterfaceLoggerConfig.h"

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

std::atomic<CoreLocalInterface*> installed{nullptr};

// The bodies still to be written say so.
[[noreturn]] void notYetImplemented()
{
    throw ExceptionNotYetImplemented("Not yet implemented", "", "", 0);
}

} // namespace

CoreLocalInterface::~CoreLocalInterface() = default;

CoreLocalInterface& localInterface()
{
    static CoreLocalInterface own;
    CoreLocalInterface* const replacement = installed.load(std::memory_order_acquire);
    return replacement ? *replacement : own;
}

CoreLocalInterface* installLocalInterface(CoreLocalInterface* implementation)
{
    return installed.exchange(implementation, std::memory_order_acq_rel);
}

// The logger switches.
void CoreLocalInterface::configureFunctionLogger(String const& functionName, bool const& enableFunction,
                                                 bool const& enableParameters, bool const& enableExecutionTime)
{
    CoreFunctionLoggerConfig::get()->configure(functionName.c_str(),
                                               FunctionLoggerFlags{enableFunction, enableParameters, enableExecutionTime});
}

void CoreLocalInterface::configureInterfaceLogger(bool const& enableFunction, bool const& enableParameters,
                                                  bool const& enableExecutionTime)
{
    setInterfaceLoggerSwitches(FunctionLoggerFlags{enableFunction, enableParameters, enableExecutionTime});
}

getInterfaceLoggerConfigurationReturn CoreLocalInterface::getInterfaceLoggerConfiguration()
{
    const FunctionLoggerFlags switches = interfaceLoggerSwitches();
    return getInterfaceLoggerConfigurationReturn(switches.enableFunction, switches.enableParameters,
                                                 switches.enableExecutionTime);
}

// Entities.

// Properties and custom properties.

// Module descriptions.

// Session, session files, undo and redo, progress, job groups.
void CoreLocalInterface::resetSession() { notYetImplemented(); }
bool CoreLocalInterface::unsavedUserChanges() { notYetImplemented(); }
String CoreLocalInterface::getCurrentHalvoFile() { notYetImplemented(); }
bool CoreLocalInterface::isCurrentHalvoFileModified() { notYetImplemented(); }
void CoreLocalInterface::load(String const&) { notYetImplemented(); }
void CoreLocalInterface::save(String const&) { notYetImplemented(); }
void CoreLocalInterface::parallelAddJob(void* const&, std::function<void(void* const&)>, void* const&)
    { notYetImplemented(); }
void CoreLocalInterface::parallelFinish(void* const&) { notYetImplemented(); }
void* CoreLocalInterface::parallelStart(bool const&, String const&, int const&) { notYetImplemented(); }
void CoreLocalInterface::popProgression() { notYetImplemented(); }
void CoreLocalInterface::pushProgression(int const&, String const&) { notYetImplemented(); }
void CoreLocalInterface::stepProgression(int const&) { notYetImplemented(); }
void CoreLocalInterface::clearUndoRedo() { notYetImplemented(); }
void CoreLocalInterface::endUndoRedoStep(bool const&) { notYetImplemented(); }
List<String> CoreLocalInterface::getRedoStack() { notYetImplemented(); }
String CoreLocalInterface::getRedoStepUserData(unsigned const&) { notYetImplemented(); }
List<String> CoreLocalInterface::getUndoStack() { notYetImplemented(); }
String CoreLocalInterface::getUndoStepUserData(unsigned const&) { notYetImplemented(); }
bool CoreLocalInterface::hasRecordingStep() { notYetImplemented(); }
void CoreLocalInterface::redo(unsigned const&) { notYetImplemented(); }
void CoreLocalInterface::startUndoRedoStep(String const&, String const&) { notYetImplemented(); }
void CoreLocalInterface::stopProcess() { notYetImplemented(); }
void CoreLocalInterface::toggleUndoRedo() { notYetImplemented(); }
void CoreLocalInterface::undo(unsigned const&) { notYetImplemented(); }

// Logging, settings and system.
bool CoreLocalInterface::isInteractiveMode() { notYetImplemented(); }
void CoreLocalInterface::setInteractiveMode(bool const&) { notYetImplemented(); }
availableMemoryReturn CoreLocalInterface::availableMemory() { notYetImplemented(); }
checkForUpdatesReturn CoreLocalInterface::checkForUpdates() { notYetImplemented(); }
void CoreLocalInterface::clearOtherTemporaryDirectories() { notYetImplemented(); }
String CoreLocalInterface::getCustomVersionTag() { notYetImplemented(); }
std::int64_t CoreLocalInterface::getMemoryUsagePeak() { notYetImplemented(); }
String CoreLocalInterface::getHalvoWebsiteURL() { notYetImplemented(); }
String CoreLocalInterface::getProductName() { notYetImplemented(); }
String CoreLocalInterface::getTempDirectory() { notYetImplemented(); }
String CoreLocalInterface::getVersion() { notYetImplemented(); }
void CoreLocalInterface::pushAnalytic(String const&, String const&) { notYetImplemented(); }
void CoreLocalInterface::setCurrentThreadAsProcessThread() { notYetImplemented(); }
void CoreLocalInterface::addConsoleVerbose(Verbose const&) { notYetImplemented(); }
void CoreLocalInterface::addLogFileVerbose(Verbose const&) { notYetImplemented(); }
void CoreLocalInterface::addSessionLogFileVerbose(Verbose const&) { notYetImplemented(); }
String CoreLocalInterface::getLogFile() { notYetImplemented(); }
void CoreLocalInterface::log(String const&, Verbose const&) { notYetImplemented(); }
void CoreLocalInterface::removeConsoleVerbose(Verbose const&) { notYetImplemented(); }
void CoreLocalInterface::removeLogFileVerbose(Verbose const&) { notYetImplemented(); }
void CoreLocalInterface::removeSessionLogFileVerbose(Verbose const&) { notYetImplemented(); }
void CoreLocalInterface::setCoreDumpFile(String const&) { notYetImplemented(); }
void CoreLocalInterface::setLogFile(String const&, bool const&) { notYetImplemented(); }

} // namespace Halvo::Core
