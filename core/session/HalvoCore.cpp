#include "core/session/HalvoCore.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "common/Exception.h"
#include "common/HalvoCommon.h"
#include "common/Log.h"
#include "common/io/FileSystem.h"
#include "common/io/Process.h"
#include "common/thread/ThreadNumber.h"
#include "core/events/CoreEventManager.h"
#include "core/metering/Metering.h"
#include "core/parallel/Parallel.h"
#include "core/session/BuiltInModules.h"

#ifndef HALVO_WEBSITE_URL
#define HALVO_WEBSITE_URL "https://www.halvo.example"
#endif

namespace Halvo::Core {

namespace {

// The level whose bit EnableDebugLog sets in the session log's mask: DBGCUST.
constexpr int kDebugCustomLevel = 7;
// The enumeration type code of the socket protocols.
constexpr int kSocketProtocolType = 50;

} // namespace

// Sets the resetting flag and switches the registry's AvailableUpdate off for the destruction of the
// entities, and restores both on every way out. Unless the work was finished, it also switches the
// undo history back to EnableUndoRedo: a failed reset or release leaves the session usable.
class HalvoCore::DestroyingScope
{
public:
    explicit DestroyingScope(HalvoCore& core) : core(core) { core.resetting.store(true, std::memory_order_release); }
    DestroyingScope(const DestroyingScope&) = delete;
    DestroyingScope& operator=(const DestroyingScope&) = delete;

    ~DestroyingScope()
    {
        endDestroying();
        if (finished)
            return;
        try {
            core.undoRedoManager.setEnabled(core.enableUndoRedo.get());
        } catch (...) {
            // The exception already on its way out is the one to report.
        }
    }

    void takeAvailableUpdate() { formerAvailableUpdate = core.dataBase.getProvider().takeAvailableUpdate(); }

    // AvailableUpdate back to its former value, the resetting flag cleared.
    void endDestroying() noexcept
    {
        if (!destroying)
            return;
        destroying = false;
        core.dataBase.getProvider().restoreAvailableUpdate(formerAvailableUpdate);
        core.resetting.store(false, std::memory_order_release);
    }

