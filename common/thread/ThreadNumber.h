#pragma once

#include <cstdint>

namespace Halvo::Common {

// The calling thread's small number: given on its first call, counted up from 1, never given to
// another thread, even after this one has ended.
std::int32_t threadNumber();

} // namespace Halvo::Common
