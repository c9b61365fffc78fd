#pragma once

#include <condition_variable>
#include <memory>

#include "common/thread/Mutex.h"

namespace Halvo::Common {

// Condition variable over the re-entrant Mutex. Held by pointer so that owners stay movable.
// A signal or broadcast with no waiter is not remembered.
class ConditionVariable
{
public:
    ConditionVariable();
    ConditionVariable(ConditionVariable&&) noexcept;
    ConditionVariable& operator=(ConditionVariable&&) noexcept;
    ~ConditionVariable();

    // The caller holds mutex; it is released once while waiting and held again on return.
    // timeoutMs 0 or less waits until woken; a time-out returns like a wake-up.
    void wait(Mutex& mutex, int timeoutMs);
    // Wakes one waiter.
    void signal();
    // Wakes every waiter.
    void broadcast();

private:
    std::unique_ptr<std::condition_variable_any> impl;
};

} // namespace Halvo::Common
