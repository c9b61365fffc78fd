/*
 * Creates, copies, deletes and looks up entities of the calling session, which cross the interface
 * as plain numeric ids. Methods that need the object behind an id resolve it anew on each call
 * through requireEntity, which raises for an unknown one. The listing methods take ids or counts
 * from the session's DataBase and copy them into lists without touching an entity.
 */
#include "HalvoCore/interface/detail/CoreLocalInterface.h"

#include <vector>

#include "HalvoCore/interface/detail/CoreLocalShared.h"
#include "common/Exception.h"
#include "core/entity/DataBase.h"
#include "core/entity/Entity.h"
#include "core/entity/EntityFactory.h"
#include "core/session/HalvoCore.h"

namespace Halvo::Core {

using CoreI::List;
using CoreI::String;

namespace {

// The entity methods' own message, distinct from the property methods' "invalid entity identifier".
Entity& requireEntity(unsigned id)
{
    Entity* const entity = findEntity(id);
    if (entity == nullptr)
        throw ExceptionCore("Invalid entity", "", "", 0);
    return *entity;
}

List<unsigned> listOf(const std::vector<std::uint32_t>& ids)
{
    List<unsigned> list(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        list.data[i] = ids[i];
    return list;
}

} // namespace

unsigned CoreLocalInterface::createEntity(unsigned const& type)
{
    // Asked before anything is made, so a refusal leaves no new entity behind.
    ChangeGate::checkMayChange();
    Entity* const entity = createEntityByType(type, true, true);
    if (entity == nullptr)
        throw ExceptionCore("Invalid entity", "", "", 0);
    return entity->getId();
}

unsigned CoreLocalInterface::cloneEntity(unsigned const& entity)
{
    ChangeGate::checkMayChange();
    Entity* const copy = Entity::clone(&requireEntity(entity));
    // An unknown source id raises above, but a clone that yields null is reported as 0, which
    // callers must test for.
    return copy == nullptr ? 0 : copy->getId();
}

void CoreLocalInterface::deleteEntities(List<unsigned> const& entities)
{
    HalvoCore::get()->getDataBase().deleteEntities(collectEntities(entities, false));
}

// Uses findEntity directly because a miss is an answer here, not an error.
bool CoreLocalInterface::entityExists(unsigned const& entity)
{
    return findEntity(entity) != nullptr;
}

List<unsigned> CoreLocalInterface::getAllEntities()
{
    // Ids from the registry alone: another thread may be deleting its entities meanwhile.
    return listOf(HalvoCore::get()->getDataBase().getAllEntityIds(false));
}

List<unsigned> CoreLocalInterface::getEntitiesByType(unsigned const& type, bool const& includeUnsubscribed)
{
    return listOf(HalvoCore::get()->getDataBase().getEntityIdsByType(type, includeUnsubscribed));
}

unsigned CoreLocalInterface::getEntityType(unsigned const& entity)
{
    return requireEntity(entity).getType();
}

String CoreLocalInterface::getEntityTypeString(unsigned const& entity)
{
    return String(requireEntity(entity).getTypeName());
}

List<List<int>> CoreLocalInterface::getTypeStats()
{
    // One {type, count} pair per type, in ascending type order: counts of 10 for type 3 and 2 for
    // type 7 give {{3, 10}, {7, 2}}.
    const std::map<std::uint32_t, std::uint32_t> stats = HalvoCore::get()->getDataBase().getTypeStats();
    List<List<int>> pairs(stats.size());
    std::size_t i = 0;
    for (const auto& [type, count] : stats) {
        List<int> pair(2);
        pair.data[0] = static_cast<int>(type);
        pair.data[1] = static_cast<int>(count);
        pairs.data[i++] = pair;
    }
    return pairs;
}

// The count belongs to the thread; there is no no-registration mode in which locking could fail.
void CoreLocalInterface::lockEntityRegistration()
{
    ::Halvo::Core::lockEntityRegistration();
}

// Must run on the thread that locked, since the count is the thread's own. The full qualification
// matters: the bare name would find this method and recurse.
void CoreLocalInterface::unlockEntityRegistration()
{
    ::Halvo::Core::unlockEntityRegistration();
}

} // namespace Halvo::Core
