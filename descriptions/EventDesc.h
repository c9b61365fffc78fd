#pragma once

#include <memory>
#include <string>
#include <vector>

#include "descriptions/ParameterDesc.h"
#include "descriptions/Stability.h"

namespace Halvo::Core {

class ModuleDesc;

// One event a module emits.
class EventDesc
{
public:
    EventDesc() = default;
    EventDesc(const EventDesc&) = delete;
    EventDesc& operator=(const EventDesc&) = delete;
    virtual ~EventDesc() = default;

    void addParameter(std::unique_ptr<ParameterDesc> parameter);

    // The owning module, or null when it is gone.
    std::shared_ptr<ModuleDesc> getModule() const { return module.lock(); }

    std::string name;
    std::string displayName;
    std::string description;
    int state = kStabilityStable;
    std::weak_ptr<ModuleDesc> module;
    std::vector<std::unique_ptr<ParameterDesc>> parameters;
    bool hidden = false;
};

} // namespace Halvo::Core
