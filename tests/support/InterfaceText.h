#pragma once

// What a host reads from the interface, as texts the tests compare.

#include <string>

#include "HalvoCore/interface/Exception.h"
#include "HalvoCore/interface/String.h"
#include "support/ErrorText.h"

namespace Halvo::Testing {

// The text of an interface string up to its first NUL; "" for a string without a buffer.
inline std::string text(const CoreI::String& value)
{
    return value.c_str() == nullptr ? std::string() : std::string(value.c_str());
}

// The message of the interface exception that a call raises, or kNothingRaised.
template <typename Call>
std::string interfaceMessageOf(Call&& call)
{
    try {
        call();
    } catch (const CoreI::Exception& error) {
        return text(error.message);
    }
    return kNothingRaised;
}

// The same, with "interrupted: " before the message of an InterruptException: a stop told apart from
// any other error.
template <typename Call>
std::string stopOrMessageOf(Call&& call)
{
    try {
        call();
    } catch (const CoreI::InterruptException& stop) {
        return "interrupted: " + text(stop.message);
    } catch (const CoreI::Exception& error) {
        return text(error.message);
    }
    return kNothingRaised;
}

} // namespace Halvo::Testing
