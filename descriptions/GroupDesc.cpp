/*
 * Lists the visible functions and events of a group by walking its maps, and removes functions by
 * key. The listings are fresh vectors, so a caller may change the group while going through one.
 */
#include "descriptions/GroupDesc.h"

namespace Halvo::Core {

std::vector<std::shared_ptr<FunctionDesc>> GroupDesc::getFunctions() const
{
    std::vector<std::shared_ptr<FunctionDesc>> result;
    for (const auto& [functionName, function] : functions) {
        if (!function->hidden)
            result.push_back(function);
    }
    return result;
}

std::vector<std::string> GroupDesc::getFunctionNames() const
{
    // Returns the map keys rather than each function's own name field, so a listed name can be
    // passed to removeFunction as it is.
    std::vector<std::string> result;
    for (const auto& [functionName, function] : functions) {
        if (!function->hidden)
            result.push_back(functionName);
    }
    return result;
}

std::vector<std::shared_ptr<EventDesc>> GroupDesc::getEvents() const
{
    std::vector<std::shared_ptr<EventDesc>> result;
    for (const auto& [eventName, event] : events) {
        if (!event->hidden)
            result.push_back(event);
    }
    return result;
}

void GroupDesc::removeFunction(const std::string& name)
{
    functions.erase(name);
}

} // namespace Halvo::Core
