#pragma once

#include <string>
#include <vector>

#include "core/property/PropertyContainer.h"

namespace Halvo::Core {

class Entity;
class Module;
class UserPropertyHolder;

// An object whose properties the interface reads and writes by name: the session's modules and the
// entities. The virtual operations keep their order: modules and entity types built outside the
// core derive from this class.
class PropertiesOwner
{
public:
    PropertiesOwner() = default;
    PropertiesOwner(const PropertiesOwner&) = default;
    PropertiesOwner& operator=(const PropertiesOwner&) = default;
    virtual ~PropertiesOwner();

    // Appends one container per property; all asks for every property, false for the usual subset.
    // The default appends the user properties' containers.
    virtual void listProperties(std::vector<PropertyContainer>& out, bool all);
    // The user property of that name, else the first property of listProperties(all) with that exact
    // name, else the empty container.
    virtual PropertyContainer findProperty(const std::string& name);
    // Kept in their places, with their defaults, for owners built outside the core.
    virtual void* reservedQuery4();
    virtual void* reservedQuery5();
    // Frame a value written directly into the owner's storage.
    virtual void beginChange();
    virtual void endChange();
    virtual void reservedHook8();
    virtual void reservedHook9();
    virtual std::string getDisplayName() const = 0;
    virtual void* reservedQuery11();
    virtual UserPropertyHolder* getUserProperties();
    virtual Entity* asEntity();
    virtual Module* asModule();
    // When false the registered property listeners are not told of this owner's changes.
    virtual bool listenersEnabled() const;
    virtual void onPropertyChanging(const std::string& name);
    virtual void onPropertyChanged(const std::string& name);
    // onPropertyChanging / onPropertyChanged once per property of listProperties(all), in order.
    virtual void onAllPropertiesChanging();
    virtual void onAllPropertiesChanged();
    virtual void reservedHook20();
    virtual void reservedHook21();

    // Before a change: undo record of a public entity, the owner's hook, the Before... event.
    void notifyPropertyChanging(const std::string& name);
    // After a change: undo record and session modified for a public entity, the owner's hook, the
    // After... event, the registered listeners.
    void notifyPropertyChanged(const std::string& name);
    // The same for a property of this owner that the caller holds: the undo record reads it without
    // looking it up by name again. valueText, when given, is what property.valueToString() gives now.
    void notifyPropertyChanging(const PropertyContainer& property, const std::string* valueText = nullptr);
    void notifyPropertyChanged(const PropertyContainer& property);
    // After user properties were added or removed; the owner must be an entity.
    void notifyPropertyListChanged();

private:
    void notifyChanging(const std::string& name, const PropertyContainer* property, const std::string* valueText);
    void notifyChanged(const std::string& name, const PropertyContainer* property);
};

// Marks the owner as being changed by the calling thread while its change's events and listeners are
// told: the change goes on with the owner after them, so a callback must not delete it.
class OwnerChangeScope
{
public:
    explicit OwnerChangeScope(const PropertiesOwner* owner);
    OwnerChangeScope(const OwnerChangeScope&) = delete;
    OwnerChangeScope& operator=(const OwnerChangeScope&) = delete;
    ~OwnerChangeScope();
};

// True while the calling thread tells the events of a change of the owner, and in work handed on
// (a job, on any thread) from inside such a change.
bool isBeingChanged(const PropertiesOwner* owner);

// Told of the property changes of the owners it is registered for.
class PropertyListener
{
public:
    PropertyListener() = default;
    PropertyListener(const PropertyListener&) = default;
    PropertyListener& operator=(const PropertyListener&) = default;
    virtual ~PropertyListener();
    virtual void propertyChanged(PropertiesOwner* owner, const std::string& name) = 0;
};

// The process-wide registry of property listeners. A listener is called in registration order, on
// the thread that changed the value, while the registry's read lock is held.
void addPropertyListener(PropertiesOwner* owner, PropertyListener* listener);
// Whether the listener was registered for the owner.
bool removePropertyListener(PropertiesOwner* owner, PropertyListener* listener);

} // namespace Halvo::Core
