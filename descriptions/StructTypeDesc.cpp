/*
 * Walks the fields of a structure to answer yes/no questions about it, and converts its values to
 * Python and C++ expressions. Both walks open a cycle guard first and stop at the first field that
 * says no. getCppValue() lets parsePythonValue() check the type name and split the items, then
 * pairs items with fields by position, so reordering the fields changes what an existing value
 * text means.
 */
#include "descriptions/StructTypeDesc.h"

#include "common/Exception.h"
#include "common/Text.h"
#include "descriptions/BindingNames.h"
#include "descriptions/ModuleDesc.h"
#include "descriptions/TypeCycleGuard.h"
#include "descriptions/detail/AsciiCase.h"

namespace Halvo::Core {

bool StructTypeDesc::isPlainValue() const
{
    TypeCycleGuard guard(TypeWalk::PlainValue, *this);
    if (guard.settled())
        return true;
    // The own module is needed only to resolve field types, so a structure without fields is plain
    // even when it belongs to no module.
    const std::shared_ptr<ModuleDesc> ownModule = fields.empty() ? nullptr : getOwnModule();
    for (const StructField& field : fields) {
        if (!resolveName(*ownModule, field.type)->isPlainValue())
            return false;
    }
    guard.answered();
    return true;
}

std::unique_ptr<TypeDesc> StructTypeDesc::clone() const
{
    return std::make_unique<StructTypeDesc>(*this);
}

std::string StructTypeDesc::getPythonValue(const std::string& valueText) const
{
    // Only the empty text needs the own module: type Point of module Scene gives
    // "hvo.scene.Point()". Other text must already carry its module and type name.
    if (valueText.empty())
        return "hvo." + lowerAscii(getOwnModule()->name) + "." + name + "()";
    return "hvo." + valueText;
}

bool StructTypeDesc::isAnalyticsEnabled(const ModuleDesc& givenModule) const
{
    if (!analytics)
        return false;
    TypeCycleGuard guard(TypeWalk::AnalyticsEnabled, *this);
    if (guard.settled())
        return true;
    for (const StructField& field : fields) {
        if (!resolveName(givenModule, field.type)->isAnalyticsEnabled(givenModule))
            return false;
    }
    guard.answered();
    return true;
}

std::string StructTypeDesc::getCppValue(const std::string& valueText, const ModuleDesc& givenModule,
                                        bool fullyQualified) const
{
    // Lives across the field conversions below, so a type that opens its own guard there counts
    // one level deeper.
    const TypeDepthGuard depth(*this);
    const std::string cppName = getCppName(givenModule, fullyQualified);
    if (valueText.empty())
        return cppName + "()";
    std::vector<std::string> items;
    // Extra items would have no field type to be converted with.
    if (!parsePythonValue(valueText, items) || items.size() > fields.size())
        throw Exception("Invalid struct syntax", "", "", 0);
    std::string result = cppName + "(";
    // Fewer items than fields are accepted: two items for three fields give a call with two
    // arguments.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            result += ", ";
        result += getCppConstantOrValue(*resolveName(givenModule, fields[i].type), items[i],
                                        givenModule, fullyQualified);
    }
    return result + ")";
}

bool StructTypeDesc::parsePythonValue(const std::string& valueText, std::vector<std::string>& items) const
{
    std::string prefix;
    if (!Common::parseParenthesizedList(valueText, items, &prefix))
        return false;

    std::vector<std::string> pieces;
    Common::splitString(prefix, ".", pieces);
    if (pieces.size() < 2)
        throw Exception("Error in parsing python string", "", "", 0);
    static const char* const blanks = " \t\r\n";
    std::size_t first = 0;
    // "hvo.scene.Point" splits into three pieces, so the module name is at 1 and the type name at
    // 2; "scene.Point" has them at 0 and 1.
    if (pieces.size() > 2) {
        if (Common::trim(pieces[0], blanks) != "hvo")
            return false;
        first = 1;
    }
    // The module name must be there but is not compared: the type is looked up in the own module.
    const std::string moduleName = Common::trim(pieces[first], blanks);
    const std::string typeName = Common::trim(pieces[first + 1], blanks);
    if (moduleName.empty() || typeName.empty())
        return false;
    // A type name that the own module does not know throws here instead of giving false.
    return resolveName(*getOwnModule(), typeName)->isNamed(name);
}

} // namespace Halvo::Core
