#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HalvoCore/interface/Callbacks.h"
#include "core/entity/DataBase.h"
#include "core/entity/Entity.h"
#include "core/events/CoreEventManager.h"
#include "core/parallel/Progress.h"
#include "core/property/PropertyContainer.h"
#include "core/session/HalvoCore.h"
#include "core/undo/UndoRedoManager.h"
#include "core/undo/UndoRedoState.h"
#include "support/CoreAccess.h"
#include "support/SceneEntities.h"
#include "support/SceneModule.h"

namespace Halvo::Testing {

// One timeline of what the undo history tells: its messages ("message <code> <m><c><d><p>", the four
// flags as 0 and 1) and the undo events (by kind name), in the order they came.
class UndoTimeline : public Core::SynchronousReceiver
{
public:
    explicit UndoTimeline(Core::UndoRedoManager& history)
        : history(history), events(Core::CoreEventManager::get())
    {
        history.attach(this);
        ids.push_back(events->addBeforeUndoRedoCallback(make<Core::BeforeUndoRedoCallback>("BeforeUndoRedo"), nullptr));
        ids.push_back(events->addAfterUndoRedoCallback(make<Core::AfterUndoRedoCallback>("AfterUndoRedo"), nullptr));
        ids.push_back(events->addEnteringUnsafeModeCallback(
            make<Core::EnteringUnsafeModeCallback>("EnteringUnsafeMode"), nullptr));
        ids.push_back(events->addLeavingUnsafeModeCallback(
            make<Core::LeavingUnsafeModeCallback>("LeavingUnsafeMode"), nullptr));
        ids.push_back(events->addUndoRedoStackChangedCallback(
            make<Core::UndoRedoStackChangedCallback>("UndoRedoStackChanged"), nullptr));
    }
    UndoTimeline(const UndoTimeline&) = delete;
    UndoTimeline& operator=(const UndoTimeline&) = delete;
    ~UndoTimeline() override
    {
        events->removeBeforeUndoRedoCallback(ids[0]);
        events->removeAfterUndoRedoCallback(ids[1]);
        events->removeEnteringUnsafeModeCallback(ids[2]);
        events->removeLeavingUnsafeModeCallback(ids[3]);
        events->removeUndoRedoStackChangedCallback(ids[4]);
        if (attached.load())
            history.detachAll();
    }

    void handle(Core::IEmitter*, Core::IEmitter::IMessage* message) override
    {
        const auto* undoMessage = static_cast<Core::UndoRedoManager::Message*>(message);
        note(line(undoMessage->code, std::to_string(undoMessage->entitiesModified) +
                                         std::to_string(undoMessage->entitiesCreated) +
                                         std::to_string(undoMessage->entitiesDeleted) +
                                         std::to_string(undoMessage->propertiesChanged)));
    }
    // The line noted for a message of the code with the flags ("0101").
    static std::string line(std::int32_t code, const std::string& flags)
    {
        return "message " + std::to_string(code) + " " + flags;
    }
    void detachedFrom(Core::IEmitter*) override { attached.store(false); }

    void note(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> taken;
        taken.swap(lines);
        return taken;
    }

private:
    template <typename Base>
    class Note : public Base
    {
    public:
        Note(UndoTimeline& timeline, const char* name) : timeline(timeline), name(name) {}
        void invoke(void*) override { timeline.note(name); }

    private:
        UndoTimeline& timeline;
        const char* name;
    };
    template <typename Base>
    std::unique_ptr<Base> make(const char* name)
    {
        return std::make_unique<Note<Base>>(*this, name);
    }

    Core::UndoRedoManager& history;
    Core::CoreEventManager* const events;
    std::vector<unsigned> ids;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::atomic<bool> attached{true};
};

// A session with the scene module loaded and undo switched on, for the body of one test.
class UndoSession
{
public:
    UndoSession()
        : core(*Core::HalvoCore::get()), history(core.getUndoRedoManager()), dataBase(core.getDataBase())
    {
        scene.load();
        core.enableUndoRedo.set(true);
        history.setEnabled(true);
    }
    UndoSession(const UndoSession&) = delete;
    UndoSession& operator=(const UndoSession&) = delete;
    ~UndoSession()
    {
        core.resetSession(false);
        scene.unload();
    }

    Node* node(std::uint32_t id) const { return dynamic_cast<Node*>(dataBase.findEntity(id)); }

    // Sets a property of the entity through its container, as the interface does.
    bool set(std::uint32_t id, const std::string& property, const std::string& value) const
    {
        return dataBase.findEntity(id)->findProperty(property).setValue(value);
    }
    void unset(std::uint32_t id, const std::string& property) const
    {
        dataBase.findEntity(id)->findProperty(property).unset();
    }
    std::string get(std::uint32_t id, const std::string& property) const
    {
        return dataBase.findEntity(id)->findProperty(property).getValue();
    }
    bool isSet(std::uint32_t id, const std::string& property) const
    {
        return dataBase.findEntity(id)->findProperty(property).isSet();
    }

    // Runs the body inside a step of that name and ends it.
    template <typename Body>
    void step(const std::string& name, Body&& body, bool cancel = false, const std::string& userData = "")
    {
        Core::UndoRedoStep* opened = history.startUndoRedoStep(name, userData);
        body();
        history.endUndoRedoStep(opened, cancel);
    }

    // Every public entity, one line each: "<id> <type> name=<..> count=<..> visible=<..>
    // created=<..>|unset target=<..>".
    std::vector<std::string> snapshot() const
    {
        std::vector<std::string> lines;
        for (Core::Entity* entity : dataBase.getAllEntities(false)) {
            const std::uint32_t id = entity->getId();
            lines.push_back(std::to_string(id) + " " + std::to_string(entity->getType()) + " name=" + get(id, "Name") +
                            " count=" + get(id, "Count") + " visible=" + get(id, "Visible") +
                            " created=" + (isSet(id, "Created") ? get(id, "Created") : std::string("unset")) +
                            " target=" + get(id, "Target"));
        }
        return lines;
    }

    // The names of the files in the session's "undo" directory, in increasing number, once the files
    // of the redo branches dropped so far are gone.
    std::vector<std::string> undoFiles() const
    {
        Core::StateFileRemover::waitForAll();
        std::vector<std::string> names;
        const std::filesystem::path directory = CoreAccess::tempDirectory(core) + "/undo";
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(directory, error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return std::stoll(a) < std::stoll(b); });
        return names;
    }

    // Undo and redo report progress; the tests' output stays readable without it.
    Core::ProgressMuteGuard quiet;
    SceneModule scene;
    Core::HalvoCore& core;
    Core::UndoRedoManager& history;
    Core::DataBase& dataBase;
};

} // namespace Halvo::Testing
