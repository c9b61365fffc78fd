#pragma once

#include <chrono>
#include <cstdint>

namespace Halvo::Common {

// A time point of the monotonic clock, taken at construction and by restart.
class Timer
{
public:
    Timer() : point(std::chrono::steady_clock::now()) {}

    void restart() { point = std::chrono::steady_clock::now(); }

    // The time point in whole milliseconds of the monotonic clock.
    std::int64_t milliseconds() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(point.time_since_epoch()).count();
    }

    // Whole milliseconds from this time point to other (negative when other is earlier).
    std::int32_t millisecondsTo(const Timer& other) const
    {
        return static_cast<std::int32_t>(other.milliseconds() - milliseconds());
    }

private:
    std::chrono::steady_clock::time_point point;
};

} // namespace Halvo::Common
