#pragma once

#include <memory>
#include <string>

#include "core/property/Property.h"
#include "core/property/PropertyContainer.h"

namespace Halvo::Core {

// What a declared property's tool says about it, for its descriptors.
struct DeclaredPropertyInfo
{
    std::string name;
    int type = 38;
    bool editable = true;
    std::string description;
    std::string defaultValue;
};

// Converts, describes and checks the value of one declared property in place. Every operation gets
// the value address of a container and its virtual flag, which says whether that address designates
// a VirtualProperty (VirtualProperty::storage) or the holder member of the owner.
class _PropertyTool
{
public:
    _PropertyTool() = default;
    _PropertyTool(const _PropertyTool&) = delete;
    _PropertyTool& operator=(const _PropertyTool&) = delete;

    virtual std::string valueToString(void* value, bool isVirtual) = 0;
    // On a valid text stores the value, calls afterValueSet and returns true; otherwise returns false
    // with the value unchanged.
    virtual bool valueFromString(void* value, const std::string& text, bool isVirtual) = 0;
    // A new virtual property holding a copy of the value; the caller owns it.
    virtual std::unique_ptr<VirtualProperty> makeVirtual(void* value, bool isVirtual) = 0;
    // Kept in its place for tools built outside the core.
    virtual bool reservedQuery4(void* value, bool isVirtual);
    virtual bool isSet(void* value, bool isVirtual);
    virtual void unsetValue(void* value, bool isVirtual);
    virtual void afterValueSet(void* value, bool isVirtual);
    // The owner whose value is used: owner itself unless a tool delegates.
    virtual PropertiesOwner* getOwner(PropertiesOwner* owner, void* value, bool isVirtual);
    // With isVirtual the virtual property's own describe; otherwise the descriptor of the holder
    // member for owner, or the empty container when there is no owner.
    virtual PropertyContainer describe(PropertiesOwner* owner, void* value, bool isVirtual) = 0;
    virtual ~_PropertyTool();

protected:
    // The describe of a declared property, given what the property's tool knows of it.
    PropertyContainer describeDeclared(PropertiesOwner* owner, void* value, bool isVirtual,
                                       const DeclaredPropertyInfo& info);
};

// The operations of one value family; a property's final tool adds describe.
template <typename Family>
class TypedPropertyTool : public _PropertyTool
{
public:
    std::string valueToString(void* value, bool isVirtual) override
    {
        if (isVirtual)
            return VirtualProperty::fromStorage(value)->toString();
        return Family::toText(TypedProperty<Family>::fromStorage(value)->value);
    }

    bool valueFromString(void* value, const std::string& text, bool isVirtual) override
    {
        if (isVirtual) {
            if (!VirtualProperty::fromStorage(value)->fromString(text))
                return false;
        } else {
            TypedProperty<Family>* holder = TypedProperty<Family>::fromStorage(value);
            typename Family::Value parsed = holder->value;
            if (!Family::fromText(text, parsed) || !holder->accepts(parsed))
                return false;
            holder->value = std::move(parsed);
        }
        afterValueSet(value, isVirtual);
        return true;
    }

    std::unique_ptr<VirtualProperty> makeVirtual(void* value, bool isVirtual) override
    {
        if (isVirtual)
            return VirtualProperty::fromStorage(value)->clone();
        return TypedProperty<Family>::fromStorage(value)->makeVirtual();
    }
};

class BooleanProperty_Tool_ : public TypedPropertyTool<BooleanFamily>
{
};

class IntegerProperty_Tool_ : public TypedPropertyTool<IntegerFamily>
{
};

class StringProperty_Tool_ : public TypedPropertyTool<StringFamily>
{
};

class DateProperty_Tool_ : public TypedPropertyTool<DateFamily>
{
};

} // namespace Halvo::Core
