#pragma once

#include <string>

namespace Halvo::Core {

// The state of a module, function, event, class or parameter. Stored as a plain int in the
// descriptions, because the exported records and the wire carry it as one.
enum Stability : int
{
    kStabilityDevelopment = 0,
    kStabilityExperimental = 1,
    kStabilityBeta = 2,
    kStabilityStable = 3,
    kStabilityDeprecated = 4,
    kStabilityObsolete = 5,
};

// The stability named by a word of description files, in any letter case. Throws Exception
// "Unknown stability state : %s" (the text as passed) for any other text.
int parseStability(const std::string& text);

} // namespace Halvo::Core
