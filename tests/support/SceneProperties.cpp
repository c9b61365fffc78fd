/*
 * Converts entity ids between text, stream values and free-standing copies, and gives a date
 * property an unset state. The tools get an untyped pointer plus isVirtual, which tells whether it
 * points to a free-standing form or to the holder inside an entity; the flag must match the
 * pointer, because the holders' fromStorage is a plain cast. Both id properties parse text with
 * parseEntityId, and Target then looks the id up in the session as well. Setting either from text
 * calls afterValueSet only once the new value is in place; a refusal returns false with the old
 * value kept.
 */
#include "support/SceneProperties.h"

#include <limits>

#include "common/Exception.h"
#include "common/Text.h"
#include "core/entity/DataBase.h"
#include "core/entity/Serializer.h"
#include "support/SceneEntities.h"

namespace Halvo::Testing {

using Core::DeclaredPropertyInfo;
using Core::PropertiesOwner;
using Core::PropertyContainer;
using Core::Serializer;
using Core::VirtualProperty;

bool parseEntityId(const std::string& text, std::uint32_t& id)
{
    // Ten digits hold the largest id, 4294967295, and cannot overflow the 64-bit sum. Leading
    // zeros count towards the length: "0000000012" gives 12, but one more zero in front makes it
    // fail.
    if (text.empty() || text.size() > 10)
        return false;
    std::uint64_t parsed = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        parsed = parsed * 10 + std::uint64_t(c - '0');
    }
    // Ten digits can still be too large: "4294967296" passes the loop and is refused here, so the
    // cast below loses nothing. On every failure id is left untouched.
    if (parsed > std::numeric_limits<std::uint32_t>::max())
        return false;
    id = std::uint32_t(parsed);
    return true;
}

namespace {

// Reads an id into the value only once all four bytes arrived.
void readId(Serializer& serializer, std::uint32_t& value)
{
    std::uint32_t read = 0;
    serializer.readUInt32(read);
    value = read;
}

} // namespace

std::string EntityIdVirtualProperty::toString() const
{
    return Common::uintToString(value);
}

void EntityIdVirtualProperty::write(Serializer& serializer) const
{
    serializer.writeUInt32(value);
}

// Takes the id as stored. The lookup that Target applies to text is not made here, so a Target
// form read from a stream may hold an id that is not registered.
void EntityIdVirtualProperty::read(Serializer& serializer)
{
    readId(serializer, value);
}

// Id

std::string Id_Virtual_Property::getName() const
{
    return "Id";
}

bool Id_Virtual_Property::fromString(const std::string& text)
{
    // Only the form of the text is checked; unlike Target, an id that no entity has is taken.
    return parseEntityId(text, value);
}

std::unique_ptr<VirtualProperty> Id_Virtual_Property::clone() const
{
    return std::make_unique<Id_Virtual_Property>(value);
}

PropertyContainer Id_Virtual_Property::describe(PropertiesOwner* owner)
{
    return Core::describeVirtualForm(owner, this, Id_Tool_::get(), Id_Tool_::info());
}

DeclaredPropertyInfo Id_Tool_::info()
{
    return {"Id", kUnsignedIntegerCode, false, "Identifier of the entity", "0"};
}

std::string Id_Tool_::valueToString(void* value, bool isVirtual)
{
    if (isVirtual)
        return VirtualProperty::fromStorage(value)->toString();
    return Common::uintToString(_IdProperty::fromStorage(value)->entity.getId());
}

bool Id_Tool_::valueFromString(void* value, const std::string& text, bool isVirtual)
{
    if (isVirtual) {
        if (!VirtualProperty::fromStorage(value)->fromString(text))
            return false;
    } else {
        std::uint32_t id = 0;
        if (!parseEntityId(text, id))
            return false;
        // Reached only with a fully parsed id, so bad text never changes the entity.
        _IdProperty::fromStorage(value)->entity.setId(id);
    }
    afterValueSet(value, isVirtual);
    return true;
}

std::unique_ptr<VirtualProperty> Id_Tool_::makeVirtual(void* value, bool isVirtual)
{
    if (isVirtual)
        return VirtualProperty::fromStorage(value)->clone();
    // The new form holds the number as it is now; a later setId on the entity does not change it.
    return std::make_unique<Id_Virtual_Property>(_IdProperty::fromStorage(value)->entity.getId());
}

PropertyContainer Id_Tool_::describe(PropertiesOwner* owner, void* value, bool isVirtual)
{
    return describeDeclared(owner, value, isVirtual, info());
}

