/*
 * Keeps the registry of modules by name under one lock. Registration makes sure that a module can
 * reach the core module, including it when needed, and can add the logger function before the
 * module is entered. Removal announces each visible function and then the module through messages,
 * while the module is still registered. Methods call each other with the lock held, so the lock
 * must let the same thread enter again.
 */
#include "descriptions/ModuleDescList.h"

#include <set>
#include <utility>
#include <vector>

#include "common/Exception.h"

namespace Halvo::Core {

using Common::ThreadLock;

namespace {
const char* const kCoreModuleName = "Core";
} // namespace

ModuleDescList& ModuleDescList::instance()
{
    // The list is never deleted, so it stays usable for code that runs at program exit.
    // Initialisation of a function-local static happens once even when several threads arrive
    // together.
    static ModuleDescList* const list = new ModuleDescList();
    return *list;
}

ModuleDescList::~ModuleDescList()
{
    // In name order and without messages; a module still held elsewhere lives on.
    ThreadLock lock(modulesLock);
    while (!modules.empty())
        modules.erase(modules.begin());
}

void ModuleDescList::addModule(const std::shared_ptr<ModuleDesc>& module, bool addLoggerFunction)
{
    if (!module)
        throw ExceptionCore("No module description to register", "", "", 0);
    ThreadLock lock(modulesLock);
    const std::string name = module->name;
    if (modules.count(name) != 0)
        throw Exception("A module with this name (%s) already exists", "", "", 0, name.c_str());

    // Everything that can fail is checked before the module or the registry changes.
    std::shared_ptr<ModuleDesc> coreModule;
    bool includeCore = false;
    if (name == kCoreModuleName) {
        coreModule = module;
    } else {
        try {
            coreModule = module->findModule(kCoreModuleName);
        } catch (const ExceptionCore&) {
            // The module does not reach a core module by itself, so the registered one is used. If
            // none is registered, getModule throws and the registration ends: such a module has to
            // come after the core module.
            coreModule = getModule(kCoreModuleName);
            includeCore = coreModule != module;
        }
    }
    if (addLoggerFunction) {
        // Called for the exception alone. A type found missing later, in
        // addConfigureFunctionLogger, would leave the include already added.
        coreModule->getType("String", true);
        coreModule->getType("Boolean", true);
    }

    // Refuses an include that would close a cycle before changing anything.
    if (includeCore)
        module->addIncludedModule(coreModule);
    if (addLoggerFunction)
        module->addConfigureFunctionLogger(*coreModule);
    modules.emplace(name, module);
}

bool ModuleDescList::hasModule(const std::string& name) const
{
    ThreadLock lock(modulesLock);
    return modules.count(name) != 0;
}

std::shared_ptr<ModuleDesc> ModuleDescList::getModule(const std::string& name) const
{
    ThreadLock lock(modulesLock);
    const auto found = modules.find(name);
    if (found == modules.end())
        throw Exception("Unknown module %s", "", "", 0, name.c_str());
    return found->second;
}

ModuleDescList::Modules ModuleDescList::getModules() const
{
    ThreadLock lock(modulesLock);
    // Returns a copy of the map, so callers can go through it without the lock while the registry
    // changes; the modules themselves are shared, not copied.
    return modules;
}

void ModuleDescList::removeModule(const std::string& name)
{
    ThreadLock lock(modulesLock);
    const auto found = modules.find(name);
    if (found != modules.end())
        removeModuleDesc(*found->second);
}

void ModuleDescList::removeModuleDesc(const ModuleDesc& module)
{
    ThreadLock lock(modulesLock);
    // A receiver that removes the module again from inside its removal finds nothing to do.
    if (removing.count(&module) != 0)
        return;
    // Searches by address, not by name, so a different module registered under the same name is
    // left alone.
    auto entry = findEntry(module);
    if (entry == modules.end())
        return;
    // Held here: the description must outlive the messages, whatever the receivers do.
    const std::shared_ptr<ModuleDesc> removed = entry->second;
    removing.insert(removed.get());
    // Clears the mark on every way out, including an exception thrown from emit; a mark left
    // behind would turn later removals of this module into no-ops.
    struct Done
    {
        std::set<const ModuleDesc*>& removing;
        const ModuleDesc* module;
        ~Done() { removing.erase(module); }
    } done{removing, removed.get()};

    const std::string moduleName = removed->name;
    // The names are copied because receivers may change the groups during a message; each group is
    // therefore looked up again before use.
    std::vector<std::string> groupNames;
    for (const auto& [groupName, group] : removed->groups)
        groupNames.push_back(groupName);
    for (const std::string& groupName : groupNames) {
        const auto group = removed->groups.find(groupName);
        if (group == removed->groups.end())
            continue;
        // Asked per group: a name that an earlier group listed is gone already.
        for (const std::string& functionName : group->second->getFunctionNames()) {
            // Sent before the function is erased, so a receiver can still find it in the module.
            // Hidden functions are not listed and get no message.
            emit(new FunctionRemovedMessage(moduleName, functionName));
            removed->removeFunction(functionName);
        }
    }
    emit(new ModuleRemovedMessage(removed));
    // A receiver may have changed the registry during the messages, which can invalidate the
    // earlier iterator, so the entry is searched anew.
    entry = findEntry(*removed);
    if (entry != modules.end())
        modules.erase(entry);
}

ModuleDescList::Modules::iterator ModuleDescList::findEntry(const ModuleDesc& module)
{
    auto entry = modules.begin();
    while (entry != modules.end() && entry->second.get() != &module)
        ++entry;
    return entry;
}

std::string findModuleDescFile(const std::map<std::string, std::string>& includeMap,
                               const std::string& moduleName, const std::string& fallback)
{
    const auto found = includeMap.find(moduleName);
    return found != includeMap.end() ? found->second : fallback;
}

} // namespace Halvo::Core
