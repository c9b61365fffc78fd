/*
 * Makes scene entities from their type ids and carries the Units value through property listing,
 * label lookup and session data. Label requests for other enumeration types go on to
 * RecordingModule.
 */
#include "support/SceneModule.h"

#include "core/entity/Serializer.h"
#include "support/SceneEntities.h"

namespace Halvo::Testing {

SceneModule::SceneModule() : RecordingModule("Scene") {}

SceneModule::EnumLabels SceneModule::unitLabels()
{
    return {{0, "Millimeter"}, {1, "Centimeter"}, {2, "Meter"}};
}

void SceneModule::listProperties(std::vector<Core::PropertyContainer>& out, bool)
{
    Core::appendProperties(out, this, units);
}

Core::Entity* SceneModule::createEntity(std::uint32_t typeId)
{
    switch (typeId) {
    case Node::kType:
        return new Node();
    case Group::kType:
        return new Group();
    default:
        return nullptr;
    }
}

void SceneModule::writeData(Core::Serializer& serializer)
{
    // The base part goes first here and in readData; the two must keep the same order, or the
    // stream is misread.
    RecordingModule::writeData(serializer);
    serializer.writeInt32(units.get());
}

void SceneModule::readData(Core::Serializer& serializer)
{
    RecordingModule::readData(serializer);
    std::int32_t value = 0;
    // Read into a local, so units keeps its old value if the read throws.
    serializer.readInt32(value);
    units.set(value);
}

SceneModule::EnumLabels SceneModule::getEnumLabels(int enumType)
{
    if (enumType == kUnitsCode)
        return unitLabels();
    return RecordingModule::getEnumLabels(enumType);
}

} // namespace Halvo::Testing
