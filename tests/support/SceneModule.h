#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/property/PropertyDeclaration.h"
#include "support/RecordingModule.h"

namespace Halvo::Testing {

// The example module "Scene": it makes the entity types Node (12000) and Group (12001), and holds
// the module property Units, an enumeration whose labels it lists. Its own session data is the
// Units value. It journals its hooks as every RecordingModule.
class SceneModule : public RecordingModule
{
public:
    // The enumeration type code of Units.
    static constexpr int kUnitsCode = 52;

    HVO_DECLARE_PROPERTY(Units, Integer, kUnitsCode, "0", "Length unit of the scene", true);

    SceneModule();

    // (value, label) of every unit, in value order.
    static EnumLabels unitLabels();

    void listProperties(std::vector<Core::PropertyContainer>& out, bool all) override;
    // A new Node or Group, not registered; null for any other type id.
    Core::Entity* createEntity(std::uint32_t typeId) override;
    // Units as a 32-bit integer, after the journal line.
    void writeData(Core::Serializer& serializer) override;
    void readData(Core::Serializer& serializer) override;
    EnumLabels getEnumLabels(int enumType) override;

    _UnitsProperty units{0};
};

} // namespace Halvo::Testing
