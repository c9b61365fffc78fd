#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/Emitter.h"
#include "descriptions/ParameterDesc.h"
#include "descriptions/Stability.h"

namespace Halvo::Core {

class ModuleDesc;

// One class a module publishes; receivers may listen to it like to any emitter.
class ClassDesc : public Emitter
{
public:
    ClassDesc() = default;
    ClassDesc(const ClassDesc&) = delete;
    ClassDesc& operator=(const ClassDesc&) = delete;

    void addAttribute(std::unique_ptr<ParameterDesc> parameter);
    void addEntryAttribute(std::unique_ptr<ParameterDesc> parameter);

    // The owning module, or null when it is gone.
    std::shared_ptr<ModuleDesc> getModule() const { return module.lock(); }

    std::string name;
    std::string description;
    int state = kStabilityStable;
    std::string deprecationMessage;
    std::string logName;
    std::weak_ptr<ModuleDesc> module;
    std::vector<std::unique_ptr<ParameterDesc>> attributes;
    std::vector<std::unique_ptr<ParameterDesc>> entryAttributes;
    std::vector<std::string> methods;
    std::vector<std::string> messages;
    bool undoRedo = true;
    bool disableLogger = false;
};

} // namespace Halvo::Core
