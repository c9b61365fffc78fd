#pragma once

#include <atomic>
#include <memory>

#include "common/Session.h"
#include "common/thread/Mutex.h"

namespace Halvo::Common {

// Base of every per-session singleton; the session keeps its singletons as pointers to this.
class SessionSingletonInterface
{
public:
    virtual ~SessionSingletonInterface() = default;

    // Ends the calling thread's session's instance of the type.
    virtual void release() {}
    // Second construction step, run once after the instance is registered with its session.
    virtual void init() {}
    // Run by release before the instance is unregistered and deleted.
    virtual void endSession() {}
};

// One instance of T per session (T derives from SessionSingleton<T>), reached through the calling
// thread's current session. Each type keeps a table of kSessionSlotCount atomic slots indexed by the
// session index, a re-entrant creation lock and the instance under construction.
template <typename T>
class SessionSingleton : public SessionSingletonInterface
{
public:
    // The current session's instance, made on first use; never null. A call made on the building
    // thread during T's init returns the instance being built; other threads wait for it.
    static T* get()
    {
        std::atomic<T*>& slot = slots[SessionManager::currentSession()->index];
        T* existing = slot.load(std::memory_order_acquire);
        if (existing)
            return existing;
        return create(slot);
    }

    // Acts on the calling thread's current session, whichever instance it is called on: end-of-session
    // hook, unregistration, deletion, slot emptied; a later get builds a new instance.
    void release() override
    {
        std::atomic<T*>& slot = slots[SessionManager::currentSession()->index];
        ThreadLock lock(creationLock());
        T* existing = slot.load(std::memory_order_relaxed);
        if (!existing)
            return;
        SessionSingletonInterface* instance = existing;
        instance->endSession();
        unregisterSessionSingleton(instance);
        // Emptied before the deletion so that no getter can be handed a deleted instance.
        slot.store(nullptr, std::memory_order_release);
        delete instance;
    }

protected:
    SessionSingleton() = default;
    SessionSingleton(const SessionSingleton&) = delete;
    SessionSingleton& operator=(const SessionSingleton&) = delete;

private:
    // Out of line, so that the look-up of an existing instance stays a few loads in its callers.
    [[gnu::noinline]] static T* create(std::atomic<T*>& slot)
    {
        ThreadLock lock(creationLock());
        T* existing = slot.load(std::memory_order_relaxed);
        if (existing)
            return existing;
        // Only the thread holding the creation lock can find it set: it is inside T's init.
        if (underConstruction)
            return underConstruction;

        std::unique_ptr<T> owner(new T());
        T* created = owner.get();
        underConstruction = created;
        try {
            registerSessionSingleton(created);
        } catch (...) {
            // Not registered: nothing else refers to it.
            underConstruction = nullptr;
            throw;
        }
        // From here the session's list refers to it: an instance whose init raises stays registered
        // and is not deleted.
        owner.release();
        try {
            static_cast<SessionSingletonInterface*>(created)->init();
        } catch (...) {
            underConstruction = nullptr;
            throw;
        }
        slot.store(created, std::memory_order_release);
        underConstruction = nullptr;
        return created;
    }

    // Never destroyed: instances live until the process exits and threads may still reach them then.
    static Mutex& creationLock()
    {
        static Mutex* lock = new Mutex();
        return *lock;
    }

    // Zero before any dynamic initialisation; slot 0 is never used since indexes start at 1.
    static inline std::atomic<T*> slots[kSessionSlotCount]{};
    // Guarded by the creation lock.
    static inline T* underConstruction = nullptr;
};

} // namespace Halvo::Common
