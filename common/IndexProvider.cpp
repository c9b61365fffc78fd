/*
 * Throws the id template's two refusals: an ExceptionCore when the 32-bit counter is spent, a
 * plain Exception for a forbidden set.
 */
#include "common/IndexProvider.h"

#include <cstdint>

#include "common/Exception.h"

namespace Halvo::Common::detail {

void throwIdentifiersExhausted()
{
    throw ExceptionCore("no identifier left (at most %u)", "", "", 0, unsigned(UINT32_MAX));
}

void throwSetWhileAvailableUpdate()
{
    throw Exception("IndexProvider::set is forbidden if AvailableUpdate is enabled", "", "", 0);
}

} // namespace Halvo::Common::detail
