/*
 * Maps a stability word to its number by its position in a table, after lower-casing the text.
 */
#include "descriptions/Stability.h"

#include "common/Exception.h"
#include "descriptions/detail/AsciiCase.h"

namespace Halvo::Core {

int parseStability(const std::string& text)
{
    // Must keep the order of the enum, since the index is the result: "Beta" is lower-cased and
    // found at 2.
    static const char* const words[] = {"development", "experimental", "beta",
                                        "stable",      "deprecated",   "obsolete"};
    const std::string lower = lowerAscii(text);
    for (int stability = kStabilityDevelopment; stability <= kStabilityObsolete; ++stability) {
        if (lower == words[stability])
            return stability;
    }
    throw Exception("Unknown stability state : %s", "", "", 0, text.c_str());
}

} // namespace Halvo::Core
