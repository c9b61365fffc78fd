#pragma once

#include <string>

namespace Halvo::Core {

// An event that a group takes over from another module, named as the group lists it.
struct IncludedEventDesc
{
    std::string name;
    // The module that defines the event, and the event's name there.
    std::string module;
    std::string eventName;
};

} // namespace Halvo::Core
