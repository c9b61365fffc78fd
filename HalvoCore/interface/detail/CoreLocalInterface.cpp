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

// Logging, settings and system.

} // namespace Halvo::Core
