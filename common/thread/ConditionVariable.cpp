/*
 * Passes waits and wake-ups to a condition_variable_any, which accepts the project's own Mutex
 * because that has lock and unlock.
 */
#include "common/thread/ConditionVariable.h"

#include <chrono>

namespace Halvo::Common {

ConditionVariable::ConditionVariable() : impl(std::make_unique<std::condition_variable_any>()) {}
ConditionVariable::ConditionVariable(ConditionVariable&&) noexcept = default;
ConditionVariable& ConditionVariable::operator=(ConditionVariable&&) noexcept = default;
ConditionVariable::~ConditionVariable() = default;

void ConditionVariable::wait(Mutex& mutex, int timeoutMs)
{
    // Either wait may also end without a signal, so callers test their condition again in a loop.
    if (timeoutMs <= 0)
        impl->wait(mutex);
    else
        impl->wait_for(mutex, std::chrono::milliseconds(timeoutMs));
}

void ConditionVariable::signal()
{
    impl->notify_one();
}

void ConditionVariable::broadcast()
{
    impl->notify_all();
}

} // namespace Halvo::Common
