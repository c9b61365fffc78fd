#pragma once

#include <cstdint>
#include <vector>

namespace Halvo::Core {

class Entity;
class Module;
class Serializer;

// The name of the module that makes the entities of a type id ("Polygonal", "CAD", "Scene", "Algo",
// "CADPolyLink", "Track", "Material", "View"), or null when no module owns the id.
const char* moduleNameOfEntityType(std::uint32_t typeId);

// The type id that a stream of that format version means by a stored type id: streams of version
// 1050899 or older name three material types by their former ids.
std::uint32_t currentEntityType(std::uint32_t storedTypeId, bool hasFormatVersion, std::int32_t formatVersion);

// A new entity of the type, made by the loaded module that owns the type id; null when no module
// owns it, the module is not loaded or it makes nothing. With registerIt the entity is registered in
// the calling thread's session (hidden unless isPublic, or while the thread's registration is
// locked) and its id stored between the "Id" change notifications. isPublic without registerIt
// raises ExceptionShouldNotHappen "Should not happen" (the entity made is discarded).
Entity* createEntityByType(std::uint32_t typeId, bool isPublic, bool registerIt);

// The module of each entity type, looked up once for a run of reads (one read job of a load): the
// core's own look-up copies its module list under a lock, too dear for every record.
class EntityTypeModules
{
public:
    // The loaded module that owns the type id, or null, as createEntityByType finds it.
    Module* find(std::uint32_t typeId);

private:
    struct Known
    {
        const char* name;
        Module* module;
    };
    // One per module name met, null ones included.
    std::vector<Known> known;
};

// Reads one entity record (a u32 type id, then the entity's own data) and, when the serializer has a
// remapper, registers the entity through it. The entity's own read runs with undo recording
// suspended on the calling thread. Returns null, after logging the message, when an Exception
// arises: an unknown type, a failed read, a stored id that is 0 or already in use. The entity is then
// discarded unregistered, and the waiting and deferred callbacks its read added are deleted uncalled.
// Other exceptions (memory) leave after the same clean-up.
// With modules, the entity's module is taken from there.
Entity* readEntity(Serializer& serializer, EntityTypeModules* modules = nullptr);

} // namespace Halvo::Core
