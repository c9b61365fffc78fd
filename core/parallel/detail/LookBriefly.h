#pragma once

#include <chrono>
#include <thread>

namespace Halvo::Core::detail {

// How long a pool thread looks for work (or for its group's end) before it sleeps. Work comes in
// bursts: a thread still looking takes the next job without a wake-up.
constexpr std::chrono::microseconds kLookBeforeSleep{50};

// Polls ready() for up to kLookBeforeSleep, yielding between polls so that on a busy machine the
// threads that run jobs get the processor; true when it became ready.
template <typename Ready>
bool lookBriefly(Ready&& ready)
{
    const auto end = std::chrono::steady_clock::now() + kLookBeforeSleep;
    for (unsigned look = 1;; ++look) {
        if (ready())
            return true;
        std::this_thread::yield();
        if (look % 8 == 0 && std::chrono::steady_clock::now() >= end)
            return ready();
    }
}

} // namespace Halvo::Core::detail
