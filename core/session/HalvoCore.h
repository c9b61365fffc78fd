#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "common/Emitter.h"
#include "common/SessionSingleton.h"
#include "common/io/FileSystem.h"
#include "common/io/Process.h"
#include "common/thread/Mutex.h"
#include "common/thread/RWMutex.h"
#include "core/entity/DataBase.h"
#include "core/property/PropertyDeclaration.h"
#include "core/property/PropertyTypeCodes.h"
#include "core/session/ChangeGate.h"
#include "core/session/CoreConsole.h"
#include "core/session/GuizmoProvider.h"
#include "core/session/Module.h"
#include "core/session/OutOfCoreStore.h"
#include "core/undo/UndoRedoManager.h"

namespace Halvo::Core {

class Metering;
class RemoteConnection;
class RemoteConnectionSeam;

// The session's core module "Core": it owns the session's entity registry, undo history, console and
// out-of-core store, holds the core's settings, the loaded modules, the current file and its modified
// flag, and the entity reader/writer lock that serialises whole-session operations. One per session,
// reached through HalvoCore::get().
class HalvoCore : public SynchronousReceiver,
                  public Common::SessionSingleton<HalvoCore>,
                  public Module,
                  public Emitter
{
public:
    // What the core tells its receivers.
    class Message : public IEmitter::IMessage
    {
    public:
        explicit Message(std::int32_t code) : code(code) {}
        const std::int32_t code;
    };
    enum MessageCode : std::int32_t
    {
        // A reset is about to destroy the entities.
        kResetting = 0,
        // The session has been reset, or a session file has been loaded.
        kResetOrLoaded = 1,
        // The current file or its modified flag changed.
        kCurrentFileChanged = 2,
    };

    // The settings: the holder, virtual form and tool of each, in declaration order.
#define HVO_CORE_SETTING(Name, Holder, VirtualForm, Tool, Family, typeCode, defaultText, description, acceptsValue) \
    HVO_DECLARE_BOUNDED_PROPERTY(Name, Family, typeCode, defaultText, description, true, acceptsValue);        \
    static_assert(std::is_same_v<Holder, _##Name##Property> && std::is_same_v<VirtualForm, Name##_Virtual_Property> && \
                  std::is_same_v<Tool, Name##_Tool_>);
#include "core/session/CoreSettings.def"

    // ThreadCount takes at most this many threads, or the processor count when that is larger.
    static constexpr std::int32_t kThreadCountLimit = 1024;
    // True for counts up to the limit; a count of 1 or less means no worker.
    static bool isValidThreadCount(std::int32_t count);
    // The workers of a pool for that ThreadCount: ThreadCount - 1, none for 1 or less.
    static std::uint32_t workerCountFor(std::int32_t threadCount);
    std::uint32_t getWorkerCount() const { return workerCountFor(threadCount.get()); }

    // Builds the members only: the core is not asked for here, it does not exist yet.
    HalvoCore();
    ~HalvoCore() override;

    // Receiver: nothing attaches the core to an emitter.
    void handle(IEmitter* emitter, IEmitter::IMessage* message) override;

    // Session singleton steps.
    void init() override;
    void endSession() override;
    // The core becomes the first loaded module, followed by the built-in modules of the binary, and
    // its console the session's console.
    void initCoreSession();
    // Detaches the console, destroys every entity, fires AtExit, closes the out-of-core store and
    // removes the temporary directory, detaches the receivers and leaves the loaded modules.
    void releaseCoreSession();

    // Module.
    std::string getName() const override;
    // The settings: ThreadCount, EnableDebugLog, EnableUndoRedo, EnableAnalytics, EnableOocMode, and
    // with all InteractiveMode and DeterministicMode. UndoRedoStackSize is never listed, so no name
    // finds it.
    void listProperties(std::vector<PropertyContainer>& out, bool all) override;
    // Applies a setting just stored: the session log's DBGCUST bit, the undo switch, the registry's
    // AvailableUpdate (off in deterministic mode). The other settings are only read where they act.
    void onPropertyChanged(const std::string& name) override;
    // Type 50, the socket protocols: (0, "UDP"), (1, "TCP"); no labels for any other type.
    EnumLabels getEnumLabels(int enumType) override;

    // Empties the session: fires BeforeSessionReset, runs the modules' reset hooks around the
    // destruction of every entity (ids start again at 1); with notify also the after-reset hooks,
    // message 1 and OnSessionReset. On failure the registry's AvailableUpdate, the undo switch
    // (to EnableUndoRedo) and the resetting flag are restored before the exception leaves.
    void resetSession(bool notify);
    // After a session file was read: an empty undo step when EnableUndoRedo is on, then message 1.
    void notifyLoaded();

    // Sets the current file and clears the modified flag; message 2 and CurrentFileChanged.
    void setCurrentFile(const std::string& path);
    std::string getCurrentFile() const;
    // The first change after setCurrentFile sets the flag, emits message 2 and fires
    // CurrentFileChanged; later ones do nothing, also when they race.
    void setModified();
    bool isModified() const { return modified.load(std::memory_order_acquire); }

    void setLoading(bool on) { loading.store(on, std::memory_order_release); }
    bool isLoading() const { return loading.load(std::memory_order_acquire); }
    // True while a reset or the release step destroys the entities.
    bool isResetting() const { return resetting.load(std::memory_order_acquire); }
    void setUnsafeMode(bool on) { unsafeMode.store(on, std::memory_order_release); }
    bool isUnsafeMode() const { return unsafeMode.load(std::memory_order_acquire); }

    // The calling thread becomes the one whose interface calls report progress.
    void setCurrentThreadAsProcessThread();
    // Its small thread number, -1 while none was named.
    std::int32_t getProcessThread() const { return processThread.load(std::memory_order_acquire); }

    // The loaded modules, ordered by address; the core is one of them from its init step on.
    void addModule(Module* module);
    void removeLoadedModule(Module* module);
    // The loaded module whose getName equals the name exactly, or null.
    Module* findModule(const std::string& name) const;
    std::vector<Module*> getLoadedModules() const;
    // Every loaded module after the modules it depends on, directly or not; modules without a
    // relation keep the set's order. A dependency that is not loaded is listed as well; in a cycle the
    // module reached first comes after the others.
    std::vector<Module*> getModulesInDependencyOrder() const;

    // "2024.3.0.2".
    static std::string getVersion();
    static std::string getHalvoWebsiteURL();
    // The directory of the program file.
    static std::string getProgramDirectory();

    // The connection to the remote core that serves this session, or null when served in process.
    std::shared_ptr<RemoteConnection> remoteConnection() const;
    bool isRemote() const { return remoteConnection() != nullptr; }

    // The session id: 64 random lower-case letters, drawn once, on the first call.
    std::string getSessionId();
    // The session's temporary directory, the temporary root followed by the session id (set by the
    // init step), made when it does not exist yet: private to the user, holding the session's lock
    // until its removal so that no clearing of another session or process takes it. Every user of
    // the directory goes through here. A path left empty because the root could not be resolved is
    // resolved again. Raises ExceptionSystem when the directory cannot be made or locked.
    std::string makeTempDirectory();
    // The path returned to hosts: the directory, made on first need.
    std::string getTempDirectory() { return makeTempDirectory(); }
    // The path alone, whether made or not; empty when unresolved.
    std::string getTempDirectoryPath() const;
    // Another path for the directory; the lock of a directory made before is let go.
    void setTempDirectory(const std::string& path);
    // Removes the temporary directory with everything in it and lets its lock go; a failure is logged
    // at ERR, never raised.
    void removeTempDirectory();
    // Removes the temporary directories that sessions which are gone left under the temporary root:
    // only subdirectories named like a session id, never links, never this session's and never one
    // whose lock a live session holds, of this process or of another one. Raises ExceptionSystem when
    // the root cannot be resolved or listed or a directory cannot be removed; the directories not
    // visited yet stay.
    void clearOtherTemporaryDirectories();

    // Asks the update site whether a newer version than the running one is offered. With yes, stores
    // the offered version, its download address and its information text in the outputs given.
    // Raises ExceptionCore "unable to performe request: ..." when the request fails or takes longer
    // than the update check's time-out, "Request for software update fails" when the reply is not the
    // expected XML and "Invalid version numver on server" when its version is not four numbers; no
    // output changes then.
    bool checkForUpdates(std::string* newVersion, std::string* newVersionLink, std::string* htmlInfo);
    // The address of the update site, a process-wide setting; the build's default until set.
    static std::string getUpdateSiteURL();
    static void setUpdateSiteURL(const std::string& url);
    // The time-out of the whole update check in milliseconds, a process-wide setting (30000 until
    // set; values below 1 are taken as 1).
    static int getUpdateCheckTimeoutMs();
    static void setUpdateCheckTimeoutMs(int milliseconds);

    DataBase& getDataBase() { return dataBase; }
    CoreConsole& getConsole() { return console; }
    UndoRedoManager& getUndoRedoManager() { return undoRedoManager; }
    OutOfCoreStore& getOutOfCoreStore() { return outOfCoreStore; }
    Common::RWMutex& getEntityLock() { return entityLock; }
    // Orders the calls that change entities against the work that reads or replaces every entity.
    ChangeGate& getChangeGate() { return changeGate; }
    IGuizmoProvider& getGuizmoProvider() { return *guizmoProvider; }
    // The usage-data collector; null after the release step.
    Metering* getMetering() const { return metering.get(); }

    // The settings' values. They are atomics: other threads of the session read them.
    _ThreadCountProperty threadCount;
    _EnableDebugLogProperty enableDebugLog{false};
    _EnableUndoRedoProperty enableUndoRedo{false};
    _EnableAnalyticsProperty enableAnalytics{false};
    _UndoRedoStackSizeProperty undoRedoStackSize{15};
    _DeterministicModeProperty deterministicMode{false};
    _EnableOocModeProperty enableOocMode{false};
    _InteractiveModeProperty interactiveMode{false};

private:
    friend class RemoteConnectionSeam;
    class DestroyingScope;

    void emitMessage(std::int32_t code);
    // The init step's part: the temporary directory's path from the root and the session id. A root
    // that cannot be resolved is reported at ERR and leaves the path empty.
    void assignTempDirectory();
    std::string temporaryPathFromRoot();
    // Step 2 of the release: every entity destroyed under the entity write lock, undo off.
    void destroyEntitiesForRelease();

    // Guards loadedModules.
    mutable Common::Mutex modulesMutex;
    std::set<Module*> loadedModules;
    // The instances of the binary's built-in modules, loaded for the core's life.
    std::vector<std::unique_ptr<Module>> builtInModules;
    std::atomic<bool> loading{false};
    std::atomic<bool> resetting{false};
    std::atomic<bool> unsafeMode{false};
    // Guarded by temporaryMutex.
    std::string sessionId;
    std::string tempDirectory;
    DataBase dataBase;
    CoreConsole console;
    UndoRedoManager undoRedoManager;
    OutOfCoreStore outOfCoreStore;
    std::string currentFile;
    std::atomic<bool> modified{false};
    Common::RWMutex entityLock;
    ChangeGate changeGate;
    std::unique_ptr<Metering> metering;
    std::atomic<std::int32_t> processThread{-1};
    std::unique_ptr<IGuizmoProvider> guizmoProvider;
    // Accessed only through std::atomic_load / std::atomic_store.
    std::shared_ptr<RemoteConnection> connection;
    // Guards currentFile.
    mutable Common::Mutex stateMutex;
    // Guards sessionId, tempDirectory and its lock; held while the directory is made or removed.
    mutable Common::Mutex temporaryMutex;
    // Held on the lock file of the temporary directory from its making until its removal.
    Common::FileLock tempDirectoryLock;
};

// Installs (or, with null, removes) the session core's remote connection. Nothing in the system makes
// a connection: tests reach remote mode through this.
class RemoteConnectionSeam
{
public:
    static void install(HalvoCore& core, std::shared_ptr<RemoteConnection> connection);
};

// Holds the write lock of the session core's entity lock for the scope (one level of it), behind the
// core's change gate held exclusively: whoever replaces entities waits for the running changing calls.
class EntityWriteLock
{
public:
    // what names the work for a refusal of the gate (see ChangeGate::lockExclusive).
    explicit EntityWriteLock(const char* what);
    EntityWriteLock(HalvoCore& core, const char* what);
    EntityWriteLock(const EntityWriteLock&) = delete;
    EntityWriteLock& operator=(const EntityWriteLock&) = delete;
    ~EntityWriteLock();

private:
    ChangeGate::Exclusive gate;
    Common::RWMutex& lock;
};

// Tries once, without waiting, to take a read lock of the session core's entity lock; releases it
// at the end of the scope when it got it.
class EntityTryReadLock
{
public:
    EntityTryReadLock();
    explicit EntityTryReadLock(HalvoCore& core);
    EntityTryReadLock(const EntityTryReadLock&) = delete;
    EntityTryReadLock& operator=(const EntityTryReadLock&) = delete;
    ~EntityTryReadLock();

    bool locked() const { return acquired; }

private:
    Common::RWMutex& lock;
    bool acquired;
};

} // namespace Halvo::Core
