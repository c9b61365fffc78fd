#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "HalvoCore/interface/detail/CoreLocalInterface.h"
#include "common/Exception.h"
#include "common/Questions.h"
#include "common/Session.h"
#include "common/io/FileSystem.h"
#include "common/thread/ThreadNumber.h"
#include "common/thread/WaitFor.h"
#include "core/entity/HalvoFile.h"
#include "core/parallel/Parallel.h"
#include "core/parallel/Progress.h"
#include "core/session/HalvoCore.h"

namespace Halvo::Core {

using CoreI::List;
using CoreI::String;

namespace {

List<String> toList(const std::vector<std::string>& texts)
{
    List<String> list(static_cast<int>(texts.size()));
    for (std::size_t i = 0; i < texts.size(); ++i)
        list.data[i] = String(texts[i].c_str());
    return list;
}

// The progressions hosts push, one stack per session, so that no session pops another's. Entries are
// shared so that a progress is stepped or destroyed with no stack lock held. A push or a pop holds
// the session's progress manager's mutex around the stack's (manager first). Each session's stack
// has a lock of its own (sessions are never freed, so their indexes are never given again): threads
// stepping the progressions of different sessions never queue behind each other.
class ProgressionStacks
{
public:
    void push(std::shared_ptr<Progress> progress)
    {
        Stack& stack = own();
        std::lock_guard<std::mutex> lock(stack.mutex);
        stack.progressions.push_back(std::move(progress));
    }
    // The top of the calling session's stack.
    std::shared_ptr<Progress> top()
    {
        Stack& stack = own();
        std::lock_guard<std::mutex> lock(stack.mutex);
        if (stack.progressions.empty())
            throwEmpty();
        return stack.progressions.back();
    }
    // The top of the calling session's stack, taken off it.
    std::shared_ptr<Progress> pop()
    {
        Stack& stack = own();
        std::lock_guard<std::mutex> lock(stack.mutex);
        if (stack.progressions.empty())
            throwEmpty();
        std::shared_ptr<Progress> back = std::move(stack.progressions.back());
        stack.progressions.pop_back();
        return back;
    }

private:
    struct Stack
    {
        std::mutex mutex;
        std::vector<std::shared_ptr<Progress>> progressions;
    };

    [[noreturn]] static void throwEmpty() { throw Exception("Progress stack is empty", "", "", 0); }
    // Slot 0, which no session has, for a thread bound to none.
    Stack& own()
    {
        const Common::Session* session = Common::boundSessionOrNull();
        return stacks[session ? session->index : 0];
    }