    // The caller has set the undo switch itself.
    void finish() { finished = true; }

private:
    HalvoCore& core;
    bool formerAvailableUpdate = false;
    bool destroying = true;
    bool finished = false;
};

HalvoCore::HalvoCore()
    : threadCount(static_cast<std::int32_t>(Common::getProcessorCount())),
      dataBase(*this),
      undoRedoManager(*this),
      metering(std::make_unique<Metering>()),
      guizmoProvider(std::make_unique<NullGuizmoProvider>())
{
}

HalvoCore::~HalvoCore() = default;

void HalvoCore::handle(IEmitter*, IEmitter::IMessage*) {}

void HalvoCore::init()
{
    initCoreSession();
}

void HalvoCore::endSession()
{
    releaseCoreSession();
}

void HalvoCore::initCoreSession()
{
    addModule(this);
    builtInModules = makeBuiltInModules();
    for (const std::unique_ptr<Module>& module : builtInModules)
        addModule(module.get());
    Common::HalvoCommon::get()->setConsole(&console);
    assignTempDirectory();
}

void HalvoCore::destroyEntitiesForRelease()
{
    EntityWriteLock lock(*this, "release");
    DestroyingScope scope(*this);
    undoRedoManager.switchOffForReplacement();
    scope.takeAvailableUpdate();
    dataBase.destroyAllEntities();
    scope.endDestroying();
    // The history stays off: the session is ending.
    scope.finish();
}

void HalvoCore::releaseCoreSession()
{
    Common::HalvoCommon* common = Common::HalvoCommon::get();
    common->setConsole(nullptr);
    destroyEntitiesForRelease();
    if (metering)
        metering->stop();
    // A log file that cannot be written does not stop the release.
    common->flushLogFiles();
    CoreEventManager::get()->emitAtExit();
    // The store's file lies in the temporary directory: closed first, it leaves nothing behind there.
    outOfCoreStore.close();
    removeTempDirectory();
    metering.reset();
    detachAll();
    for (const std::unique_ptr<Module>& module : builtInModules)
        removeLoadedModule(module.get());
    removeLoadedModule(this);
}

std::string HalvoCore::getName() const
{
    return "Core";
}

void HalvoCore::listProperties(std::vector<PropertyContainer>& out, bool all)
{
    appendProperties(out, this, threadCount, enableDebugLog, enableUndoRedo, enableAnalytics, enableOocMode);
    if (all)
        appendProperties(out, this, interactiveMode, deterministicMode);
}

void HalvoCore::onPropertyChanged(const std::string& name)
{
    if (name == "ThreadCount") {
        Parallel::Pool::applyThreadCount(threadCount.get());
    } else if (name == "EnableDebugLog") {
        std::atomic<std::int32_t>& mask = Common::HalvoCommon::get()->sessionLogMask;
        // One read-modify-write: a verbosity bit changed meanwhile by another thread is kept.
        if (enableDebugLog.get())
            mask.fetch_or(static_cast<std::int32_t>(Common::levelBit(kDebugCustomLevel)), std::memory_order_acq_rel);
        else
            mask.fetch_and(~static_cast<std::int32_t>(Common::levelBit(kDebugCustomLevel)), std::memory_order_acq_rel);
    } else if (name == "EnableUndoRedo") {
        undoRedoManager.setEnabled(enableUndoRedo.get());
    } else if (name == "DeterministicMode") {
        // Freed ids are not handed out again: new ids follow the order of creation only.
        dataBase.setAvailableUpdate(!deterministicMode.get());
    }
}

Module::EnumLabels HalvoCore::getEnumLabels(int enumType)
{
    if (enumType == kSocketProtocolType)
        return EnumLabels{{0, "UDP"}, {1, "TCP"}};
    return EnumLabels();
}

bool HalvoCore::isValidThreadCount(std::int32_t count)
{
    const std::int64_t processors = Common::getProcessorCount();
    return count <= std::max<std::int64_t>(kThreadCountLimit, processors);
}

std::uint32_t HalvoCore::workerCountFor(std::int32_t threadCount)
{
    return threadCount <= 1 ? 0u : static_cast<std::uint32_t>(threadCount) - 1u;
}

void HalvoCore::resetSession(bool notify)
{
    CoreEventManager::get()->emitBeforeSessionReset();
    {
        EntityWriteLock lock(*this, "resetSession");
        DestroyingScope scope(*this);
        // A step left open across the reset keeps nothing it could roll back onto the new session.
        undoRedoManager.switchOffForReplacement();
        const std::vector<Module*> modules = getModulesInDependencyOrder();
        scope.takeAvailableUpdate();
        for (auto module = modules.rbegin(); module != modules.rend(); ++module)
            (*module)->beforeReset();
        emitMessage(kResetting);
        dataBase.destroyAllEntities();
        scope.endDestroying();
        if (notify) {
            for (Module* module : modules)
                module->afterReset();
            emitMessage(kResetOrLoaded);
        }
        undoRedoManager.setEnabled(enableUndoRedo.get());
        scope.finish();
    }
    if (notify)
        CoreEventManager::get()->emitOnSessionReset();
}

void HalvoCore::notifyLoaded()
{
    if (enableUndoRedo.get()) {
        // Opening the step gives the history its first state; the empty step itself is dropped.
        UndoRedoStepGuard step(undoRedoManager, "", "", true);
    }
    emitMessage(kResetOrLoaded);
}

void HalvoCore::setCurrentFile(const std::string& path)
{
    {
        Common::ThreadLock lock(stateMutex);
        if (&path != &currentFile)
            currentFile = path;
        modified.store(false, std::memory_order_release);
    }
    emitMessage(kCurrentFileChanged);
    CoreEventManager::get()->emitCurrentFileChanged();
}

std::string HalvoCore::getCurrentFile() const
{
    Common::ThreadLock lock(stateMutex);
    return currentFile;
}

void HalvoCore::setModified()
{
    // One exchange: of two first changes racing, only one finds the flag clear.
    if (modified.exchange(true, std::memory_order_acq_rel))
        return;
    emitMessage(kCurrentFileChanged);
    CoreEventManager::get()->emitCurrentFileChanged();
}

void HalvoCore::setCurrentThreadAsProcessThread()
{
    processThread.store(Common::threadNumber(), std::memory_order_release);
}

void HalvoCore::addModule(Module* module)
{
    Common::ThreadLock lock(modulesMutex);
    loadedModules.insert(module);
}

void HalvoCore::removeLoadedModule(Module* module)
{
    Common::ThreadLock lock(modulesMutex);
    loadedModules.erase(module);
}

std::vector<Module*> HalvoCore::getLoadedModules() const
{
    Common::ThreadLock lock(modulesMutex);
    return std::vector<Module*>(loadedModules.begin(), loadedModules.end());
}

Module* HalvoCore::findModule(const std::string& name) const
{
    // The modules' own code runs without the set's lock.
    for (Module* module : getLoadedModules()) {
        if (module->getName() == name)
            return module;
    }
    return nullptr;
}

std::vector<Module*> HalvoCore::getModulesInDependencyOrder() const
{
    std::vector<Module*> ordered;
    std::set<Module*> visited;
    // An explicit stack: a long chain of dependencies must not exhaust the thread's stack.
    struct Visit
    {
        Module* module;
        std::vector<Module*> dependencies;
        std::size_t next;
    };
    for (Module* root : getLoadedModules()) {
        if (!visited.insert(root).second)
            continue;
        std::vector<Visit> stack;
        stack.push_back(Visit{root, root->getDependencies(), 0});
        while (!stack.empty()) {
            Visit& top = stack.back();
            if (top.next < top.dependencies.size()) {
                Module* dependency = top.dependencies[top.next++];
                if (dependency && visited.insert(dependency).second)
                    stack.push_back(Visit{dependency, dependency->getDependencies(), 0});
                continue;
            }
            ordered.push_back(top.module);
            stack.pop_back();
        }
    }
    return ordered;
}

std::string HalvoCore::getVersion()
{
    return "2024.3.0.2";
}

std::string HalvoCore::getHalvoWebsiteURL()
{
    return HALVO_WEBSITE_URL;
}

std::string HalvoCore::getProgramDirectory()
{
    return Common::getDirectoryName(Common::getProgramPath());
}

std::shared_ptr<RemoteConnection> HalvoCore::remoteConnection() const
{
    return std::atomic_load(&connection);
}

void HalvoCore::emitMessage(std::int32_t code)
{
    emitFromFactory([code]() -> IEmitter::IMessage* { return new Message(code); });
}

void RemoteConnectionSeam::install(HalvoCore& core, std::shared_ptr<RemoteConnection> connection)
{
    std::atomic_store(&core.connection, std::move(connection));
}

EntityWriteLock::EntityWriteLock(const char* what) : EntityWriteLock(*HalvoCore::get(), what) {}

EntityWriteLock::EntityWriteLock(HalvoCore& core, const char* what)
    : gate(core.getChangeGate(), ChangeGate::Work::kReplace, what), lock(core.getEntityLock())
{
    lock.lockWrite();
}

EntityWriteLock::~EntityWriteLock()
{
    lock.unlockWrite();
}

EntityTryReadLock::EntityTryReadLock() : EntityTryReadLock(*HalvoCore::get()) {}

EntityTryReadLock::EntityTryReadLock(HalvoCore& core) : lock(core.getEntityLock()), acquired(lock.tryLockRead()) {}

EntityTryReadLock::~EntityTryReadLock()
{
    if (acquired)
        lock.unlockRead();
}

} // namespace Halvo::Core
