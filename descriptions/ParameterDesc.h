#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "descriptions/AttributeDesc.h"
#include "descriptions/Stability.h"

namespace Halvo::Core {

class TypeDesc;

// One parameter, return value, class attribute or callback parameter.
class ParameterDesc : public AttributeDesc
{
public:
    ParameterDesc(std::string name, std::shared_ptr<TypeDesc> type, bool optional);

    // The own value of key, else the type's answer (an alias asks what it aliases in turn).
    std::string getAttribute(const std::string& key) const override;

    std::string name;
    std::string description;
    bool optional = false;
    std::string defaultValue;
    std::string disableValue;
    // Shared: a type replaced in its module stays alive for the parameters that use it.
    std::shared_ptr<TypeDesc> type;
    int state = kStabilityStable;
    std::vector<std::pair<std::string, std::string>> predefinedValues;
};

} // namespace Halvo::Core
