/*
 * Keeps the logger switches at two levels: one set for the whole process and one entry per core
 * function, indexed by function id. Both are handed out as plain FunctionLoggerFlags copies, so a
 * logger works on a snapshot while other threads change the switches.
 */
#include "core/calllog/InterfaceLoggerConfig.h"

#include "common/Exception.h"
#include "core/calllog/CoreFunctions.h"

namespace Halvo::Core {

namespace {

std::atomic<bool> processEnableFunction{true};
std::atomic<bool> processEnableParameters{true};
std::atomic<bool> processEnableExecutionTime{true};

constexpr std::size_t kFunctionCount = static_cast<std::size_t>(kCoreFunctionCount);

} // namespace

// The three loads are separate, so a copy taken during setInterfaceLoggerSwitches can mix old and
// new values. Relaxed order is enough because no other data is published through these flags.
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

CoreFunctionLoggerConfig::CoreFunctionLoggerConfig() : entries(new Entry[kFunctionCount]) {}

CoreFunctionLoggerConfig::~CoreFunctionLoggerConfig() = default;

int CoreFunctionLoggerConfig::functionId(const std::string& name)
{
    return findCoreFunction(name);
}

FunctionLoggerFlags CoreFunctionLoggerConfig::flags(std::size_t id) const
{
    FunctionLoggerFlags flags;
    // An id out of range gets the default flags instead of an error. That includes the -1 of an
    // unknown name, which becomes a huge value as std::size_t.
    if (id >= kFunctionCount)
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
    // Checked before the cast to an index, so an unknown name raises with no entry changed.
    if (id < 0)
        throw Exception("invalid function name ('%s')", "", "", 0, functionName.c_str());
    Entry& entry = entries[static_cast<std::size_t>(id)];
    entry.enableFunction.store(flags.enableFunction, std::memory_order_relaxed);
    entry.enableParameters.store(flags.enableParameters, std::memory_order_relaxed);
    entry.enableExecutionTime.store(flags.enableExecutionTime, std::memory_order_relaxed);
}

} // namespace Halvo::Core
