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
unsigned CoreLocalInterface::cloneEntity(unsigned const&) { notYetImplemented(); }
unsigned CoreLocalInterface::createEntity(unsigned const&) { notYetImplemented(); }
void CoreLocalInterface::deleteEntities(List<unsigned> const&) { notYetImplemented(); }
List<unsigned> CoreLocalInterface::getEntitiesByType(unsigned const&, bool const&) { notYetImplemented(); }
bool CoreLocalInterface::entityExists(unsigned const&) { notYetImplemented(); }
List<unsigned> CoreLocalInterface::getAllEntities() { notYetImplemented(); }
unsigned CoreLocalInterface::getEntityType(unsigned const&) { notYetImplemented(); }
String CoreLocalInterface::getEntityTypeString(unsigned const&) { notYetImplemented(); }
List<List<int>> CoreLocalInterface::getTypeStats() { notYetImplemented(); }
void CoreLocalInterface::lockEntityRegistration() { notYetImplemented(); }
void CoreLocalInterface::unlockEntityRegistration() { notYetImplemented(); }

// Properties and custom properties.
void CoreLocalInterface::addCustomProperties(List<unsigned> const&, List<String> const&, List<String> const&,
                                             List<PropertyType> const&)
    { notYetImplemented(); }
void CoreLocalInterface::addCustomProperty(unsigned const&, String const&, String const&, PropertyType const&)
    { notYetImplemented(); }
String CoreLocalInterface::getModuleProperty(String const&, String const&) { notYetImplemented(); }
PropertyInfo CoreLocalInterface::getModulePropertyInfo(String const&, String const&) { notYetImplemented(); }
List<String> CoreLocalInterface::getProperties(List<unsigned> const&, String const&, String const&)
    { notYetImplemented(); }
String CoreLocalInterface::getProperty(unsigned const&, String const&) { notYetImplemented(); }
PropertyInfo CoreLocalInterface::getPropertyInfo(unsigned const&, String const&) { notYetImplemented(); }
bool CoreLocalInterface::hasCustomProperty(unsigned const&, String const&) { notYetImplemented(); }
bool CoreLocalInterface::hasProperty(unsigned const&, String const&) { notYetImplemented(); }
EnumPropertyInfo CoreLocalInterface::listEnumLabels(int const&) { notYetImplemented(); }
List<PropertyInfo> CoreLocalInterface::listModuleProperties(String const&) { notYetImplemented(); }
List<PropertyInfo> CoreLocalInterface::listProperties(unsigned const&) { notYetImplemented(); }
List<List<PropertyInfo>> CoreLocalInterface::listPropertiesBatch(List<unsigned> const&) { notYetImplemented(); }
void CoreLocalInterface::removeCustomProperty(unsigned const&, String const&) { notYetImplemented(); }
String CoreLocalInterface::restoreModulePropertyDefaultValue(String const&, String const&) { notYetImplemented(); }
String CoreLocalInterface::setModuleProperty(String const&, String const&, String const&) { notYetImplemented(); }
void CoreLocalInterface::setProperties(List<unsigned> const&, List<String> const&, List<String> const&)
    { notYetImplemented(); }
String CoreLocalInterface::setProperty(unsigned const&, String const&, String const&) { notYetImplemented(); }
bool CoreLocalInterface::supportCustomProperties(unsigned const&) { notYetImplemented(); }
void CoreLocalInterface::unsetProperty(unsigned const&, String const&) { notYetImplemented(); }

// Module descriptions.
EventDesc CoreLocalInterface::getEvent(String const&, String const&) { notYetImplemented(); }
List<EventDesc> CoreLocalInterface::getEvents(String const&, String const&) { notYetImplemented(); }
FunctionDesc CoreLocalInterface::getFunction(String const&, String const&) { notYetImplemented(); }
List<FunctionDesc> CoreLocalInterface::getFunctions(String const&, String const&) { notYetImplemented(); }
GroupDesc CoreLocalInterface::getGroup(String const&, String const&) { notYetImplemented(); }
List<GroupDesc> CoreLocalInterface::getGroups(String const&) { notYetImplemented(); }
List<TypeDesc> CoreLocalInterface::getModuleTypes(String const&) { notYetImplemented(); }
List<ModuleDesc> CoreLocalInterface::getModules() { notYetImplemented(); }
List<String> CoreLocalInterface::getModulesName() { notYetImplemented(); }
TypeDesc CoreLocalInterface::getType(String const&, String const&) { notYetImplemented(); }
List<StringPair> CoreLocalInterface::getTypeAttributes(String const&, String const&) { notYetImplemented(); }
ModuleDesc CoreLocalInterface::getModuleDescFromXML(String const&, bool const&) { notYetImplemented(); }
void CoreLocalInterface::removeModule(String const&) { notYetImplemented(); }

// Session, session files, undo and redo, progress, job groups.

// Logging, settings and system.

} // namespace Halvo::Core
