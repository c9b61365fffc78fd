#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Halvo::Core {

class PropertiesOwner;
class VirtualProperty;
class _PropertyTool;

// The internal type code of the empty container: unknown.
constexpr std::int32_t kUnknownPropertyType = 38;

// Descriptor of one property, copied by value. It owns only its texts: the owner, the value and the
// tool must outlive it. The empty container (no owner) is what a search that found nothing gives.
class PropertyContainer
{
public:
    PropertyContainer() = default;
    PropertyContainer(PropertiesOwner* owner, void* value, std::string name, std::int32_t type,
                      std::int32_t subType, bool editable, std::string description, bool user,
                      bool isVirtual, _PropertyTool* tool, std::string group, std::string defaultValue);
    PropertyContainer(const PropertyContainer&) = default;
    PropertyContainer& operator=(const PropertyContainer&) = default;
    PropertyContainer(PropertyContainer&&) = default;
    PropertyContainer& operator=(PropertyContainer&&) = default;
    virtual ~PropertyContainer();

    // A new virtual property holding a copy of the value; the caller owns it.
    virtual std::unique_ptr<VirtualProperty> newVirtualProperty() const;

    const std::string& getName() const { return name; }

    // The value as text, as the property's tool or virtual property writes it.
    std::string valueToString() const;
    // The value shown to the interface: the current text when set, else the default text.
    std::string getValue() const;
    // The same, given the text valueToString() gives now: the value is not written again when a fresh
    // descriptor would show it through the same tool.
    std::string getValue(const std::string& valueText) const;
    // Stores the text when it is a valid form of the value; false when it is not. With notify the
    // owner is told before and after the change. A read-only property needs force.
    bool setValue(const std::string& text, bool notify = true, bool force = false) const;
    bool isSet() const;
    // Returns the property to its unset state; does nothing for a virtual property.
    void unset() const;
    // The owner whose value the property shows: another owner when the property is delegated.
    PropertiesOwner* getEffectiveOwner() const;
    // The virtual property addressed by value; raises unless the container is virtual.
    VirtualProperty* virtualProperty() const;

    PropertiesOwner* owner = nullptr;
    // The holder member in the owner, or for a virtual property VirtualProperty::storage().
    void* value = nullptr;
    // Null for user properties.
    _PropertyTool* tool = nullptr;
    std::string name;
    std::int32_t type = kUnknownPropertyType;
    std::int32_t subType = 0;
    bool editable = false;
    bool user = false;
    bool isVirtual = false;
    std::string group;
    std::string defaultValue;
    std::string description;

private:
    // getValue, taking the given text for the current one when a fresh descriptor shows it alike.
    std::string valueShown(const std::string* valueText) const;
    void requireOwner() const;
    _PropertyTool* requireTool() const;
};

} // namespace Halvo::Core
