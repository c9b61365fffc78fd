#pragma once

#include <memory>
#include <string>

namespace Halvo::Core {
class ModuleDesc;
} // namespace Halvo::Core

namespace Halvo::Testing {

// The description file of the scene module, and the tests' description of "Core" that it includes.
std::string sceneDescriptionPath();
std::string coreDescriptionPath();

// Registers the scene's description in the process's registry of module descriptions, once per
// process: the tests' "Core" first when no "Core" is registered yet. Returns the registered
// description. A failed registration raises and is tried again by the next call.
std::shared_ptr<Core::ModuleDesc> registerSceneDescription();

} // namespace Halvo::Testing
