/*
 * Holds the enabled switch, the per-thread suspension count and the guard that pairs a step's
 * start with its end. The step and record methods have empty bodies or return null, so callers
 * must accept a null step.
 */
#include "core/UndoRedoManager.h"

#include "common/Exception.h"

namespace Halvo::Core {

namespace {
// suspendUndoRecording calls not yet matched on this thread.
thread_local int undoSuspension = 0;
} // namespace

UndoRedoManager::~UndoRedoManager() = default;

// Calls nest: after two suspends, one resume leaves the count at 1 and the thread still suspended.
// Each suspend needs its resume on the same thread, because the count is thread-local.
void UndoRedoManager::suspendUndoRecording()
{
    ++undoSuspension;
}

void UndoRedoManager::resumeUndoRecording()
{
    --undoSuspension;
}

bool UndoRedoManager::isUndoRecordingSuspended()
{
    return undoSuspension > 0;
}

void UndoRedoManager::setEnabled(bool on)
{
    Common::ThreadLock lock(*this);
    enabled.store(on, std::memory_order_release);
}

UndoRedoStep* UndoRedoManager::startUndoRedoStep(const std::string&, const std::string&)
{
    return nullptr;
}

void UndoRedoManager::endUndoRedoStep(UndoRedoStep*, bool) {}

void UndoRedoManager::recordCreatedEntity(std::uint32_t) {}

void UndoRedoManager::recordPropertyChanging(PropertiesOwner*, const std::string&) {}

void UndoRedoManager::recordPropertyChanged(PropertiesOwner*, const std::string&) {}

void UndoRedoManager::recordDeletedEntity(Entity*) {}

// If startUndoRedoStep raises, the guard was never built, so its destructor does not run and no
// step is ended.
UndoRedoStepGuard::UndoRedoStepGuard(UndoRedoManager& manager, const std::string& name,
                                     const std::string& userData, bool cancel)
    : manager(manager), step(manager.startUndoRedoStep(name, userData)), cancel(cancel)
{
}

UndoRedoStepGuard::~UndoRedoStepGuard()
{
    try {
        manager.endUndoRedoStep(step, cancel);
    } catch (const Exception& error) {
        logExceptionMessage(error);
    } catch (...) {
        // A destructor never throws.
    }
}

} // namespace Halvo::Core