    std::array<Stack, Common::kSessionSlotCount> stacks;
};

ProgressionStacks& progressions()
{
    static ProgressionStacks stacks;
    return stacks;
}

std::atomic<void (*)()> progressionAttachedHook{nullptr};

// The job groups handed to hosts and not finished yet: a handle is used only when it is one of them.
std::mutex groupsMutex;
std::set<void*>& liveGroups()
{
    static std::set<void*> groups;
    return groups;
}

[[noreturn]] void invalidGroup()
{
    throw Exception("invalid job group handle", "", "", 0);
}

} // namespace

void CoreLocalInterface::load(String const& fileName)
{
    // It frees every entity: never under a call that still uses one.
    ChangeGate::checkNotInsideChange("load");
    HalvoCore& core = *HalvoCore::get();
    const bool recordsUndo = core.enableUndoRedo.get();
    Progress progress(recordsUndo ? 2 : 1, "");
    {
        // Closed before the progress ends, also when the load raises.
        HalvoFile file(fileName.c_str());
        file.load();
    }
    // The file's own progress counted the first step; the undo history's first state, written during
    // the load, shows none of its own, so its step is taken here.
    if (recordsUndo)
        progress.step();
    progress.finish();
}

void CoreLocalInterface::save(String const& fileName)
{
    // The path written is the current file afterwards, so that loading it finds the file.
    const std::string path = sessionFilePath(fileName.c_str());
    Common::createDirectories(Common::getDirectoryName(path), false);
    HalvoFile(path).save();
    HalvoCore::get()->setCurrentFile(path);
}

void CoreLocalInterface::resetSession()
{
    ChangeGate::checkNotInsideChange("resetSession");
    if (!Common::askYesNo("%s", 1, "Are you sure you want to reset the session ?\n"))
        return;
    HalvoCore& core = *HalvoCore::get();
    core.resetSession(true);
    core.setCurrentFile("");
}

bool CoreLocalInterface::unsavedUserChanges()
{
    return HalvoCore::get()->isModified();
}

bool CoreLocalInterface::isCurrentHalvoFileModified()
{
    return unsavedUserChanges();
}

String CoreLocalInterface::getCurrentHalvoFile()
{
    return String(HalvoCore::get()->getCurrentFile().c_str());
}

void CoreLocalInterface::undo(unsigned const& count)
{
    HalvoCore::get()->getUndoRedoManager().undo(count, true);
}

void CoreLocalInterface::redo(unsigned const& count)
{
    HalvoCore::get()->getUndoRedoManager().redo(count);
}

List<String> CoreLocalInterface::getUndoStack()
{
    return toList(HalvoCore::get()->getUndoRedoManager().getUndoStack());
}

List<String> CoreLocalInterface::getRedoStack()
{
    return toList(HalvoCore::get()->getUndoRedoManager().getRedoStack());
}

String CoreLocalInterface::getUndoStepUserData(unsigned const& index)
{
    return String(HalvoCore::get()->getUndoRedoManager().getUndoStepUserData(index).c_str());
}

String CoreLocalInterface::getRedoStepUserData(unsigned const& index)
{
    return String(HalvoCore::get()->getUndoRedoManager().getRedoStepUserData(index).c_str());
}

void CoreLocalInterface::startUndoRedoStep(String const& stepName, String const& userData)
{
    HalvoCore::get()->getUndoRedoManager().startHostStep(stepName.c_str(), userData.c_str());
}

void CoreLocalInterface::endUndoRedoStep(bool const& deleteIfEmpty)
{
    HalvoCore::get()->getUndoRedoManager().endHostStep(deleteIfEmpty);
}

void CoreLocalInterface::clearUndoRedo()
{
    HalvoCore& core = *HalvoCore::get();
    core.getUndoRedoManager().setEnabled(false);
    core.getUndoRedoManager().setEnabled(core.enableUndoRedo.get());
}

void CoreLocalInterface::toggleUndoRedo()
{
    HalvoCore& core = *HalvoCore::get();
    core.notifyPropertyChanging("EnableUndoRedo");
    core.beginChange();
    core.enableUndoRedo.set(!core.enableUndoRedo.get());
    core.endChange();
    core.notifyPropertyChanged("EnableUndoRedo");
}

bool CoreLocalInterface::hasRecordingStep()
{
    return HalvoCore::get()->getUndoRedoManager().hasOpenStep();
}

void CoreLocalInterface::stopProcess()
{
    HalvoCore::get()->getUndoRedoManager().requestStop();
}

void CoreLocalInterface::pushProgression(int const& stepCount, String const& progressName)
{
    // Attached and stacked under one hold of the manager's mutex, as a pop ends and unstacks: a pop
    // in between would end the progression it was attached under and leave it on the stack in no
    // tree, and two pushes could stack in one order and attach in the other.
    const ProgressManager::Lock managerLock(*ProgressManager::get());
    auto progress = std::make_shared<Progress>(stepCount, progressName.c_str());
    if (void (*hook)() = progressionAttachedHook.load(std::memory_order_acquire))
        hook();
    progressions().push(std::move(progress));
}

void CoreLocalInterface::setProgressionAttachedHook(void (*hook)())
{
    progressionAttachedHook.store(hook, std::memory_order_release);
}

void CoreLocalInterface::popProgression()
{
    // Ended at once, even while another thread still steps it (and frees it later): a progression
    // pushed next is a root of its own, and that late step shows nothing. Its reports are delivered
    // when the manager's mutex is let go.
    const ProgressManager::Lock managerLock(*ProgressManager::get());
    std::shared_ptr<Progress> progress = progressions().pop();
    progress->finish();
}

void CoreLocalInterface::stepProgression(int const& stepCount)
{
    progressions().top()->step(stepCount);
}

void* CoreLocalInterface::parallelStart(bool const& progression, String const& name, int const& jobCount)
{
    auto group = std::make_unique<Parallel>();
    if (progression)
        group->createProgress(name.c_str(), jobCount);
    std::lock_guard<std::mutex> lock(groupsMutex);
    liveGroups().insert(group.get());
    return group.release();
}

void CoreLocalInterface::parallelAddJob(void* const& session, std::function<void(void* const&)> jobCallback,
                                        void* const& dataPtr)
{
    void* const data = dataPtr;
    // Held while submitting so that no parallelFinish deletes the group meanwhile; submitting runs no job.
    std::lock_guard<std::mutex> lock(groupsMutex);
    if (liveGroups().count(session) == 0)
        invalidGroup();
    // A host job changes entities as a logged call does: it holds a pass of the change gate.
    static_cast<Parallel*>(session)->addJob([jobCallback = std::move(jobCallback), data] {
        ChangeGate::Pass pass(HalvoCore::get()->getChangeGate(), "a host job");
        jobCallback(data);
    });
}

void CoreLocalInterface::parallelFinish(void* const& session)
{
    if (session == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(groupsMutex);
        if (liveGroups().count(session) == 0)
            invalidGroup();
        // One of its jobs, or a callback at the end of one, would wait for its own thread: the group
        // stays, for its waiter to finish.
        if (static_cast<const Parallel*>(session)->runsOnCallingThread()) {
            const std::string self = std::to_string(Common::threadNumber());
            Common::refuseCircle("parallelFinish", "the jobs of the group", self + ", " + self);
        }
        liveGroups().erase(session);
    }
    // Runs the jobs left on this thread: they may call the interface, so no lock is held. A stop that
    // a job's call decided raises nothing here: the caller's next call with a step tells it, before
    // its work, or else its step's end.
    delete static_cast<Parallel*>(session);
}

} // namespace Halvo::Core
