#pragma once

#include <cstdint>

#include "HalvoCore/interface/Export.h"

namespace Halvo::CoreI {

// A log level as the interface passes it: one 32-bit number, built from and compared as that number.
// The values are the logger's own level numbers, so SCRIPT is 5.
class HVO_EXPORT Verbose
{
public:
    enum Value : std::int32_t
    {
        ERR = 0,
        WARNING = 1,
        INFO = 2,
        SCRIPT = 5,
    };

    Verbose(std::int32_t value) : value(value) {}
    operator std::int32_t() const { return value; }

private:
    std::int32_t value;
};

} // namespace Halvo::CoreI
