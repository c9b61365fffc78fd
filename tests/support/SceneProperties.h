#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/SessionSingleton.h"
#include "core/entity/Entity.h"
#include "core/property/PropertyDeclaration.h"

namespace Halvo::Testing {

// The properties of the scene entities. Name, Count and Visible are plain declared properties; Id,
// Created and Target need tools of their own: Id shows the entity's registry id, Created can be
// unset, Target refers to another entity by id.

// The internal type codes that the scene's properties use.
constexpr int kStringCode = 0;
constexpr int kIntegerCode = 2;
constexpr int kUnsignedIntegerCode = 4;
constexpr int kBooleanCode = 9;
constexpr int kDateCode = 17;
constexpr int kEntityCode = 37;

HVO_DECLARE_PROPERTY(Name, String, kStringCode, "\"\"", "Name of the node", true);
HVO_DECLARE_PROPERTY(Count, Integer, kIntegerCode, "0", "Number of items", true);
HVO_DECLARE_PROPERTY(Visible, Boolean, kBooleanCode, "True", "Whether the node shows", true);

class Id_Tool_;
class Created_Tool_;
class Target_Tool_;

// Reads an entity id: decimal digits only, within 32 bits unsigned.
bool parseEntityId(const std::string& text, std::uint32_t& id);

// Id: the registry id of its entity, read-only. The holder keeps no value of its own.
class _IdProperty : public Core::Property
{
public:
    using Tool = Id_Tool_;

    explicit _IdProperty(Core::Entity& entity) : entity(entity) {}
    _IdProperty(const _IdProperty&) = delete;
    _IdProperty& operator=(const _IdProperty&) = delete;

    void* storage() { return this; }
    static _IdProperty* fromStorage(void* value) { return static_cast<_IdProperty*>(value); }

    Core::Entity& entity;
};

// The free-standing form of a property whose value is an entity id: decimal text, a u32 in streams.
class EntityIdVirtualProperty : public Core::VirtualProperty
{
public:
    explicit EntityIdVirtualProperty(std::uint32_t value) : value(value) {}
    std::string toString() const override;
    void write(Core::Serializer& serializer) const override;
    void read(Core::Serializer& serializer) override;

    std::uint32_t value;
};

class Id_Virtual_Property : public EntityIdVirtualProperty
{
public:
    explicit Id_Virtual_Property(std::uint32_t value = 0) : EntityIdVirtualProperty(value) {}
    std::string getName() const override;
    bool fromString(const std::string& text) override;
    std::unique_ptr<Core::VirtualProperty> clone() const override;
    Core::PropertyContainer describe(Core::PropertiesOwner* owner) override;
};

class Id_Tool_ : public Core::_PropertyTool, public Common::SessionSingleton<Id_Tool_>
{
public:
    static Core::DeclaredPropertyInfo info();
    std::string valueToString(void* value, bool isVirtual) override;
    // Stores the id in the entity; the caller keeps the registry in step.
    bool valueFromString(void* value, const std::string& text, bool isVirtual) override;
    std::unique_ptr<Core::VirtualProperty> makeVirtual(void* value, bool isVirtual) override;
    Core::PropertyContainer describe(Core::PropertiesOwner* owner, void* value, bool isVirtual) override;
};

// Created: a date that is unset while invalid; its default text is "2000-01-01".
class _CreatedProperty : public Core::DateProperty
{
public:
    using Tool = Created_Tool_;
    using Core::DateProperty::DateProperty;
    std::unique_ptr<Core::VirtualProperty> makeVirtual() const override;
};

class Created_Virtual_Property : public Core::DateProperty_Virtual_
{
public:
    using Core::DateProperty_Virtual_::DateProperty_Virtual_;
    std::string getName() const override;
    std::unique_ptr<Core::VirtualProperty> clone() const override;
    Core::PropertyContainer describe(Core::PropertiesOwner* owner) override;
};

class Created_Tool_ : public Core::DateProperty_Tool_, public Common::SessionSingleton<Created_Tool_>
{
public:
    static Core::DeclaredPropertyInfo info();
    bool isSet(void* value, bool isVirtual) override;
    void unsetValue(void* value, bool isVirtual) override;
    Core::PropertyContainer describe(Core::PropertiesOwner* owner, void* value, bool isVirtual) override;
};

// Target: a reference to another entity, kept as its id ("0": none). Only the id of an entity
// registered in the calling thread's session, or 0, is taken.
// The session's SceneFaults can make the store of an accepted value fail (after the before-change
// notification of a set).
class _TargetProperty : public Core::Property
{
public:
    using Tool = Target_Tool_;

    explicit _TargetProperty(std::uint32_t id = 0) : id(id) {}

    void* storage() { return this; }
    static _TargetProperty* fromStorage(void* value) { return static_cast<_TargetProperty*>(value); }

    std::uint32_t id;
};

class Target_Virtual_Property : public EntityIdVirtualProperty
{
public:
    explicit Target_Virtual_Property(std::uint32_t value = 0) : EntityIdVirtualProperty(value) {}
    std::string getName() const override;
    bool fromString(const std::string& text) override;
    std::unique_ptr<Core::VirtualProperty> clone() const override;
    Core::PropertyContainer describe(Core::PropertiesOwner* owner) override;
};

class Target_Tool_ : public Core::_PropertyTool, public Common::SessionSingleton<Target_Tool_>
{
public:
    static Core::DeclaredPropertyInfo info();
    // Whether the id may be a target: 0, or an entity registered in the calling thread's session.
    static bool accepts(std::uint32_t id);
    std::string valueToString(void* value, bool isVirtual) override;
    bool valueFromString(void* value, const std::string& text, bool isVirtual) override;
    std::unique_ptr<Core::VirtualProperty> makeVirtual(void* value, bool isVirtual) override;
    Core::PropertyContainer describe(Core::PropertiesOwner* owner, void* value, bool isVirtual) override;
};

} // namespace Halvo::Testing
