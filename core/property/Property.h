#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/property/Date.h"

namespace Halvo::Core {

class PropertiesOwner;
class PropertyContainer;
class Serializer;

// Root of property values.
class Property
{
public:
    Property() = default;
    Property(const Property&) = default;
    Property& operator=(const Property&) = default;
    virtual ~Property();
};

// A property that lives apart from any owner: it carries its own name and value. User properties
// and the free-standing copies of declared properties are virtual properties.
class VirtualProperty : public Property
{
public:
    virtual std::string getName() const = 0;
    // Parses the text into the value; false, with the value unchanged, when the text is no valid form.
    virtual bool fromString(const std::string& text) = 0;
    virtual std::string toString() const = 0;
    // A new object of the same class with the same name and value.
    virtual std::unique_ptr<VirtualProperty> clone() const = 0;
    // The descriptor of this property as owned by owner; its value address designates this object.
    virtual PropertyContainer describe(PropertiesOwner* owner) = 0;
    virtual void write(Serializer& serializer) const = 0;
    virtual void read(Serializer& serializer) = 0;
    // Kept in their places for property classes built outside the core.
    virtual bool reservedQuery9() const;
    virtual bool reservedQuery10() const;
    virtual void reservedHook11();

    // The address a container keeps for this property, and the way back from it.
    void* storage() { return static_cast<VirtualProperty*>(this); }
    static VirtualProperty* fromStorage(void* value) { return static_cast<VirtualProperty*>(value); }
};

// The value families: one text form and one stored form per value type.
struct BooleanFamily
{
    using Value = bool;
    // "True" or "False".
    static std::string toText(bool value);
    // "0", "1", or "TRUE"/"FALSE" in any letter case.
    static bool fromText(const std::string& text, bool& value);
    static void write(Serializer& serializer, bool value);
    static void read(Serializer& serializer, bool& value);
};

struct IntegerFamily
{
    using Value = std::int32_t;
    static std::string toText(std::int32_t value);
    // Leading blanks and zeros skipped, C base prefixes, whole text, 32-bit range.
    static bool fromText(const std::string& text, std::int32_t& value);
    static void write(Serializer& serializer, std::int32_t value);
    static void read(Serializer& serializer, std::int32_t& value);
};

struct StringFamily
{
    using Value = std::string;
    // The value quoted: backslashes and double quotes escaped, the whole in double quotes.
    static std::string toText(const std::string& value);
    // Only a quoted text is accepted; its escapes are undone.
    static bool fromText(const std::string& text, std::string& value);
    static void write(Serializer& serializer, const std::string& value);
    static void read(Serializer& serializer, std::string& value);
};

struct DateFamily
{
    using Value = Date;
    static std::string toText(const Date& value);
    static bool fromText(const std::string& text, Date& value);
    static void write(Serializer& serializer, const Date& value);
    static void read(Serializer& serializer, Date& value);
};

// A free-standing value of one family; the property's own final class adds name, clone and describe.
template <typename Family>
class TypedVirtualProperty : public VirtualProperty
{
public:
    using Value = typename Family::Value;

    explicit TypedVirtualProperty(Value value = Value()) : value(std::move(value)) {}

    bool fromString(const std::string& text) override
    {
        Value parsed = value;
        if (!Family::fromText(text, parsed) || !accepts(parsed))
            return false;
        value = std::move(parsed);
        return true;
    }
    // Whether the property takes a value its family can spell; a bounded property narrows it.
    virtual bool accepts(const Value&) const { return true; }
    std::string toString() const override { return Family::toText(value); }
    void write(Serializer& serializer) const override { Family::write(serializer, value); }
    void read(Serializer& serializer) override { Family::read(serializer, value); }

    Value value;
};

class BooleanProperty_Virtual_ : public TypedVirtualProperty<BooleanFamily>
{
public:
    using TypedVirtualProperty::TypedVirtualProperty;
};

class IntegerProperty_Virtual_ : public TypedVirtualProperty<IntegerFamily>
{
public:
    using TypedVirtualProperty::TypedVirtualProperty;
};

class StringProperty_Virtual_ : public TypedVirtualProperty<StringFamily>
{
public:
    using TypedVirtualProperty::TypedVirtualProperty;
};

class DateProperty_Virtual_ : public TypedVirtualProperty<DateFamily>
{
public:
    using TypedVirtualProperty::TypedVirtualProperty;
};

// How a declared property's holder keeps its value. Booleans and integers are atomics: other threads of
// a session read such settings (the undo switch at a reset, the thread count in the pool) while an
// interface call writes them. Texts and dates are reached only under their owner's serialisation.
template <typename Value>
struct HeldValue
{
    using Type = Value;
};
template <>
struct HeldValue<bool>
{
    using Type = std::atomic<bool>;
};
template <>
struct HeldValue<std::int32_t>
{
    using Type = std::atomic<std::int32_t>;
};

// The value holder of a declared property, a member of its owner. Containers keep its storage()
// address; the family's tool finds the value from there.
template <typename Family>
class TypedProperty : public Property
{
public:
    using Value = typename Family::Value;
    using Held = typename HeldValue<Value>::Type;

    explicit TypedProperty(Value value = Value()) : value(std::move(value)) {}
    // Copies the value (an entity's copy constructor copies its properties), atomic or not.
    TypedProperty(const TypedProperty& other) : Property(other), value(Value(other.get())) {}
    TypedProperty& operator=(const TypedProperty& other)
    {
        set(Value(other.get()));
        return *this;
    }

    // A new virtual form of the property holding a copy of the value.
    virtual std::unique_ptr<VirtualProperty> makeVirtual() const = 0;
    // Whether the property takes a value its family can spell; a bounded property narrows it.
    virtual bool accepts(const Value&) const { return true; }

    // An atomic value is read by a load, the others by reference.
    std::conditional_t<std::is_same_v<Held, Value>, const Value&, Value> get() const { return value; }
    // Stores without notification: the owner's own code frames such writes itself.
    void set(Value newValue) { value = std::move(newValue); }

    void* storage() { return static_cast<TypedProperty*>(this); }
    static TypedProperty* fromStorage(void* value) { return static_cast<TypedProperty*>(value); }

    Held value;
};

class BooleanProperty : public TypedProperty<BooleanFamily>
{
public:
    using TypedProperty::TypedProperty;
};

class IntegerProperty : public TypedProperty<IntegerFamily>
{
public:
    using TypedProperty::TypedProperty;
};

class StringProperty : public TypedProperty<StringFamily>
{
public:
    using TypedProperty::TypedProperty;
};

class DateProperty : public TypedProperty<DateFamily>
{
public:
    using TypedProperty::TypedProperty;
};

} // namespace Halvo::Core
