/*
 * Turns an enum default written as text into Python or C++ source text. The Python form appends
 * the text unchecked to the qualified enum name, while the C++ form parses it as a number and
 * searches the values for its label.
 */
#include "descriptions/EnumTypeDesc.h"

#include <algorithm>

#include "common/Exception.h"
#include "common/Text.h"
#include "descriptions/ModuleDesc.h"
#include "descriptions/detail/AsciiCase.h"

namespace Halvo::Core {

std::unique_ptr<TypeDesc> EnumTypeDesc::clone() const
{
    return std::make_unique<EnumTypeDesc>(*this);
}

std::string EnumTypeDesc::getPythonValue(const std::string& valueText) const
{
    if (valueText.empty())
        return "0";
    // For a module Demo, an enum Mode and the text Fast this gives hvo.demo.Mode.Fast.
    return "hvo." + lowerAscii(getOwnModule()->name) + "." + name + "." + valueText;
}

std::string EnumTypeDesc::getCppValue(const std::string& valueText, const ModuleDesc& givenModule,
                                      bool fullyQualified) const
{
    int number = 0;
    if (!Common::stringToInt(valueText, number)) {
        throw ExceptionCore(
            "the default value of the enum '%s' is set to '%s' and should be an integer value", "", "",
            0, name.c_str(), valueText.c_str());
    }
    // The first match wins: with values 1, 5, 5 the text "5" stops at position 1 and takes
    // labels[1].
    const auto found = std::find(values.begin(), values.end(), number);
    const auto position = static_cast<std::size_t>(found - values.begin());
    // A value without a label (a description built by hand) counts as not found.
    if (found != values.end() && position < labels.size())
        return getCppName(givenModule, fullyQualified) + "::" + labels[position];
    throw ExceptionCore("unable to find the value '%d' in the enum '%s'", "", "", 0, number, name.c_str());
}

} // namespace Halvo::Core
