#pragma once

#include <optional>
#include <string>

namespace Halvo::Core {

class ModuleDesc;
class TypeDesc;

// The C++ expression of one value text of type. A text that names a constant of the given module
// ("Pi", "Geom.Pi") or of one of its included modules ("math.Pi", the module name in any letter
// case) becomes the constant's accessor call, such as "Pi()" or "MathI::Pi()"; any other text is
// the type's getCppValue.
std::string getCppConstantOrValue(const TypeDesc& type, const std::string& valueText,
                                  const ModuleDesc& givenModule, bool fullyQualified);

// The accessor call of the constant that valueText names, as getCppConstantOrValue gives it, or
// nothing when the text names no constant.
std::optional<std::string> getCppConstant(const std::string& valueText, const ModuleDesc& givenModule,
                                          bool fullyQualified);

} // namespace Halvo::Core
