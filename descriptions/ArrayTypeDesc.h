#pragma once

#include "descriptions/TypeDesc.h"

namespace Halvo::Core {

// A fixed number of values of one element type.
class ArrayTypeDesc : public TypeDesc
{
public:
    ArrayTypeDesc(std::string name, std::string arrayType, int size)
        : TypeDesc(std::move(name)), size(size), arrayType(std::move(arrayType))
    {
    }

    int kind() const override { return kArray; }
    bool isPlainValue() const override { return false; }
    std::unique_ptr<TypeDesc> clone() const override;
    // The text itself, or [] when empty.
    std::string getPythonValue(const std::string& valueText) const override;
    bool isAnalyticsEnabled(const ModuleDesc& givenModule) const override;
    // "<C++ name>()" followed by ".set(i, <item>)" per item; the bracket list must hold exactly
    // size items, else Exception "Invalid array size for constant '%s' value".
    std::string getCppValue(const std::string& valueText, const ModuleDesc& givenModule,
                            bool fullyQualified) const override;

    int size = 0;
    // The name of the element type.
    std::string arrayType;
};

} // namespace Halvo::Core
