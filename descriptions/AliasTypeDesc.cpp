#include "descriptions/AliasTypeDesc.h"

#include "descriptions/BindingNames.h"
#include "descriptions/ModuleDesc.h"
#include "descriptions/TypeCycleGuard.h"
#include "descriptions/detail/AsciiCase.h"

namespace Halvo::Core {

std::string AliasTypeDesc::getAttribute(const std::string& key) const
{
    if (const std::string* value = findOwnAttribute(key))
        return *value;
    TypeCycleGuard guard(TypeWalk::Attribute, *this, key);
    return resolveName(*getOwnModule(), alias)->getAttribute(key);
}

bool AliasTypeDesc::isPlainValue() const
{
    TypeCycleGuard guard(TypeWalk::PlainValue, *this);
    return resolveName(*getOwnModule(), alias)->isPlainValue();
}

bool AliasTypeDesc::isNamed(const std::string& typeName) const
{
    if (typeName == name)
        return true;
    TypeCycleGuard guard(TypeWalk::Named, *this, typeName);
    return resolveName(*getOwnModule(), alias)->isNamed(typeName);
}

std::unique_ptr<TypeDesc> AliasTypeDesc::clone() const
{
    return std::make_unique<AliasTypeDesc>(*this);
}

std::shared_ptr<const TypeDesc> AliasTypeDesc::resolve(const ModuleDesc& givenModule) const
{
    TypeCycleGuard guard(TypeWalk::Resolve, *this);
    return resolveName(givenModule, alias)->resolve(givenModule);
}

std::string AliasTypeDesc::getCppTypeName(const ModuleDesc& givenModule, bool fullyQualified) const
{
    TypeCycleGuard guard(TypeWalk::CppTypeName, *this);
    return resolveName(givenModule, alias)->getCppTypeName(givenModule, fullyQualified);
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
    if (!analytics)
        return false;
    TypeCycleGuard guard(TypeWalk::AnalyticsEnabled, *this);
    if (guard.reentered())
        return true;
    return resolveName(givenModule, alias)->isAnalyticsEnabled(givenModule);
}

std::string AliasTypeDesc::getCppValue(const std::string& valueText, const ModuleDesc& givenModule,
                                       bool fullyQualified) const
{
    TypeCycleGuard guard(TypeWalk::CppValue, *this, valueText);
    return getCppConstantOrValue(*resolveName(givenModule, alias), valueText, givenModule,
                                 fullyQualified);
}

} // namespace Halvo::Core
