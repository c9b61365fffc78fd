#pragma once

#include <cstdint>

namespace Halvo::CoreI {

// The life-cycle state of a described module or function.
enum class Stability : std::int32_t
{
    DEVELOPMENT = 0,
    EXPERIMENTAL = 1,
    BETA = 2,
    STABLE = 3,
    DEPRECATED = 4,
    OBSOLETE = 5,
};

} // namespace Halvo::CoreI
