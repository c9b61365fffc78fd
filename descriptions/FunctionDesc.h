#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "descriptions/ParameterDesc.h"
#include "descriptions/Stability.h"

namespace Halvo::Core {

class ModuleDesc;

// One function of a module. Its module is held weakly: a function kept alive elsewhere after its
// module went away sees no module instead of a dangling one.
class FunctionDesc
{
public:
    FunctionDesc(std::string name, std::weak_ptr<ModuleDesc> module);
    FunctionDesc(const FunctionDesc&) = delete;
    FunctionDesc& operator=(const FunctionDesc&) = delete;
    virtual ~FunctionDesc() = default;

    // Appends the parameter and lists its index in the parameter group groupName (made when
    // absent). Returns the index.
    std::uint64_t addParameter(std::unique_ptr<ParameterDesc> parameter, const std::string& groupName);
    // The index of the first parameter group named groupName; a new group when there is none.
    std::uint64_t getParameterGroup(const std::string& groupName);

    // The owning module, or null when it is gone.
    std::shared_ptr<ModuleDesc> getModule() const { return module.lock(); }

    std::string name;
    std::string description;
    bool isPrivate = false;
    bool isStatic = false;
    bool builtIn = false;
    int state = kStabilityStable;
    std::string deprecationMessage;
    std::string scriptFile;
    std::string vsScriptFile;
    std::string logName;
    std::weak_ptr<ModuleDesc> module;
    std::vector<std::unique_ptr<ParameterDesc>> parameters;
    std::vector<std::unique_ptr<ParameterDesc>> returns;
    // Per parameter group, the positions in parameters of its members; index for index with the
    // group names.
    std::vector<std::vector<std::uint64_t>> parameterGroupMembers;
    std::vector<std::string> parameterGroupNames;
    bool hidden = false;
    bool undoRedo = true;
    bool disableLogger = false;
    bool disableRemote = false;
};

} // namespace Halvo::Core
