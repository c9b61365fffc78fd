#include "common/thread/ThreadNumber.h"

#include <atomic>
#include <limits>

#include "common/Exception.h"

namespace Halvo::Common {

namespace {
std::atomic<std::uint32_t> lastNumber{0};
thread_local std::int32_t ownNumber = -1;
} // namespace

std::int32_t threadNumber()
{
    if (ownNumber != -1)
        return ownNumber;
    const std::uint32_t number = lastNumber.fetch_add(1, std::memory_order_relaxed) + 1;
    // Numbers are never reused: running out of them is a broken invariant, not a wrap-around.
    if (number > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        throw ExceptionShouldNotHappen("Should not happen", "", "", 0);
    ownNumber = static_cast<std::int32_t>(number);
    return ownNumber;
}

} // namespace Halvo::Common
