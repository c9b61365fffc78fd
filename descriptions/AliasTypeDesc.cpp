#include "descriptions/AliasTypeDesc.h"

#include <optional>

#include "descriptions/BindingNames.h"
#include "descriptions/ModuleDesc.h"
#include "descriptions/TypeCycleGuard.h"
#include "descriptions/detail/AsciiCase.h"

// Every walk along an alias chain is a loop, not a recursion: a chain may be as long as a
// description cares to make it. Each link is marked in a TypeChainGuard, so a loop of aliases
// throws, naming the first alias met again.

namespace Halvo::Core {

namespace {

// Each kind number belongs to one class; no dynamic_cast, which costs a name comparison per link.
const AliasTypeDesc* asAlias(const TypeDesc& type)
{
    return type.kind() == TypeDesc::kAlias ? static_cast<const AliasTypeDesc*>(&type) : nullptr;
}

// One step at a time from an alias to the type at the end of its chain. The current type stays
// alive while the cursor stands on it.
class ChainCursor
{
public:
    explicit ChainCursor(const TypeDesc& start) : current(&start) {}

    const TypeDesc& type() const { return *current; }
    // The alias the cursor stands on, or null at the end of the chain.
    const AliasTypeDesc* alias() const { return asAlias(*current); }
    void moveTo(std::shared_ptr<TypeDesc> next)
    {
        held = std::move(next);
        current = held.get();
    }

private:
    const TypeDesc* current;
    std::shared_ptr<TypeDesc> held;
};

} // namespace

std::shared_ptr<TypeDesc> AliasTypeDesc::target(const ModuleDesc& module) const
{
    return resolveName(module, alias);
}

std::string AliasTypeDesc::getAttribute(const std::string& key) const
{
    TypeChainGuard chain(TypeWalk::Attribute, key);
    ChainCursor cursor(*this);
    while (const AliasTypeDesc* link = cursor.alias()) {
        if (const std::string* value = link->findOwnAttribute(key))
            return *value;
        chain.enter(*link);
        cursor.moveTo(link->target(*link->getOwnModule()));
    }
    return cursor.type().getAttribute(key);
}

bool AliasTypeDesc::isPlainValue() const
{
    TypeChainGuard chain(TypeWalk::PlainValue);
    ChainCursor cursor(*this);
    while (const AliasTypeDesc* link = cursor.alias()) {
        chain.enter(*link);
        cursor.moveTo(link->target(*link->getOwnModule()));
    }
    return cursor.type().isPlainValue();
}

bool AliasTypeDesc::isNamed(const std::string& typeName) const
{
    TypeChainGuard chain(TypeWalk::Named, typeName);
    ChainCursor cursor(*this);
    while (const AliasTypeDesc* link = cursor.alias()) {
        if (typeName == link->name)
            return true;
        chain.enter(*link);
        cursor.moveTo(link->target(*link->getOwnModule()));
    }
    return cursor.type().isNamed(typeName);
}

std::unique_ptr<TypeDesc> AliasTypeDesc::clone() const
{
    return std::make_unique<AliasTypeDesc>(*this);
}

std::shared_ptr<const TypeDesc> AliasTypeDesc::resolve(const ModuleDesc& givenModule) const
{
    TypeChainGuard chain(TypeWalk::Resolve);
    ChainCursor cursor(*this);
    while (const AliasTypeDesc* link = cursor.alias()) {
        chain.enter(*link);
        cursor.moveTo(link->target(givenModule));
    }
    return cursor.type().resolve(givenModule);
}

std::string AliasTypeDesc::getCppTypeName(const ModuleDesc& givenModule, bool fullyQualified) const
{
    TypeChainGuard chain(TypeWalk::CppTypeName);
    ChainCursor cursor(*this);
    while (const AliasTypeDesc* link = cursor.alias()) {
        chain.enter(*link);
        cursor.moveTo(link->target(givenModule));
    }
    return cursor.type().getCppTypeName(givenModule, fullyQualified);
}

std::string AliasTypeDesc::getPythonValue(const std::string& valueText) const
{
    const std::shared_ptr<ModuleDesc> ownModule = getOwnModule();
    const std::shared_ptr<const TypeDesc> target = resolve(*ownModule);
    if (target->kind() != kStruct)
        return target->getPythonValue(valueText);
    if (valueText.empty())
        return "hvo." + lowerAscii(ownModule->name) + "." + name + "()";
    return "hvo." + valueText;
}

bool AliasTypeDesc::isAnalyticsEnabled(const ModuleDesc& givenModule) const
{
    TypeChainGuard chain(TypeWalk::AnalyticsEnabled);
    ChainCursor cursor(*this);
    while (const AliasTypeDesc* link = cursor.alias()) {
        if (!link->analytics)
            return false;
        if (!chain.enter(*link))
            return true;
        cursor.moveTo(link->target(givenModule));
    }
    return cursor.type().isAnalyticsEnabled(givenModule);
}

std::string AliasTypeDesc::getCppValue(const std::string& valueText, const ModuleDesc& givenModule,
                                       bool fullyQualified) const
{
    TypeChainGuard chain(TypeWalk::CppValue, valueText);
    chain.enter(*this);
    ChainCursor cursor(*this);
    cursor.moveTo(target(givenModule));
    // Every link would ask the same question about constants first: asked once, it gets the same
    // answer.
    if (std::optional<std::string> constant = getCppConstant(valueText, givenModule, fullyQualified))
        return *std::move(constant);
    while (const AliasTypeDesc* link = cursor.alias()) {
        chain.enter(*link);
        cursor.moveTo(link->target(givenModule));
    }
    return cursor.type().getCppValue(valueText, givenModule, fullyQualified);
}

} // namespace Halvo::Core
