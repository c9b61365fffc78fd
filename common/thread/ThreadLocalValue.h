#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "common/thread/Mutex.h"
#include "common/thread/ThreadNumber.h"

namespace Halvo::Common {

// Per-thread values of one object, keyed by threadNumber. Entries are never removed and map nodes
// never move, so a reference from get stays valid for the life of the object; only its own thread
// may use it.
template <typename T>
class ThreadLocalValue : public ThreadSafe
{
public:
    explicit ThreadLocalValue(T defaultValue = T()) : defaultValue(std::move(defaultValue)) {}

    // The calling thread's value, made from the default on its first access.
    T& get()
    {
        const auto key = static_cast<std::uint32_t>(threadNumber());
        ThreadLock lock(threadSafeMutex);
        return values.try_emplace(key, defaultValue).first->second;
    }

    void set(T value)
    {
        const auto key = static_cast<std::uint32_t>(threadNumber());
        ThreadLock lock(threadSafeMutex);
        values.insert_or_assign(key, std::move(value));
    }

    // A copy of the calling thread's value, or of the default when it has none; adds no entry.
    T value() const
    {
        const auto key = static_cast<std::uint32_t>(threadNumber());
        ThreadLock lock(threadSafeMutex);
        const auto found = values.find(key);
        return found == values.end() ? defaultValue : found->second;
    }

private:
    template <typename>
    friend struct ThreadLocalValueProbe; // lets tests count the entries

    const T defaultValue;
    std::map<std::uint32_t, T> values;
};

} // namespace Halvo::Common
