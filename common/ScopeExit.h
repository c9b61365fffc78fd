#pragma once

#include <utility>

namespace Halvo::Common {

// Runs an action when the scope ends, however it ends: the one-off "restore on the way out" classes
// become a line beside what they restore. The action must not raise: it may run during unwinding.
template <typename Action>
class ScopeExit
{
public:
    explicit ScopeExit(Action action) : action(std::move(action)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { action(); }

private:
    Action action;
};

template <typename Action>
ScopeExit(Action) -> ScopeExit<Action>;

} // namespace Halvo::Common
