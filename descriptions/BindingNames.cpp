/*
 * Turns value text that names a constant into a C++ accessor call and leaves other text to the
 * type. The given module is searched before its included ones. Array items use the combined
 * function, while aliases ask for the constant once and then follow their chain.
 */
#include "descriptions/BindingNames.h"

#include <vector>

#include "common/Text.h"
#include "descriptions/ModuleDesc.h"
#include "descriptions/detail/AsciiCase.h"

namespace Halvo::Core {

namespace {

std::string constantAccessor(const ModuleDesc& module, const std::string& constant, bool fullyQualified,
                             bool qualifyModule)
{
    std::string result = fullyQualified ? "Halvo::" : "";
    if (qualifyModule)
        result += module.name + "I::";
    return result + constant + "()";
}

} // namespace

std::optional<std::string> getCppConstant(const std::string& valueText, const ModuleDesc& givenModule,
                                          bool fullyQualified)
{
    std::vector<std::string> pieces;
    Common::splitString(valueText, ".", pieces);

    // For Pi in the given module Geom, this gives "Pi()", or "Halvo::GeomI::Pi()" when fully
    // qualified.
    if (pieces.size() == 1 && givenModule.constants.count(pieces[0]))
        return constantAccessor(givenModule, pieces[0], fullyQualified, fullyQualified);

    // A number such as 1.5 also splits in two; it stays a plain value as long as no module is
    // named 1.
    if (pieces.size() == 2) {
        if (pieces[0] == givenModule.name && givenModule.constants.count(pieces[1]))
            return constantAccessor(givenModule, pieces[1], fullyQualified, fullyQualified);
        // Included modules are matched in any letter case, the module itself only exactly.
        const std::string qualifier = lowerAscii(pieces[0]);
        for (const std::string& includedName : givenModule.getIncludedModuleNames()) {
            const std::shared_ptr<const ModuleDesc> included = givenModule.findModule(includedName);
            // A matching module without the constant does not end the search; the first one
            // holding it wins, and its name is written even in the short form.
            if (lowerAscii(included->name) == qualifier && included->constants.count(pieces[1]))
                return constantAccessor(*included, pieces[1], fullyQualified, true);
        }
    }
    return std::nullopt;
}

std::string getCppConstantOrValue(const TypeDesc& type, const std::string& valueText,
                                  const ModuleDesc& givenModule, bool fullyQualified)
{
    if (std::optional<std::string> constant = getCppConstant(valueText, givenModule, fullyQualified))
        return *std::move(constant);
    return type.getCppValue(valueText, givenModule, fullyQualified);
}

} // namespace Halvo::Core
