/*
 * Defines one id constant, externally linked through the header's extern declaration.
 */
#include "HalvoCore/interface/EntityType.h"

namespace Halvo::CoreI {

const std::uint32_t EntityEntityType = 1;

} // namespace Halvo::CoreI
