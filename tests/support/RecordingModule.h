#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/session/Module.h"

namespace Halvo::Core {
class HalvoCore;
} // namespace Halvo::Core

namespace Halvo::Testing {

// A module of any name whose hooks write "<hook> <name>" (plus the hook's details) into the session
// journal: afterDeserialize, writeData, readData, beforeReset, afterReset, afterLoad (the version
// follows), beforeDeleteEntities (then "<type>:<id>,<id>" per type, ids ascending),
// onPropertyChanging and onPropertyChanged (the property's name follows). One hook can be made to
// raise, after its journal line; a test can look at the session from inside every hook (during).
class RecordingModule : public Core::Module
{
public:
    explicit RecordingModule(std::string name);
    RecordingModule(const RecordingModule&) = delete;
    RecordingModule& operator=(const RecordingModule&) = delete;
    // Unloads the module when it is still loaded.
    ~RecordingModule() override;

    std::string getName() const override;
    std::vector<Core::Module*> getDependencies() override;
    void setDependencies(std::vector<Core::Module*> modules);

    // From now on the hook of that name raises ExceptionCore "<hook> of <name> failed"; the empty
    // name stops it.
    void failIn(const std::string& hook);

    // Called by every hook with the hook's name, after its journal line and before a failing hook
    // raises; may throw. Set it before the module is loaded.
    std::function<void(const std::string& hook)> during;

    // Joins the loaded modules of the calling thread's session's core, and leaves them. Unload
    // before that core is released: the module keeps the core it was loaded in.
    void load();
    void unload();
    bool isLoaded() const;

    void afterDeserialize(Core::Serializer& serializer) override;
    void writeData(Core::Serializer& serializer) override;
    void readData(Core::Serializer& serializer) override;
    void beforeReset() override;
    void afterReset() override;
    void afterLoad(std::int32_t formatVersion) override;
    void beforeDeleteEntities(const EntitiesByType& entitiesByType) override;
    void onPropertyChanging(const std::string& name) override;
    void onPropertyChanged(const std::string& name) override;

protected:
    // Journals "<hook> <name>" followed by " <detail>" when given, then raises when the hook is the
    // failing one.
    void note(const std::string& hook, const std::string& detail = std::string());

private:
    const std::string name;
    mutable std::mutex mutex;
    std::vector<Core::Module*> dependencies;
    std::string failingHook;
    Core::HalvoCore* loadedInto = nullptr;
};

} // namespace Halvo::Testing
