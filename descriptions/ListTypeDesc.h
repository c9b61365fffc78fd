#pragma once

#include "descriptions/TypeDesc.h"

namespace Halvo::Core {

// A list of values of one element type.
class ListTypeDesc : public TypeDesc
{
public:
    ListTypeDesc(std::string name, std::string listType)
        : TypeDesc(std::move(name)), listType(std::move(listType))
    {
    }

    int kind() const override { return kList; }
    bool isPlainValue() const override { return false; }
    std::unique_ptr<TypeDesc> clone() const override;
    // "Halvo::CoreI::List< <element's C++ name> >": an alias element keeps the alias's name.
    std::string getCppTypeName(const ModuleDesc& givenModule, bool fullyQualified) const override;
    // The text itself, or [] when empty.
    std::string getPythonValue(const std::string& valueText) const override;
    bool isAnalyticsEnabled(const ModuleDesc& givenModule) const override;
    // "<C++ name>(<count>)" followed by ".set(i, <item>)" per item of the bracket list.
    std::string getCppValue(const std::string& valueText, const ModuleDesc& givenModule,
                            bool fullyQualified) const override;

    // The name of the element type.
    std::string listType;
};

} // namespace Halvo::Core
