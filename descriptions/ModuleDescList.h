#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "common/Emitter.h"
#include "common/thread/Mutex.h"
#include "descriptions/ModuleDesc.h"

namespace Halvo::Core {

// Told to the receivers of the registry when descriptions leave it.
class ModuleDescListMessage : public IEmitter::IMessage
{
public:
    enum Kind : std::int32_t
    {
        kFunctionRemoved = 0,
        kModuleRemoved = 1,
    };

    const std::int32_t kind;
    const std::string moduleName;

protected:
    ModuleDescListMessage(Kind kind, std::string moduleName) : kind(kind), moduleName(std::move(moduleName)) {}
};

// A visible function of a module being removed; the function is removed right after the delivery.
class FunctionRemovedMessage : public ModuleDescListMessage
{
public:
    FunctionRemovedMessage(std::string moduleName, std::string functionName)
        : ModuleDescListMessage(kFunctionRemoved, std::move(moduleName)), functionName(std::move(functionName))
    {
    }

    const std::string functionName;
};

// A module leaving the registry, after its visible functions went. The message holds the module, so
// a receiver that keeps the message keeps a valid description.
class ModuleRemovedMessage : public ModuleDescListMessage
{
public:
    explicit ModuleRemovedMessage(std::shared_ptr<ModuleDesc> module)
        : ModuleDescListMessage(kModuleRemoved, module->name), module(std::move(module))
    {
    }

    const std::shared_ptr<ModuleDesc> module;
};

// The registered module descriptions, one per module name. Every registered module but "Core"
// reaches "Core" through its includes, so the base types resolve everywhere.
//
// One re-entrant lock guards the registry and the registered descriptions: registration, look-up
// and removal take it, and removal delivers its messages while holding it (a receiver may call the
// registry again from the delivering thread). A caller that reads a registered description while
// another thread may remove it holds mutex() for the time of the reading.
class ModuleDescList : public Emitter
{
public:
    using Modules = std::map<std::string, std::shared_ptr<ModuleDesc>>;

    // The registry of the process. Never destroyed: threads and other objects may still reach it
    // while the process exits.
    static ModuleDescList& instance();

    ModuleDescList() = default;
    ModuleDescList(const ModuleDescList&) = delete;
    ModuleDescList& operator=(const ModuleDescList&) = delete;
    ~ModuleDescList() override;

    // Registers the module under its name. Unless it is "Core" or already reaches a "Core", the
    // registered "Core" is added to its includes; with addLoggerFunction the built-in
    // "configureFunctionLogger" is added, typed with the core module's "String" and "Boolean".
    // Everything is checked first: on failure neither the registry nor the module has changed.
    // Throws Exception "A module with this name (%s) already exists", Exception "Unknown module %s"
    // (no "Core" to include), ExceptionCore "Unknown type \"%s\" !" (the core module lacks a type).
    void addModule(const std::shared_ptr<ModuleDesc>& module, bool addLoggerFunction);
    bool hasModule(const std::string& name) const;
    // Throws Exception "Unknown module %s".
    std::shared_ptr<ModuleDesc> getModule(const std::string& name) const;
    // A copy of the registered modules by name, in byte order: later registrations and removals
    // leave it as it was taken.
    Modules getModules() const;
    // Removes the module of that name, as removeModuleDesc; nothing when none is registered.
    void removeModule(const std::string& name);
    // Emits a FunctionRemovedMessage for each visible function (groups and functions in name order)
    // and removes the function, then emits a ModuleRemovedMessage and drops the module. Nothing when
    // the module is not registered.
    void removeModuleDesc(const ModuleDesc& module);

    Common::Mutex& mutex() const { return modulesLock; }

private:
    // The entry holding that very description; under modulesLock.
    Modules::iterator findEntry(const ModuleDesc& module);

    mutable Common::Mutex modulesLock;
    Modules modules;
    // The descriptions whose removal is under way on the thread holding the lock.
    std::set<const ModuleDesc*> removing;
};

// The text that includeMap holds for moduleName (a description-file path or a description's XML
// text), else fallback.
std::string findModuleDescFile(const std::map<std::string, std::string>& includeMap,
                               const std::string& moduleName, const std::string& fallback);

} // namespace Halvo::Core
