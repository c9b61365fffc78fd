/*
 * Answers questions about a select type by asking the types of its alternatives, and turns a
 * two-item text into a C++ constructor expression. The two yes/no walks share one shape: a cycle
 * guard opens first, a settled guard answers true, and the first alternative that says no ends the
 * walk. Alternatives are looked up by type name on every call, in the own module for plainness and
 * in the given module otherwise.
 */
#include "descriptions/SelectTypeDesc.h"

#include "common/Exception.h"
#include "common/Text.h"
#include "descriptions/BindingNames.h"
#include "descriptions/ModuleDesc.h"
#include "descriptions/TypeCycleGuard.h"

namespace Halvo::Core {

bool SelectTypeDesc::isPlainValue() const
{
    TypeCycleGuard guard(TypeWalk::PlainValue, *this);
    if (guard.settled())
        return true;
    // getOwnModule() throws for a type without a module, so it is asked only when there is an
    // alternative to resolve; an empty select is plain even then.
    const std::shared_ptr<ModuleDesc> ownModule = values.empty() ? nullptr : getOwnModule();
    for (const SelectValue& value : values) {
        if (!resolveName(*ownModule, value.type)->isPlainValue())
            return false;
    }
    // Reached only when no alternative said no. An early false is not recorded, because a settled
    // guard stands for true.
    guard.answered();
    return true;
}

std::unique_ptr<TypeDesc> SelectTypeDesc::clone() const
{
    return std::make_unique<SelectTypeDesc>(*this);
}

std::string SelectTypeDesc::getPythonValue(const std::string&) const
{
    return "[]";
}

bool SelectTypeDesc::isAnalyticsEnabled(const ModuleDesc& givenModule) const
{
    if (!analytics)
        return false;
    TypeCycleGuard guard(TypeWalk::AnalyticsEnabled, *this);
    if (guard.settled())
        return true;
    for (const SelectValue& value : values) {
        if (!resolveName(givenModule, value.type)->isAnalyticsEnabled(givenModule))
            return false;
    }
    guard.answered();
    return true;
}

std::string SelectTypeDesc::getCppValue(const std::string& valueText, const ModuleDesc& givenModule,
                                        bool fullyQualified) const
{
    const TypeDepthGuard depth(*this);
    std::vector<std::string> items;
    Common::parseBracketList(valueText, items);
    if (items.size() != 2)
        throw Exception("Invalid field count for constant '%s' value", "", "", 0, name.c_str());
    // An unquoted name reads as the empty text.
    const std::string alternative = Common::unquoted(items[0]);
    for (const SelectValue& value : values) {
        // The match is exact and case-sensitive, and the first of two equal names wins.
        if (value.name == alternative) {
            return getCppName(givenModule, fullyQualified) + "(" +
                   getCppConstantOrValue(*resolveName(givenModule, value.type), items[1], givenModule,
                                         fullyQualified) +
                   ")";
        }
    }
    throw Exception("Unknown select type for constant '%s' value", "", "", 0, name.c_str());
}

} // namespace Halvo::Core
