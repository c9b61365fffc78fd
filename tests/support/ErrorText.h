#pragma once

#include <string>

#include "common/Exception.h"

namespace Halvo::Testing {

// What the message helpers give for a call that raises nothing.
inline const std::string kNothingRaised = "<nothing raised>";

// The message of the internal exception that a call raises, or kNothingRaised.
template <typename Call>
std::string messageOf(Call&& call)
{
    try {
        call();
    } catch (const Exception& error) {
        return error.getMessage();
    }
    return kNothingRaised;
}

// The class name and message ("ExceptionCore: text") of the internal exception that a call raises,
// or "no exception".
template <typename Call>
std::string classAndMessageOf(Call&& call)
{
    try {
        call();
    } catch (const Exception& error) {
        return error.getClassName() + ": " + error.getMessage();
    }
    return "no exception";
}

} // namespace Halvo::Testing
