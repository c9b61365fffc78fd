/*
 * Chooses the object whose methods do the in-process work, and implements the logging switches.
 * The choice sits in one atomic pointer shared by all threads: localInterface returns the
 * installed replacement, or the process's own object when there is none, so a swap affects only
 * callers that ask afterwards.
 */
#include "HalvoCore/interface/detail/CoreLocalInterface.h"

#include <atomic>

#include "core/calllog/InterfaceLoggerConfig.h"

namespace Halvo::Core {

using CoreI::getInterfaceLoggerConfigurationReturn;
using CoreI::String;

namespace {

std::atomic<CoreLocalInterface*> installed{nullptr};

} // namespace

CoreLocalInterface::~CoreLocalInterface() = default;

CoreLocalInterface& localInterface()
{
    static CoreLocalInterface own;
    CoreLocalInterface* const replacement = installed.load(std::memory_order_acquire);
    return replacement ? *replacement : own;
}

// Passing the returned pointer to a later call undoes the swap: a first install returns null, and
// installing null restores the process's own.
CoreLocalInterface* installLocalInterface(CoreLocalInterface* implementation)
{
    return installed.exchange(implementation, std::memory_order_acq_rel);
}

// The logger switches.
void CoreLocalInterface::configureFunctionLogger(String const& functionName, bool const& enableFunction,
                                                 bool const& enableParameters, bool const& enableExecutionTime)
{
    // The frame reads these flags just before it starts a call's logger, so a change applies from
    // the function's next logged call.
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

// The other bodies live in CoreLocal<Area>.cpp beside this file.

} // namespace Halvo::Core
