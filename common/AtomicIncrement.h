#pragma once

#include <atomic>
#include <cstdint>

namespace Halvo::Common {

// Increments a counter shared between threads and returns the new value.
inline std::int32_t atomicIncrement(std::atomic<std::int32_t>& counter)
{
    return counter.fetch_add(1, std::memory_order_acq_rel) + 1;
}

} // namespace Halvo::Common
