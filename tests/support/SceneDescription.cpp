/*
 * Loads module descriptions from XML files, whose directories are fixed at compile time, and adds
 * them to the process's registry. The scene is loaded after "Core", which it includes.
 */
#include "support/SceneDescription.h"

#include <mutex>

#include "descriptions/ModuleDesc.h"
#include "descriptions/ModuleDescList.h"
#include "descriptions/ModuleDescReader.h"

namespace Halvo::Testing {

std::string sceneDescriptionPath()
{
    return std::string(HALVO_SUPPORT_SOURCE_DIR) + "/Scene.xml";
}

std::string coreDescriptionPath()
{
    return std::string(HALVO_TESTS_SOURCE_DIR) + "/data/descriptions/Core.xml";
}

std::shared_ptr<Core::ModuleDesc> registerSceneDescription()
{
    static std::mutex mutex;
    static std::shared_ptr<Core::ModuleDesc> registered;
    // Held throughout, so a second thread waits and then gets the finished description.
    std::lock_guard<std::mutex> lock(mutex);
    if (registered)
        return registered;
    Core::ModuleDescList& registry = Core::ModuleDescList::instance();
    // Also true on a retry after the scene alone failed, so "Core" is not added twice.
    if (!registry.hasModule("Core")) {
        std::shared_ptr<Core::ModuleDesc> core = Core::ModuleDesc::create("");
        Core::loadModuleDescFile(*core, &registry, coreDescriptionPath(), {}, true);
        registry.addModule(core, false);
    }
    std::shared_ptr<Core::ModuleDesc> scene = Core::ModuleDesc::create("");
    Core::loadModuleDescFile(*scene, &registry, sceneDescriptionPath(), {}, true);
    registry.addModule(scene, false);
    registered = scene;
    return registered;
}

} // namespace Halvo::Testing