// Created

std::unique_ptr<VirtualProperty> _CreatedProperty::makeVirtual() const
{
    return std::make_unique<Created_Virtual_Property>(value);
}

std::string Created_Virtual_Property::getName() const
{
    return "Created";
}

std::unique_ptr<VirtualProperty> Created_Virtual_Property::clone() const
{
    return std::make_unique<Created_Virtual_Property>(value);
}

PropertyContainer Created_Virtual_Property::describe(PropertiesOwner* owner)
{
    return Core::describeVirtualForm(owner, this, Created_Tool_::get(), Created_Tool_::info());
}

DeclaredPropertyInfo Created_Tool_::info()
{
    return {"Created", kDateCode, true, "Creation date", "2000-01-01"};
}

bool Created_Tool_::isSet(void* value, bool isVirtual)
{
    // An invalid date means unset only in the holder; the free-standing form always counts as set.
    return isVirtual || Core::DateProperty::fromStorage(value)->value.isValid();
}

void Created_Tool_::unsetValue(void* value, bool isVirtual)
{
    // Relies on a default Date being invalid, which is what isSet tests. The free-standing form is
    // left alone, in keeping with isSet.
    if (!isVirtual)
        Core::DateProperty::fromStorage(value)->value = Core::Date();
}

PropertyContainer Created_Tool_::describe(PropertiesOwner* owner, void* value, bool isVirtual)
{
    return describeDeclared(owner, value, isVirtual, info());
}

// Target

std::string Target_Virtual_Property::getName() const
{
    return "Target";
}

bool Target_Virtual_Property::fromString(const std::string& text)
{
    std::uint32_t id = 0;
    // Parsed into a local because a well-formed id can still be refused: "12" with no entity 12
    // registered returns false, and value keeps its earlier id.
    if (!parseEntityId(text, id) || !Target_Tool_::accepts(id))
        return false;
    value = id;
    return true;
}

std::unique_ptr<VirtualProperty> Target_Virtual_Property::clone() const
{
    return std::make_unique<Target_Virtual_Property>(value);
}

PropertyContainer Target_Virtual_Property::describe(PropertiesOwner* owner)
{
    return Core::describeVirtualForm(owner, this, Target_Tool_::get(), Target_Tool_::info());
}

DeclaredPropertyInfo Target_Tool_::info()
{
    return {"Target", kEntityCode, true, "Entity the node points to", "0"};
}

bool Target_Tool_::accepts(std::uint32_t id)
{
    // Zero is let through before the lookup because it stands for no target and needs no entity.
    return id == 0 || Core::findEntityById(id) != nullptr;
}

std::string Target_Tool_::valueToString(void* value, bool isVirtual)
{
    if (isVirtual)
        return VirtualProperty::fromStorage(value)->toString();
    return Common::uintToString(_TargetProperty::fromStorage(value)->id);
}

bool Target_Tool_::valueFromString(void* value, const std::string& text, bool isVirtual)
{
    if (isVirtual) {
        if (!VirtualProperty::fromStorage(value)->fromString(text))
            return false;
    } else {
        std::uint32_t id = 0;
        if (!parseEntityId(text, id) || !accepts(id))
            return false;
        // The faults act only on the holder and only on an id that passed both checks. Each one
        // leaves before the assignment below, so the old target stays and afterValueSet is not
        // called. To the caller, kRefuse looks the same as bad text, while kRaise with id 12
        // throws "store of target 12 refused".
        switch (SceneFaults::get()->targetStore.load()) {
        case SceneFaults::TargetStore::kStore:
            break;
        case SceneFaults::TargetStore::kRefuse:
            return false;
        case SceneFaults::TargetStore::kRaise:
            throw ExceptionCore("store of target %u refused", "", "", 0, id);
        }
        _TargetProperty::fromStorage(value)->id = id;
    }
    afterValueSet(value, isVirtual);
    return true;
}

std::unique_ptr<VirtualProperty> Target_Tool_::makeVirtual(void* value, bool isVirtual)
{
    if (isVirtual)
        return VirtualProperty::fromStorage(value)->clone();
    return std::make_unique<Target_Virtual_Property>(_TargetProperty::fromStorage(value)->id);
}

PropertyContainer Target_Tool_::describe(PropertiesOwner* owner, void* value, bool isVirtual)
{
    return describeDeclared(owner, value, isVirtual, info());
}

} // namespace Halvo::Testing
