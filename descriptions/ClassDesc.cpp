/*
 * Appends parameter descriptions to a class's two separate attribute lists, which own them from
 * then on.
 */
#include "descriptions/ClassDesc.h"

namespace Halvo::Core {

void ClassDesc::addAttribute(std::unique_ptr<ParameterDesc> parameter)
{
    attributes.push_back(std::move(parameter));
}

void ClassDesc::addEntryAttribute(std::unique_ptr<ParameterDesc> parameter)
{
    entryAttributes.push_back(std::move(parameter));
}

} // namespace Halvo::Core
