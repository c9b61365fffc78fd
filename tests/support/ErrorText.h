#pragma once

#include <string>

#include "common/Exception.h"

namespace Halvo::Testing {

// The message of the internal exception that a call raises, or "<nothing raised>".
template <typename Call>
std::string messageOf(Call&& call)
{
    try {
        call();
    } catch (const Exception& error) {
        return error.getMessage();
    }
    return "<nothing raised>";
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
