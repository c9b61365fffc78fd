/*
 * Turns each module hook into a journal line by way of note, which then runs the test's callback
 * and raises if that hook is the failing one. The mutex guards the dependencies, the failing
 * hook's name and the core the module was loaded in. It is not held while the core or the callback
 * is called, so both may call back into the module. load and unload work as a pair through the
 * remembered core.
 */
#include "support/RecordingModule.h"

#include <algorithm>
#include <utility>

#include "common/Exception.h"
#include "core/entity/Entity.h"
#include "core/session/HalvoCore.h"
#include "support/SessionJournal.h"

namespace Halvo::Testing {

RecordingModule::RecordingModule(std::string name) : name(std::move(name)) {}

RecordingModule::~RecordingModule()
{
    try {
        unload();
    } catch (...) {
        // A module that goes away cannot report anything more.
    }
}

std::string RecordingModule::getName() const
{
    return name;
}

std::vector<Core::Module*> RecordingModule::getDependencies()
{
    std::lock_guard<std::mutex> lock(mutex);
    return dependencies;
}

void RecordingModule::setDependencies(std::vector<Core::Module*> modules)
{
    std::lock_guard<std::mutex> lock(mutex);
    dependencies = std::move(modules);
}

void RecordingModule::failIn(const std::string& hook)
{
    std::lock_guard<std::mutex> lock(mutex);
    failingHook = hook;
}

void RecordingModule::load()
{
    Core::HalvoCore* core = Core::HalvoCore::get();
    // The core is remembered only after addModule returns; if it raises, the module still counts
    // as unloaded.
    core->addModule(this);
    std::lock_guard<std::mutex> lock(mutex);
    loadedInto = core;
}

void RecordingModule::unload()
{
    Core::HalvoCore* core = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Taking the pointer out under the lock makes a second unload, such as the destructor's
        // after an explicit one, find null and do nothing.
        std::swap(core, loadedInto);
    }
    if (core)
        core->removeLoadedModule(this);
}

bool RecordingModule::isLoaded() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return loadedInto != nullptr;
}

void RecordingModule::note(const std::string& hook, const std::string& detail)
{
    SessionJournal::current().add(hook + " " + name + (detail.empty() ? "" : " " + detail));
    // Runs before the failing hook's name is read, so a failIn called from here already applies to
    // this very hook.
    if (during)
        during(hook);
    bool failing = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        failing = !failingHook.empty() && failingHook == hook;
    }
    if (failing)
        throw ExceptionCore("%s of %s failed", "", "", 0, hook.c_str(), name.c_str());
}

void RecordingModule::afterDeserialize(Core::Serializer&)
{
    note("afterDeserialize");
}

void RecordingModule::writeData(Core::Serializer&)
{
    note("writeData");
}

void RecordingModule::readData(Core::Serializer&)
{
    note("readData");
}

void RecordingModule::beforeReset()
{
    note("beforeReset");
}

void RecordingModule::afterReset()
{
    note("afterReset");
}

void RecordingModule::afterLoad(std::int32_t formatVersion)
{
    note("afterLoad", std::to_string(formatVersion));
}

void RecordingModule::beforeDeleteEntities(const EntitiesByType& entitiesByType)
{
    std::string detail;
    for (const auto& [type, entities] : entitiesByType) {
        std::vector<std::uint32_t> ids;
        for (const Core::Entity* entity : entities)
            ids.push_back(entity->getId());
        // Sorted so that the line does not depend on the order of the container. Entities 9 and 4
        // of type 1 and entity 7 of type 3 give "1:4,9 3:7".
        std::sort(ids.begin(), ids.end());
        if (!detail.empty())
            detail += ' ';
        detail += std::to_string(type) + ':';
        for (std::size_t i = 0; i < ids.size(); ++i)
            detail += (i ? "," : "") + std::to_string(ids[i]);
    }
    note("beforeDeleteEntities", detail);
}

void RecordingModule::onPropertyChanging(const std::string& property)
{
    note("onPropertyChanging", property);
}

void RecordingModule::onPropertyChanged(const std::string& property)
{
    note("onPropertyChanged", property);
}

} // namespace Halvo::Testing
