/*
 * Writes array values as Python or C++ text and decides whether analytics applies to the array.
 * The element type is held by name and resolved in the given module on each call.
 */
#include "descriptions/ArrayTypeDesc.h"

#include <vector>

#include "common/Exception.h"
#include "common/Text.h"
#include "descriptions/BindingNames.h"
#include "descriptions/ModuleDesc.h"
#include "descriptions/TypeCycleGuard.h"

namespace Halvo::Core {

std::unique_ptr<TypeDesc> ArrayTypeDesc::clone() const
{
    return std::make_unique<ArrayTypeDesc>(*this);
}

std::string ArrayTypeDesc::getPythonValue(const std::string& valueText) const
{
    return valueText.empty() ? "[]" : valueText;
}

bool ArrayTypeDesc::isAnalyticsEnabled(const ModuleDesc& givenModule) const
{
    if (!analytics)
        return false;
    TypeCycleGuard guard(TypeWalk::AnalyticsEnabled, *this);
    if (guard.settled())
        return true;
    // One element type answers for the whole array; a false answer leaves before the guard is told
    // of a result.
    if (!resolveName(givenModule, arrayType)->isAnalyticsEnabled(givenModule))
        return false;
    guard.answered();
    return true;
}

std::string ArrayTypeDesc::getCppValue(const std::string& valueText, const ModuleDesc& givenModule,
                                       bool fullyQualified) const
{
    const TypeDepthGuard depth(*this);
    std::vector<std::string> items;
    Common::parseBracketList(valueText, items);
    // The sign is tested first, since the cast would turn -1 into a huge count.
    if (size < 0 || items.size() != static_cast<std::size_t>(size))
        throw Exception("Invalid array size for constant '%s' value", "", "", 0, name.c_str());
    std::string result = getCppName(givenModule, fullyQualified) + "()";
    // An array of size 0 ends here, without resolving its element type.
    if (items.empty())
        return result;
    const std::shared_ptr<TypeDesc> element = resolveName(givenModule, arrayType);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // With base-type elements, items 4 and 7 append ".set(0, 4).set(1, 7)".
        result += ".set(" + std::to_string(i) + ", " +
                  getCppConstantOrValue(*element, items[i], givenModule, fullyQualified) + ")";
    }
    return result;
}

} // namespace Halvo::Core
