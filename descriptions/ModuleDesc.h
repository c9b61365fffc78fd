#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "descriptions/ConstantDesc.h"
#include "descriptions/GroupDesc.h"
#include "descriptions/Stability.h"
#include "descriptions/TypeDesc.h"

namespace Halvo::Core {

// The description of one module. Modules are always shared-owned (made by create): the registry,
// whoever loaded a module and every module that includes it hold it, so no removal leaves an
// includer with a dangling module, and the descriptions inside refer back to it weakly.
//
// Nothing here takes a lock: descriptions are built on one thread and then only read.
class ModuleDesc : public std::enable_shared_from_this<ModuleDesc>
{
    struct Key
    {
    };

public:
    static std::shared_ptr<ModuleDesc> create(const std::string& name);
    ModuleDesc(Key, const std::string& name);
    ModuleDesc(const ModuleDesc&) = delete;
    ModuleDesc& operator=(const ModuleDesc&) = delete;
    virtual ~ModuleDesc() = default;

    // The group of that name, made empty when absent.
    GroupDesc& getGroup(const std::string& groupName);
    // Enters the function in the group under its name, replacing the one held there, and makes
    // this module its module.
    void addFunction(std::shared_ptr<FunctionDesc> function, const std::string& groupName);
    // Adds the built-in "configureFunctionLogger" to the group with the empty name, its parameters
    // typed with coreModule's "String" and "Boolean". A missing type throws and adds nothing.
    void addConfigureFunctionLogger(const ModuleDesc& coreModule);
    // The first group in name order that holds the name decides; null when none does.
    std::shared_ptr<FunctionDesc> findFunction(const std::string& name) const;
    std::shared_ptr<EventDesc> findEvent(const std::string& name) const;
    // This module when it has the name, else a module reached through the includes (direct ones
    // first, then depth-first in name order). Throws ExceptionCore "Unknown module %s !".
    std::shared_ptr<ModuleDesc> findModule(const std::string& name);
    std::shared_ptr<const ModuleDesc> findModule(const std::string& name) const;
    // Own types first, then the included modules depth-first in name order. "Module.Type" with an
    // included qualifier is resolved in that module only, and a miss there always throws; another
    // qualifier is dropped. A miss throws ExceptionCore "Unknown type \"%s\" !" when reportMissing,
    // else gives null.
    std::shared_ptr<TypeDesc> getType(const std::string& typeName, bool reportMissing) const;
    // Enters the type under its own name, after dropping the entry typeName; a replaced type
    // lives on for those that still hold it. Makes this module the type's module.
    void setType(const std::string& typeName, std::shared_ptr<TypeDesc> type);
    // Removes the function of that name from every group.
    void removeFunction(const std::string& name);

    // Includes module under its name, replacing a module of the same name. Throws ExceptionCore
    // when module is this one or already reaches it through its includes: includes never form a
    // cycle, so the searches above always end and shared ownership never loops.
    void addIncludedModule(const std::shared_ptr<ModuleDesc>& module);
    const std::map<std::string, std::shared_ptr<ModuleDesc>>& getIncludedModules() const
    {
        return includedModules;
    }
    std::vector<std::string> getIncludedModuleNames() const;

    std::string name;
    std::string description;
    std::string nameSpace;
    std::string author;
    std::map<std::string, std::unique_ptr<GroupDesc>> groups;
    std::map<std::string, std::shared_ptr<TypeDesc>> types;
    std::map<std::string, std::unique_ptr<ConstantDesc>> constants;
    bool exportSymbols = false;
    int state = kStabilityStable;
    std::string version = "2024.3.0.2";

private:
    const ModuleDesc* findModuleOrNull(const std::string& name) const;
    bool reaches(const ModuleDesc& target) const;

    std::map<std::string, std::shared_ptr<ModuleDesc>> includedModules;
};

} // namespace Halvo::Core
