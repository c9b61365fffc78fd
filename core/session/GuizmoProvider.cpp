#include "core/session/GuizmoProvider.h"

#include <memory>
#include <set>
#include <vector>

#include "common/Exception.h"
#include "descriptions/AliasTypeDesc.h"
#include "descriptions/ModuleDesc.h"

namespace Halvo::Core {

void* IGuizmoProvider::getGuizmo(const TypeDesc* type)
{
    // Holds every resolved type of the walk: a module may replace one meanwhile, and a freed type's
    // address could come back as another one and look like a loop.
    std::vector<std::shared_ptr<const TypeDesc>> held;
    // An alias loop would otherwise be followed for ever.
    std::set<const TypeDesc*> passed;
    while (type && passed.insert(type).second) {
        if (void* guizmo = getGuizmoOfType(type))
            return guizmo;
        if (type->kind() != TypeDesc::kAlias)
            return nullptr;
        const std::shared_ptr<ModuleDesc> owner = type->module.lock();
        if (!owner)
            return nullptr;
        try {
            held.push_back(owner->getType(static_cast<const AliasTypeDesc*>(type)->alias, false));
        } catch (const Exception&) {
            // A qualified name that its module does not hold is unresolved as well.
            return nullptr;
        }
        type = held.back().get();
    }
    return nullptr;
}

void* NullGuizmoProvider::getGuizmo(const TypeDesc*)
{
    return nullptr;
}

std::int32_t NullGuizmoProvider::getGuizmoCount()
{
    return 0;
}

void NullGuizmoProvider::releaseGuizmos() {}

void* NullGuizmoProvider::getGuizmoOfType(const TypeDesc*)
{
    return nullptr;
}

} // namespace Halvo::Core
