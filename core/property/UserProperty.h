#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Allocator.h"
#include "common/thread/Mutex.h"
#include "core/property/Property.h"
#include "core/property/PropertyContainer.h"

namespace Halvo::Core {

class PropertiesOwner;

// A property that a user added to an entity (a custom property): a virtual property that keeps its
// value as the text it was given, with the internal type code under which it was added. Objects come
// from the process-wide pool Allocator<UserProperty, 1>, through Pooled.
//
// Entity types that write user properties write one further string after each property's own write:
// read drops it in streams of format 23020016 or later and in streams without a format version.
class UserProperty final : public VirtualProperty, public Common::Pooled<UserProperty>
{
public:
    UserProperty(std::string name, std::int32_t type, std::int32_t subType = 0);
    ~UserProperty() override;

    std::string getName() const override;
    // Stores the text unchanged; always true.
    bool fromString(const std::string& text) override;
    // The text as it was stored, unquoted.
    std::string toString() const override;
    std::unique_ptr<VirtualProperty> clone() const override;
    // Editable, user and virtual; no tool, no description, group or default text.
    PropertyContainer describe(PropertiesOwner* owner) override;
    // Name, value, type and subType.
    void write(Serializer& serializer) const override;
    // What write wrote, then the string that follows it in the streams named above. A failed read
    // leaves the property as it was.
    void read(Serializer& serializer) override;

    std::int32_t getType() const { return type; }
    std::int32_t getSubType() const { return subType; }

private:
    std::string name;
    std::string value;
    std::int32_t type;
    std::int32_t subType;
};

// The user properties of one entity, in the order they were added; names need not be unique. The
// entity type derives it to say who owns it and which mutex guards it. Every operation runs under
// that mutex; the owner is told and the events fire after it is released, on the calling thread.
class UserPropertyHolder
{
public:
    UserPropertyHolder();
    UserPropertyHolder(const UserPropertyHolder&) = delete;
    UserPropertyHolder& operator=(const UserPropertyHolder&) = delete;
    // Deletes the user properties.
    virtual ~UserPropertyHolder();

    // The owning entity; may be null.
    virtual PropertiesOwner* getOwner() = 0;
    // The re-entrant mutex that guards the holder.
    virtual Common::Mutex& getMutex() const = 0;

    // Adds a user property with an empty value and returns its container. With checkDeclared, an
    // existing property of the owner called name is given back when it is a user property (whatever
    // its type), and makes the new property's name "Custom:" + name when it is a declared one. With
    // reuseExisting, a user property of the stored name and the same type is given back; one of
    // another type raises ExceptionCore "the user property '%s' already exists with a different
    // type". A new property tells the owner its property list changed and fires
    // AfterCustomPropertyAdded(owner's id, name as asked, type).
    PropertyContainer addUserProperty(const std::string& name, std::int32_t type, bool checkDeclared,
                                      bool reuseExisting);
    // The container of the first user property of exactly that name, else the empty container.
    PropertyContainer findUserProperty(const std::string& name);
    // Appends one container per user property, in order.
    void listUserProperties(std::vector<PropertyContainer>& out);
    // Removes the first user property of that name and tells the owner; raises ExceptionCore "cannot
    // remove the user property '%s' because it does not exists" when there is none. Fires no event.
    void removeUserProperty(const std::string& name);

    // For the entity types that copy and read their content: a copy of each user property, in order,
    // and the replacement of all of them at once, without notification or event.
    std::vector<std::unique_ptr<UserProperty>> cloneUserProperties() const;
    void replaceUserProperties(std::vector<std::unique_ptr<UserProperty>> replacement);

private:
    std::vector<std::unique_ptr<UserProperty>> properties;
};

} // namespace Halvo::Core
