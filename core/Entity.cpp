/*
 * Defines the entity's destructor and a conversion that returns the entity itself.
 */
#include "core/Entity.h"

namespace Halvo::Core {

Entity::~Entity() = default;

Entity* Entity::asEntity()
{
    return this;
}

} // namespace Halvo::Core
