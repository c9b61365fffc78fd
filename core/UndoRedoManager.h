#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/Mutex.h"

namespace Halvo::Core {

class Entity;
class PropertiesOwner;
class UndoRedoStep;

// The session's undo and redo history. For now it keeps only its on/off switch: it opens no step and
// records nothing. The core and the property system already call it where the history needs to
// hear of changes. Lock order: the core's entity lock before this manager's mutex.
class UndoRedoManager : public Common::ThreadSafe
{
public:
    UndoRedoManager() = default;
    UndoRedoManager(const UndoRedoManager&) = delete;
    UndoRedoManager& operator=(const UndoRedoManager&) = delete;
    ~UndoRedoManager() override;

    // Switches undo and redo on or off, under the manager's mutex.
    void setEnabled(bool on);
    bool isEnabled() const { return enabled.load(std::memory_order_acquire); }

    // Opens a step and returns it, or null when none is opened (for now, never one).
    UndoRedoStep* startUndoRedoStep(const std::string& name, const std::string& userData);
    // Ends a step given by startUndoRedoStep; null ends nothing.
    void endUndoRedoStep(UndoRedoStep* step, bool cancel);
    // Run after each logged interface call; no stop can be requested yet, so there is none to raise.
    void checkStopRequest() {}

    // Told of a public entity just registered under the id.
    void recordCreatedEntity(std::uint32_t id);
    // Told before and after a property of a public entity changes.
    void recordPropertyChanging(PropertiesOwner* owner, const std::string& propertyName);
    void recordPropertyChanged(PropertiesOwner* owner, const std::string& propertyName);
    // Told by an entity type that deletes one of its public entities, before the entity goes.
    void recordDeletedEntity(Entity* entity);

    // The calling thread's undo-suspension count: while it is above 0 the thread opens no step and
    // records nothing. Per thread, whatever the session.
    static void suspendUndoRecording();
    static void resumeUndoRecording();
    static bool isUndoRecordingSuspended();

private:
    std::atomic<bool> enabled{false};
};

// Suspends undo recording on the calling thread for the scope.
class UndoRecordingSuspension
{
public:
    UndoRecordingSuspension() { UndoRedoManager::suspendUndoRecording(); }
    UndoRecordingSuspension(const UndoRecordingSuspension&) = delete;
    UndoRecordingSuspension& operator=(const UndoRecordingSuspension&) = delete;
    ~UndoRecordingSuspension() { UndoRedoManager::resumeUndoRecording(); }
};

// Opens a step for the scope and ends it on the way out; the end never lets an exception out.
class UndoRedoStepGuard
{
public:
    UndoRedoStepGuard(UndoRedoManager& manager, const std::string& name, const std::string& userData, bool cancel);
    UndoRedoStepGuard(const UndoRedoStepGuard&) = delete;
    UndoRedoStepGuard& operator=(const UndoRedoStepGuard&) = delete;
    ~UndoRedoStepGuard();

private:
    UndoRedoManager& manager;
    UndoRedoStep* step;
    bool cancel;
};

} // namespace Halvo::Core
