#pragma once

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HalvoCore/interface/EntityType.h"
#include "common/Session.h"
#include "common/TemporaryDirectory.h"
#include "core/DataBase.h"
#include "core/Entity.h"
#include "core/HalvoCore.h"
#include "core/Module.h"

namespace Halvo::Core::Testing {

// The temporary root of this test program's sessions, set before anything reads it and removed when
// the program ends.
inline Common::Testing::TemporaryDirectory& temporaryRoot()
{
    static Common::Testing::TemporaryDirectory root;
    return root;
}
inline const bool temporaryRootSet = [] {
    ::setenv("HVO_TMP_DIR", temporaryRoot().str().c_str(), 1);
    return true;
}();

// Runs the body on a new thread: it binds to no session, so it gets a session (and a core) of its own.
template <typename Body>
void runInFreshSession(Body&& body)
{
    std::thread(std::forward<Body>(body)).join();
}

// A small entity type. The test owns the objects: destroy records the call and, when asked to,
// empties the registry entry, but frees nothing.
class TestEntity : public Entity
{
public:
    static constexpr std::uint32_t kNode = 12000;
    static constexpr std::uint32_t kGroup = 12001;

    explicit TestEntity(std::uint32_t type = kNode) : type(type) {}

    std::string getDisplayName() const override { return "TestEntity"; }
    std::uint32_t getType() const override { return type; }
    bool isA(std::uint32_t other) const override { return other == type || other == CoreI::EntityEntityType; }
    void write(Serializer&) override {}
    void read(Serializer&) override {}
    void propertyListChanged() override {}
    Entity* clone(CloneMap&) override { return nullptr; }
    void destroy(const DestroyFlags& flags) override
    {
        destroyCount.fetch_add(1, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(flagsMutex);
            lastFlags = flags;
        }
        if (onDestroy)
            onDestroy(*this);
        if (flags.unregister)
            HalvoCore::get()->getDataBase().removeEntity(getId());
    }
    std::string getTypeName() const override { return "TestEntity"; }

    // Registers the entity in the calling thread's session and stores its id, as entity creation does.
    TestEntity& enter(bool hidden = false)
    {
        setId(HalvoCore::get()->getDataBase().registerEntity(this, hidden));
        return *this;
    }

    int destroyed() const { return destroyCount.load(std::memory_order_relaxed); }
    DestroyFlags flags() const
    {
        std::lock_guard<std::mutex> lock(flagsMutex);
        return lastFlags;
    }

    // Runs inside destroy, before the entry is emptied; may throw.
    std::function<void(TestEntity&)> onDestroy;

private:
    const std::uint32_t type;
    std::atomic<int> destroyCount{0};
    mutable std::mutex flagsMutex;
    DestroyFlags lastFlags{false, false, false};
};

// "(recordUndo,unregister,release)" as 0 and 1, for comparisons.
inline std::string text(const DestroyFlags& flags)
{
    return "(" + std::to_string(flags.recordUndo) + "," + std::to_string(flags.unregister) + "," +
           std::to_string(flags.release) + ")";
}

// A module that writes its hooks into a shared journal.
class TestModule : public Module
{
public:
    explicit TestModule(std::string name = "Test", std::vector<std::string>* journal = nullptr)
        : name(std::move(name)), journal(journal)
    {
    }

    std::string getName() const override { return name; }
    std::vector<Module*> getDependencies() override { return dependencies; }
    void beforeReset() override
    {
        note("beforeReset " + name);
        if (onBeforeReset)
            onBeforeReset();
    }
    void afterReset() override
    {
        note("afterReset " + name);
        if (onAfterReset)
            onAfterReset();
    }
    void beforeDeleteEntities(const EntitiesByType& entitiesByType) override { seenForDeletion.push_back(entitiesByType); }

    void note(const std::string& line)
    {
        if (journal)
            journal->push_back(line);
    }

    std::string name;
    std::vector<Module*> dependencies;
    std::vector<std::string>* journal;
    std::function<void()> onBeforeReset;
    std::function<void()> onAfterReset;
    std::vector<EntitiesByType> seenForDeletion;
};

// Attached to a core for its life: records the codes of the core's messages.
class MessageRecorder : public SynchronousReceiver
{
public:
    explicit MessageRecorder(HalvoCore& core, std::vector<std::string>* journal = nullptr)
        : core(core), journal(journal)
    {
        core.attach(this);
    }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;
    ~MessageRecorder() override
    {
        if (attached.load())
            core.detachAll();
    }

    void handle(IEmitter*, IEmitter::IMessage* message) override
    {
        const std::int32_t code = static_cast<HalvoCore::Message*>(message)->code;
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(code);
        if (journal)
            journal->push_back("message " + std::to_string(code));
    }
    void detachedFrom(IEmitter*) override { attached.store(false); }

    std::vector<std::int32_t> codes() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    bool isAttached() const { return attached.load(); }

private:
    HalvoCore& core;
    std::vector<std::string>* journal;
    mutable std::mutex mutex;
    std::vector<std::int32_t> received;
    std::atomic<bool> attached{true};
};

} // namespace Halvo::Core::Testing
