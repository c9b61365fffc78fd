#pragma once

#include <string>
#include <vector>

#include "descriptions/TypeDesc.h"

namespace Halvo::Core {

// Named 32-bit values; values and labels go index for index.
class EnumTypeDesc : public TypeDesc
{
public:
    using TypeDesc::TypeDesc;

    int kind() const override { return kEnum; }
    bool isPlainValue() const override { return true; }
    std::unique_ptr<TypeDesc> clone() const override;
    // "hvo.<module in lower case>.<Name>.<text>", or 0 for an empty text.
    std::string getPythonValue(const std::string& valueText) const override;
    // "<C++ name>::<label>" of the first value equal to the number written in valueText. Throws
    // ExceptionCore when the text is no 32-bit integer or no value has that number.
    std::string getCppValue(const std::string& valueText, const ModuleDesc& givenModule,
                            bool fullyQualified) const override;

    std::vector<int> values;
    std::vector<std::string> labels;
    std::string valueType;
};

} // namespace Halvo::Core
