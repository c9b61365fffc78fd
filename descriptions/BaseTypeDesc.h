#pragma once

#include "descriptions/TypeDesc.h"

namespace Halvo::Core {

// A type the bindings know by its name alone ("String", "Bool", "Float"...).
class BaseTypeDesc : public TypeDesc
{
public:
    using TypeDesc::TypeDesc;

    int kind() const override { return kBase; }
    // Every base type but "String".
    bool isPlainValue() const override;
    std::unique_ptr<TypeDesc> clone() const override;
    // "String" in double quotes (nothing escaped), "Bool" with a capital (False when empty), any
    // other the text itself (0 when empty).
    std::string getPythonValue(const std::string& valueText) const override;
    // The text unchanged.
    std::string getCppValue(const std::string& valueText, const ModuleDesc& givenModule,
                            bool fullyQualified) const override;
};

} // namespace Halvo::Core
