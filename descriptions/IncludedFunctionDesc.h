#pragma once

#include <string>

namespace Halvo::Core {

// A function that a group takes over from another module, named as the group lists it.
struct IncludedFunctionDesc
{
    std::string name;
    // The module that defines the function, and the function's name there.
    std::string module;
    std::string function;
    bool isPrivate = false;
    bool disableLogger = false;
};

} // namespace Halvo::Core
