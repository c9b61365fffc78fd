/*
 * Supplies the behaviour that kinds of types share unless they override it: resolving to itself,
 * spelling the C++ name and answering from the own analytics flag. References between types go
 * through resolveName(), and naming goes through getOwnModule(), so both depend on modules that
 * are still alive.
 */
#include "descriptions/TypeDesc.h"

#include "common/Exception.h"
#include "descriptions/ModuleDesc.h"

namespace Halvo::Core {

TypeDesc::TypeDesc(std::string name) : name(std::move(name))
{
}

// The copy has no owner yet, so resolve() on it gives a non-owning pointer until a shared_ptr
// holds it. Its module link is copied, so getOwnModule() works without entering the clone into a
// module.
TypeDesc::TypeDesc(const TypeDesc& other)
    : AttributeDesc(other),
      std::enable_shared_from_this<TypeDesc>(),
      name(other.name),
      module(other.module),
      description(other.description),
      analytics(other.analytics),
      entityType(other.entityType)
{
}

bool TypeDesc::isNamed(const std::string& typeName) const
{
    return typeName == name;
}

std::shared_ptr<const TypeDesc> TypeDesc::resolve(const ModuleDesc&) const
{
    if (std::shared_ptr<const TypeDesc> self = weak_from_this().lock())
        return self;
    // A type owned otherwise (a fresh clone): the caller holds it for the time of the call, so a
    // pointer that owns nothing is enough.
    return std::shared_ptr<const TypeDesc>(std::shared_ptr<const TypeDesc>(), this);
}

std::string TypeDesc::getCppTypeName(const ModuleDesc& givenModule, bool fullyQualified) const
{
    return resolve(givenModule)->getCppName(givenModule, fullyQualified);
}

std::string TypeDesc::getCppName(const ModuleDesc& givenModule, bool fullyQualified) const
{
    const std::shared_ptr<ModuleDesc> ownModule = getOwnModule();
    std::string result = fullyQualified ? "Halvo::" : "";
    // Modules are compared by address, not by name: another ModuleDesc object with the same name
    // still gets the prefix.
    if (fullyQualified || ownModule.get() != &givenModule)
        result += ownModule->name + "I::";
    return result + name;
}

bool TypeDesc::isAnalyticsEnabled(const ModuleDesc&) const
{
    return analytics;
}

std::string TypeDesc::getCppValue(const std::string&, const ModuleDesc&, bool) const
{
    // Kinds without a C++ value of their own (callbacks) get this fixed placeholder.
    return "TODO";
}

std::shared_ptr<ModuleDesc> TypeDesc::getOwnModule() const
{
    // The link is weak because modules hold their types shared; a strong one would keep both alive
    // forever. The locked pointer keeps the module alive while the caller uses it.
    std::shared_ptr<ModuleDesc> ownModule = module.lock();
    if (!ownModule)
        throw ExceptionCore("Type \"%s\" belongs to no module !", "", "", 0, name.c_str());
    return ownModule;
}

std::shared_ptr<TypeDesc> TypeDesc::resolveName(const ModuleDesc& module, const std::string& typeName)
{
    return module.getType(typeName, true);
}

void TypeDesc::throwCycle() const
{
    throw ExceptionCore("Cyclic definition of type \"%s\" !", "", "", 0, name.c_str());
}

} // namespace Halvo::Core
