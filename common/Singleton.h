#pragma once

#include <atomic>

#include "common/thread/Mutex.h"

namespace Halvo::Common {

// One process-wide instance of T (T derives from Singleton<T>), made by the first get and kept until
// the process exits. T may befriend Singleton<T> and keep its constructor private.
template <typename T>
class Singleton
{
public:
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;
    virtual ~Singleton() = default;

    // The instance, made on first use under the type's creation lock. After making it, get runs the
    // instance's afterCreation hook and then onCreate, when given, still under the lock.
    static T* get(void (*onCreate)(T*) = nullptr)
    {
        T* existing = instance.load(std::memory_order_acquire);
        if (existing)
            return existing;
        ThreadLock lock(creationLock());
        existing = instance.load(std::memory_order_relaxed);
        if (existing)
            return existing;
        T* created = new T();
        // Published once constructed; the hook runs after, as other threads may already use it.
        instance.store(created, std::memory_order_release);
        static_cast<Singleton*>(created)->afterCreation();
        if (onCreate)
            onCreate(created);
        return created;
    }

protected:
    Singleton() = default;

    // Runs once, right after the instance was made and published.
    virtual void afterCreation() {}

private:
    // Never destroyed: instances live until the process exits and threads may still reach them then.
    static Mutex& creationLock()
    {
        static Mutex* lock = new Mutex();
        return *lock;
    }

    // Zero before any dynamic initialisation, so get works from static initialisers too.
    static inline std::atomic<T*> instance{nullptr};
};

} // namespace Halvo::Common
