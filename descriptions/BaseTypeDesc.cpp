/*
 * Writes values of built-in types by comparing the type's name, exactly and with case; a name
 * without a rule of its own is treated like a number.
 */
#include "descriptions/BaseTypeDesc.h"

#include "descriptions/detail/AsciiCase.h"

namespace Halvo::Core {

bool BaseTypeDesc::isPlainValue() const
{
    return name != "String";
}

std::unique_ptr<TypeDesc> BaseTypeDesc::clone() const
{
    return std::make_unique<BaseTypeDesc>(*this);
}

std::string BaseTypeDesc::getPythonValue(const std::string& valueText) const
{
    // Tested before emptiness matters: an empty string value becomes a pair of quotes, not 0.
    if (name == "String")
        return "\"" + valueText + "\"";
    if (name == "Bool")
        return valueText.empty() ? "False" : upperFirstAscii(valueText);
    return valueText.empty() ? "0" : valueText;
}

std::string BaseTypeDesc::getCppValue(const std::string& valueText, const ModuleDesc&, bool) const
{
    return valueText;
}

} // namespace Halvo::Core
