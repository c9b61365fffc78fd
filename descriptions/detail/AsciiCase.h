#pragma once

#include <string>

namespace Halvo::Core {

// Lower-cases ASCII letters only, as tolower does in the C locale whatever locale the host set:
// the texts are UTF-8 and bytes of multi-byte sequences must stay as they are.
inline std::string lowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

inline std::string upperFirstAscii(std::string text)
{
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

} // namespace Halvo::Core
