#pragma once

#include <cstdint>

#include "HalvoCore/interface/Export.h"

namespace Halvo::CoreI {

// The type id of the base entity type.
HVO_EXPORT extern const std::uint32_t EntityEntityType;

} // namespace Halvo::CoreI
