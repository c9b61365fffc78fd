#pragma once

#include <memory>
#include <mutex>

namespace Halvo::Common {

// Re-entrant mutex: the owning thread may lock it again; it is free after as many unlocks as locks.
// Held by pointer so that owning objects stay small and movable.
class Mutex
{
public:
    Mutex() : impl(std::make_unique<std::recursive_mutex>()) {}
    Mutex(Mutex&&) noexcept = default;
    Mutex& operator=(Mutex&&) noexcept = default;

    void lock() { impl->lock(); }
    bool tryLock() { return impl->try_lock(); }
    void unlock() { impl->unlock(); }

private:
    std::unique_ptr<std::recursive_mutex> impl;
};

// Base of classes that guard their own state with one mutex.
class ThreadSafe
{
public:
    virtual ~ThreadSafe() = default;

    Mutex& mutex() const { return threadSafeMutex; }

protected:
    mutable Mutex threadSafeMutex;
};

// Scoped lock: locks on construction, unlocks on destruction.
class ThreadLock
{
public:
    explicit ThreadLock(Mutex& mutex) : held(&mutex) { held->lock(); }
    explicit ThreadLock(const ThreadSafe& owner) : ThreadLock(owner.mutex()) {}
    ThreadLock(const ThreadLock&) = delete;
    ThreadLock& operator=(const ThreadLock&) = delete;
    virtual ~ThreadLock() { held->unlock(); }

private:
    Mutex* held;
};

// Scoped attempt: tries once on construction; unlocks on destruction only when the try succeeded.
class ThreadTryLock
{
public:
    explicit ThreadTryLock(Mutex& mutex) : held(&mutex), acquired(mutex.tryLock()) {}
    ThreadTryLock(const ThreadTryLock&) = delete;
    ThreadTryLock& operator=(const ThreadTryLock&) = delete;
    virtual ~ThreadTryLock()
    {
        if (acquired)
            held->unlock();
    }

    bool locked() const { return acquired; }

private:
    Mutex* held;
    bool acquired;
};

} // namespace Halvo::Common
