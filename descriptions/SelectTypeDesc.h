#pragma once

#include <string>
#include <vector>

#include "descriptions/TypeDesc.h"

namespace Halvo::Core {

// One alternative of a select type.
struct SelectValue
{
    SelectValue(std::string name, std::string type, std::string defaultValue)
        : name(std::move(name)), type(std::move(type)), defaultValue(std::move(defaultValue))
    {
    }

    std::string name;
    // The name of the alternative's type.
    std::string type;
    std::string defaultValue;
    std::string description;
};

// A value of one of several named alternatives.
class SelectTypeDesc : public TypeDesc
{
public:
    using TypeDesc::TypeDesc;

    int kind() const override { return kSelect; }
    // Every alternative's type is plain (resolved in the own module).
    bool isPlainValue() const override;
    std::unique_ptr<TypeDesc> clone() const override;
    // Always [].
    std::string getPythonValue(const std::string& valueText) const override;
    bool isAnalyticsEnabled(const ModuleDesc& givenModule) const override;
    // From ['Alternative', value]: "<C++ name>(<value as the alternative's type>)". Throws
    // Exception on another item count or an unknown alternative.
    std::string getCppValue(const std::string& valueText, const ModuleDesc& givenModule,
                            bool fullyQualified) const override;

    void addValue(const SelectValue& value) { values.push_back(value); }

    std::vector<SelectValue> values;
};

} // namespace Halvo::Core
