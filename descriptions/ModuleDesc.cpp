/*
 * Builds the description of one module and answers lookups in it by name. Functions and events are
 * searched through its own groups, while types and modules are also searched through the included
 * modules, recursively. Those recursive searches keep no record of visited modules; they end
 * because addIncludedModule refuses an include that would close a cycle.
 */
#include "descriptions/ModuleDesc.h"

#include <set>
#include <utility>

#include "common/Exception.h"

namespace Halvo::Core {

std::shared_ptr<ModuleDesc> ModuleDesc::create(const std::string& name)
{
    return std::make_shared<ModuleDesc>(Key(), name);
}

ModuleDesc::ModuleDesc(Key, const std::string& name) : name(name)
{
}

GroupDesc& ModuleDesc::getGroup(const std::string& groupName)
{
    std::unique_ptr<GroupDesc>& group = groups[groupName];
    // A null pointer means that operator[] has just entered the name. The GroupDesc constructor is
    // private and open to ModuleDesc as a friend, which std::make_unique could not use.
    if (!group)
        group.reset(new GroupDesc(groupName));
    return *group;
}

void ModuleDesc::addFunction(std::shared_ptr<FunctionDesc> function, const std::string& groupName)
{
    GroupDesc& group = getGroup(groupName);
    // The module must already be owned by a shared_ptr, as create arranges; otherwise this
    // reference would be empty and getModule would give null.
    function->module = weak_from_this();
    const std::string functionName = function->name;
    group.functions[functionName] = std::move(function);
}

void ModuleDesc::addConfigureFunctionLogger(const ModuleDesc& coreModule)
{
    // Both types first: a miss must leave the module as it was.
    const std::shared_ptr<TypeDesc> stringType = coreModule.getType("String", true);
    const std::shared_ptr<TypeDesc> booleanType = coreModule.getType("Boolean", true);

    auto function = std::make_shared<FunctionDesc>("configureFunctionLogger", weak_from_this());
    function->builtIn = true;
    function->disableLogger = true;
    function->disableRemote = true;
    function->addParameter(std::make_unique<ParameterDesc>("functionName", stringType, false), "");
    // With the name parameter before them, the flags take positions 1 to 3, so the unnamed
    // parameter group lists 0, 1, 2, 3.
    for (const char* flag : {"enableFunction", "enableParameters", "enableExecutionTime"})
        function->addParameter(std::make_unique<ParameterDesc>(flag, booleanType, false), "");
    addFunction(std::move(function), "");
}

std::shared_ptr<FunctionDesc> ModuleDesc::findFunction(const std::string& name) const
{
    for (const auto& [groupName, group] : groups) {
        const auto found = group->functions.find(name);
        if (found != group->functions.end())
            return found->second;
    }
    return nullptr;
}

std::shared_ptr<EventDesc> ModuleDesc::findEvent(const std::string& name) const
{
    for (const auto& [groupName, group] : groups) {
        const auto found = group->events.find(name);
        if (found != group->events.end())
            return found->second;
    }
    return nullptr;
}

const ModuleDesc* ModuleDesc::findModuleOrNull(const std::string& name) const
{
    if (this->name == name)
        return this;
    // Direct includes are checked before any descent, so a directly included module wins over one
    // of the same name deeper down. The key is the name that the module had when it was included.
    const auto direct = includedModules.find(name);
    if (direct != includedModules.end())
        return direct->second.get();
    for (const auto& [includedName, included] : includedModules) {
        if (const ModuleDesc* found = included->findModuleOrNull(name))
            return found;
    }
    return nullptr;
}

std::shared_ptr<const ModuleDesc> ModuleDesc::findModule(const std::string& name) const
{
    const ModuleDesc* found = findModuleOrNull(name);
    if (!found)
        throw ExceptionCore("Unknown module %s !", "", "", 0, name.c_str());
    // The search works with raw pointers, which the include maps keep alive; here the result
    // becomes an owner that can outlast this module.
    return found->shared_from_this();
}

std::shared_ptr<ModuleDesc> ModuleDesc::findModule(const std::string& name)
{
    // Every module reached from a non-const one is itself non-const (made by create).
    return std::const_pointer_cast<ModuleDesc>(std::as_const(*this).findModule(name));
}

std::shared_ptr<TypeDesc> ModuleDesc::getType(const std::string& typeName, bool reportMissing) const
{
    std::string name = typeName;
    // Splits at the first dot, so "A.B.T" asks an included A for "B.T", which A splits again. If A
    // is not included, "B.T" is looked up from here. A module's own name as qualifier is dropped
    // this way too, and its own types are then searched first.
    const std::size_t dot = typeName.find('.');
    if (dot != std::string::npos) {
        const auto qualifier = includedModules.find(typeName.substr(0, dot));
        if (qualifier != includedModules.end())
            return qualifier->second->getType(typeName.substr(dot + 1), true);
        name = typeName.substr(dot + 1);
    }

    const auto own = types.find(name);
    if (own != types.end())
        return own->second;
    for (const auto& [includedName, included] : includedModules) {
        // Asks without reporting, since a miss in one included module must not end the search in
        // the next.
        if (std::shared_ptr<TypeDesc> found = included->getType(name, false))
            return found;
    }
    if (reportMissing)
        throw ExceptionCore("Unknown type \"%s\" !", "", "", 0, name.c_str());
    return nullptr;
}

void ModuleDesc::setType(const std::string& typeName, std::shared_ptr<TypeDesc> type)
{
    type->module = weak_from_this();
    // Entering a type named B with typeName A drops the entry A and replaces an existing B, which
    // makes this a rename as well as a replacement.
    types.erase(typeName);
    const std::string ownName = type->name;
    types[ownName] = std::move(type);
}

void ModuleDesc::removeFunction(const std::string& name)
{
    for (auto& [groupName, group] : groups)
        group->removeFunction(name);
}

// Tells whether target can be reached over at least one include, using an explicit stack instead
// of recursion. A module does not count as reaching itself, so addIncludedModule tests that case
// separately.
bool ModuleDesc::reaches(const ModuleDesc& target) const
{
    // Includes are acyclic; the set only keeps shared sub-graphs from being walked twice.
    std::set<const ModuleDesc*> seen;
    std::vector<const ModuleDesc*> pending{this};
    while (!pending.empty()) {
        const ModuleDesc* module = pending.back();
        pending.pop_back();
        for (const auto& [includedName, included] : module->includedModules) {
            if (included.get() == &target)
                return true;
            if (seen.insert(included.get()).second)
                pending.push_back(included.get());
        }
    }
    return false;
}

void ModuleDesc::addIncludedModule(const std::shared_ptr<ModuleDesc>& module)
{
    // If A includes B and B includes C, then including A in C asks whether A reaches C: the walk
    // goes from A to B, finds C there and the include is refused.
    if (module.get() == this || module->reaches(*this)) {
        throw ExceptionCore("Module %s cannot include module %s: the includes would form a cycle",
                            "", "", 0, name.c_str(), module->name.c_str());
    }
    includedModules[module->name] = module;
}

std::vector<std::string> ModuleDesc::getIncludedModuleNames() const
{
    std::vector<std::string> names;
    names.reserve(includedModules.size());
    for (const auto& [includedName, included] : includedModules)
        names.push_back(includedName);
    return names;
}

} // namespace Halvo::Core
