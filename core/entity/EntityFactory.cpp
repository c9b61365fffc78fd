/*
 * Creates entities from numeric type ids, either new or read from a stream. The range table turns
 * a type id into a module name, and the loaded module of that name builds the object.
 * createEntityByType then registers it when asked and sets its id, while readEntity first
 * translates old type ids, lets the entity read its data and hands it to the serializer's remapper
 * if there is one. Both return null when no module can build the type.
 */
#include "core/entity/EntityFactory.h"

#include <memory>

#include "common/Exception.h"
#include "core/entity/DataBase.h"
#include "core/entity/Entity.h"
#include "core/entity/EntityPtrRemapper.h"
#include "core/entity/Serializer.h"
#include "core/session/HalvoCore.h"
#include "core/session/Module.h"
#include "core/undo/UndoRedoManager.h"

namespace Halvo::Core {

namespace {

struct TypeRange
{
    std::uint32_t first;
    std::uint32_t last;
    const char* module;
};

// Tested in this order, bounds included.
constexpr TypeRange kTypeRanges[] = {
    {4000, 4059, "Polygonal"}, {3000, 3061, "CAD"},      {12000, 12052, "Scene"}, {8000, 8107, "Algo"},
    {6000, 6001, "CADPolyLink"}, {2000, 2003, "Track"}, {11000, 11004, "Material"}, {14000, 14005, "View"},
};

struct LegacyType
{
    std::uint32_t stored;
    std::uint32_t current;
};

constexpr LegacyType kLegacyTypes[] = {{5020, 11002}, {5027, 11001}, {5028, 11003}};

// The newest format version whose streams name material types by their former ids.
constexpr std::int32_t kLastLegacyTypeVersion = 1050899;

// Frees an entity that never was registered; a failure is logged, never raised: the caller is
// already on a failure road of its own.
void discardUnregistered(Entity* entity) noexcept
{
    try {
        entity->destroy(DestroyFlags{false, false, true});
    } catch (const Exception& error) {
        logExceptionMessage(error);
    } catch (...) {
    }
}

// The loaded module named so, or null.
Module* findLoadedModule(const char* moduleName)
{
    return moduleName ? HalvoCore::get()->findModule(moduleName) : nullptr;
}

} // namespace

Module* EntityTypeModules::find(std::uint32_t typeId)
{
    const char* const moduleName = moduleNameOfEntityType(typeId);
    if (!moduleName)
        return nullptr;
    // The names are the table's own: a pointer compares for the text.
    for (const Known& entry : known) {
        if (entry.name == moduleName)
            return entry.module;
    }
    Module* const module = findLoadedModule(moduleName);
    // A null result is remembered too: a module loaded after the first lookup of its name is not
    // picked up by this object.
    known.push_back(Known{moduleName, module});
    return module;
}

const char* moduleNameOfEntityType(std::uint32_t typeId)
{
    for (const TypeRange& range : kTypeRanges) {
        if (typeId >= range.first && typeId <= range.last)
            return range.module;
    }
    return nullptr;
}

// With format version 1050899 a stored 5020 becomes 11002, which lies in the Material range; with
// 1050900, or no version known, 5020 comes back unchanged and matches no range.
std::uint32_t currentEntityType(std::uint32_t storedTypeId, bool hasFormatVersion, std::int32_t formatVersion)
{
    if (!hasFormatVersion || formatVersion > kLastLegacyTypeVersion)
        return storedTypeId;
    for (const LegacyType& legacy : kLegacyTypes) {
        if (legacy.stored == storedTypeId)
            return legacy.current;
    }
    return storedTypeId;
}

Entity* createEntityByType(std::uint32_t typeId, bool isPublic, bool registerIt)
{
    const char* const moduleName = moduleNameOfEntityType(typeId);
    if (!moduleName)
        return nullptr;
    HalvoCore* const core = HalvoCore::get();
    Module* const module = core->findModule(moduleName);
    if (!module)
        return nullptr;
    Entity* const entity = module->createEntity(typeId);
    if (!entity)
        return nullptr;
    if (!registerIt) {
        // Public means visible through a registry entry, so public without registration is
        // refused, and the new entity is freed before the throw.
        if (isPublic) {
            discardUnregistered(entity);
            throw ExceptionShouldNotHappen("Should not happen", "", "", 0);
        }
        return entity;
    }
    std::uint32_t id = 0;
    try {
        id = core->getDataBase().registerEntity(entity, !isPublic);
    } catch (...) {
        discardUnregistered(entity);
        throw;
    }
    // The registry can already find the entity under its id here, but getId still gives 0 until
    // setId runs.
    entity->notifyPropertyChanging("Id");
    entity->beginChange();
    entity->setId(id);
    entity->endChange();
    entity->notifyPropertyChanged("Id");
    return entity;
}

Entity* readEntity(Serializer& serializer, EntityTypeModules* modules)
{
    Entity* entity = nullptr;
    bool registered = false;
    const Serializer::HeldBackMark mark = serializer.beginEntityRead();
    try {
        std::uint32_t typeId = 0;
        serializer.readUInt32(typeId);
        typeId = currentEntityType(typeId, serializer.hasFormatVersion(), serializer.formatVersion());
        // A caller reading many entities can pass modules to keep the lookups between calls;
        // otherwise they last for this read alone.
        EntityTypeModules ownModules;
        Module* const module = (modules ? *modules : ownModules).find(typeId);
        entity = module ? module->createEntity(typeId) : nullptr;
        if (!entity) {
            serializer.discardEntityRead(mark);
            return nullptr;
        }
        {
            // The inner block ends the suspension before the remapper is called, so it covers the
            // entity's own read only.
            UndoRecordingSuspension suspension;
            entity->read(serializer);
        }
        if (EntityPtrRemapper* remapper = serializer.getRemapper()) {
            remapper->registerEntity(entity);
            // Set only once registerEntity has returned: from then on the failure paths keep the
            // entity instead of freeing it.
            registered = true;
        }
        serializer.commitEntityRead(mark);
        return entity;
    } catch (const Exception& error) {
        logExceptionMessage(error);
        if (registered)
            return entity; // only the hand-over of its callbacks failed: the entity stays
        serializer.discardEntityRead(mark);
        if (entity)
            discardUnregistered(entity);
        return nullptr;
    } catch (...) {
        // An Exception is logged and not passed on, but anything else reaches the caller after the
        // same cleanup; a registered entity stays alive.
        if (!registered) {
            serializer.discardEntityRead(mark);
            if (entity)
                discardUnregistered(entity);
        }
        throw;
    }
}

} // namespace Halvo::Core
