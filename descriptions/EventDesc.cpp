/*
 * Appends a parameter to an event, which then owns it.
 */
#include "descriptions/EventDesc.h"

namespace Halvo::Core {

void EventDesc::addParameter(std::unique_ptr<ParameterDesc> parameter)
{
    parameters.push_back(std::move(parameter));
}

} // namespace Halvo::Core
