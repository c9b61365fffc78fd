/*
 * Describes a list type whose element type is stored by name and resolved in the module that the
 * caller passes in. C++ names, default values and the analytics answer are all built by asking the
 * resolved element, which may itself be a list, so these calls can nest.
 */
#include "descriptions/ListTypeDesc.h"

#include <vector>

#include "common/Text.h"
#include "descriptions/BindingNames.h"
#include "descriptions/ModuleDesc.h"
#include "descriptions/TypeCycleGuard.h"

namespace Halvo::Core {

std::unique_ptr<TypeDesc> ListTypeDesc::clone() const
{
    return std::make_unique<ListTypeDesc>(*this);
}

std::string ListTypeDesc::getCppTypeName(const ModuleDesc& givenModule, bool fullyQualified) const
{
    return "Halvo::CoreI::List< " +
           resolveName(givenModule, listType)->getCppName(givenModule, fullyQualified) + " >";
}

std::string ListTypeDesc::getPythonValue(const std::string& valueText) const
{
    return valueText.empty() ? "[]" : valueText;
}

bool ListTypeDesc::isAnalyticsEnabled(const ModuleDesc& givenModule) const
{
    if (!analytics)
        return false;
    // The element type can lead back to this list by name. When the guard reports the question as
    // settled, the walk stops here with true instead of asking the element again.
    TypeCycleGuard guard(TypeWalk::AnalyticsEnabled, *this, true);
    if (guard.settled())
        return true;
    if (!resolveName(givenModule, listType)->isAnalyticsEnabled(givenModule))
        return false;
    // Reached just for a positive answer; a negative one from the element has already returned
    // above.
    guard.answered();
    return true;
}

std::string ListTypeDesc::getCppValue(const std::string& valueText, const ModuleDesc& givenModule,
                                      bool fullyQualified) const
{
    const TypeDepthGuard depth(*this);
    std::vector<std::string> items;
    Common::parseBracketList(valueText, items);
    std::string result = getCppName(givenModule, fullyQualified) + "(" + std::to_string(items.size()) + ")";
    if (items.empty())
        return result;
    const std::shared_ptr<TypeDesc> element = resolveName(givenModule, listType);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The calls are chained onto one expression: two items give "(2)", then ".set(0, ...)" and
        // ".set(1, ...)".
        result += ".set(" + std::to_string(i) + ", " +
                  getCppConstantOrValue(*element, items[i], givenModule, fullyQualified) + ")";
    }
    return result;
}

} // namespace Halvo::Core
