#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "common/SessionSingleton.h"

namespace Halvo::Core {

// The three switches of the interface call logger, as one value.
struct FunctionLoggerFlags
{
    bool enableFunction = true;
    bool enableParameters = true;
    bool enableExecutionTime = true;
};

// The process-wide switches, shared by every session; all on at start. Read and written without a
// lock: a change is seen by the calls that start after it.
FunctionLoggerFlags interfaceLoggerSwitches();
void setInterfaceLoggerSwitches(const FunctionLoggerFlags& flags);

// The logger switches of every core function (the interface's methods but the callback
// registrations, by function id: core/calllog/CoreFunctions.h), per session; each entry
// starts all on. Entries are atomics read and written without a lock: a call copies its function's
// entry when it starts, so a change does not reach calls already running.
class CoreFunctionLoggerConfig : public Common::SessionSingleton<CoreFunctionLoggerConfig>
{
public:
    CoreFunctionLoggerConfig();
    ~CoreFunctionLoggerConfig() override;

    // The id of the function of exactly that name (case-sensitive), or -1.
    static int functionId(const std::string& name);

    // The entry of a function; all on for an id past the end.
    FunctionLoggerFlags flags(std::size_t id) const;
    // Stores the entry of the named function. Raises Exception "invalid function name ('%s')" when no
    // function has that name; no entry changes then.
    void configure(const std::string& functionName, const FunctionLoggerFlags& flags);

private:
    struct Entry
    {
        std::atomic<bool> enableFunction{true};
        std::atomic<bool> enableParameters{true};
        std::atomic<bool> enableExecutionTime{true};
    };

    const std::unique_ptr<Entry[]> entries;
};

} // namespace Halvo::Core
