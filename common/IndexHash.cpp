#include "common/IndexHash.h"

#include "common/Exception.h"

namespace Halvo::Common::detail {

void throwInvalidIdentifier(std::uint32_t id)
{
    // Unsigned, so that ids past 2^31 read as the ids the caller passed.
    throw ExceptionCore("invalid identifier %u", "", "", 0, id);
}

} // namespace Halvo::Common::detail
