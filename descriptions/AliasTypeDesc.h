#pragma once

#include "descriptions/TypeDesc.h"

namespace Halvo::Core {

// Another name for a type. Attributes, plainness and names are inherited along the chain
// (resolved in the own module); spellings and values follow the chain in the given module. A chain
// of any length is followed without recursion; a loop of aliases throws ExceptionCore "Cyclic
// definition of type \"%s\" !".
class AliasTypeDesc : public TypeDesc
{
public:
    explicit AliasTypeDesc(std::string name, std::string alias = std::string())
        : TypeDesc(std::move(name)), alias(std::move(alias))
    {
    }

    std::string getAttribute(const std::string& key) const override;
    int kind() const override { return kAlias; }
    bool isPlainValue() const override;
    bool isNamed(const std::string& typeName) const override;
    std::unique_ptr<TypeDesc> clone() const override;
    std::shared_ptr<const TypeDesc> resolve(const ModuleDesc& givenModule) const override;
    std::string getCppTypeName(const ModuleDesc& givenModule, bool fullyQualified) const override;
    // That of the final type, except that an alias of a structure builds the value under its own
    // name.
    std::string getPythonValue(const std::string& valueText) const override;
    bool isAnalyticsEnabled(const ModuleDesc& givenModule) const override;
    std::string getCppValue(const std::string& valueText, const ModuleDesc& givenModule,
                            bool fullyQualified) const override;

    // The name of the aliased type.
    std::string alias;

private:
    // The aliased type, resolved in module.
    std::shared_ptr<TypeDesc> target(const ModuleDesc& module) const;
};

} // namespace Halvo::Core
