/*
 * Builds a function's parameter list together with its named parameter groups, which refer to
 * parameters by position. Reordering or erasing parameters would therefore make the stored
 * positions wrong.
 */
#include "descriptions/FunctionDesc.h"

namespace Halvo::Core {

FunctionDesc::FunctionDesc(std::string name, std::weak_ptr<ModuleDesc> module)
    : name(std::move(name)), module(std::move(module))
{
}

std::uint64_t FunctionDesc::addParameter(std::unique_ptr<ParameterDesc> parameter,
                                         const std::string& groupName)
{
    const std::uint64_t group = getParameterGroup(groupName);
    // Reserved first so that nothing can fail once the parameter is in.
    parameterGroupMembers[group].reserve(parameterGroupMembers[group].size() + 1);
    parameters.push_back(std::move(parameter));
    const std::uint64_t index = parameters.size() - 1;
    parameterGroupMembers[group].push_back(index);
    return index;
}

std::uint64_t FunctionDesc::getParameterGroup(const std::string& groupName)
{
    for (std::size_t group = 0; group < parameterGroupNames.size(); ++group) {
        if (parameterGroupNames[group] == groupName)
            return group;
    }
    // Reserving first means that the emplace_back after the name is stored cannot fail, so names
    // and member lists keep equal lengths. The first group created gets index 0, the next one 1.
    parameterGroupMembers.reserve(parameterGroupMembers.size() + 1);
    parameterGroupNames.push_back(groupName);
    parameterGroupMembers.emplace_back();
    return parameterGroupNames.size() - 1;
}

} // namespace Halvo::Core
