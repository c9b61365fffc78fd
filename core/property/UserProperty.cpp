/*
 * Keeps the custom properties of an entity: UserProperty holds one value as text with its type,
 * and UserPropertyHolder holds the list of them. Callers get a PropertyContainer made by describe,
 * not the property itself. Adding and removing first ask ChangeGate, then change the list under
 * the holder's mutex, and tell the owner once the mutex is released. Copying an entity's content
 * goes through cloneUserProperties and replaceUserProperties, which skip both the gate and the
 * notification.
 */
#include "core/property/UserProperty.h"

#include <algorithm>
#include <utility>

#include "HalvoCore/interface/String.h"
#include "common/Exception.h"
#include "core/entity/Entity.h"
#include "core/entity/Serializer.h"
#include "core/events/CoreEventManager.h"
#include "core/property/PropertiesOwner.h"
#include "core/session/ChangeGate.h"

namespace Halvo::Core {

namespace {

// The first format whose user properties are followed by one further string.
constexpr std::int32_t kTrailingStringFormat = 23020016;

const char* const kDeclaredNamePrefix = "Custom:";

} // namespace

UserProperty::UserProperty(std::string name, std::int32_t type, std::int32_t subType)
    : name(std::move(name)), type(type), subType(subType)
{
}

UserProperty::~UserProperty() = default;

std::string UserProperty::getName() const
{
    return name;
}

bool UserProperty::fromString(const std::string& text)
{
    value = text;
    return true;
}

std::string UserProperty::toString() const
{
    return value;
}

std::unique_ptr<VirtualProperty> UserProperty::clone() const
{
    auto copy = std::make_unique<UserProperty>(name, type, subType);
    copy->value = value;
    return copy;
}

PropertyContainer UserProperty::describe(PropertiesOwner* owner)
{
    return PropertyContainer(owner, storage(), name, type, subType, /*editable=*/true, "", /*user=*/true,
                             /*isVirtual=*/true, nullptr, "", "");
}

void UserProperty::write(Serializer& serializer) const
{
    // This order is the stored layout, and read takes the fields back in the same order.
    serializer.writeString(name).writeString(value).writeInt32(type).writeInt32(subType);
}

void UserProperty::read(Serializer& serializer)
{
    // The members are assigned only after the last string has been read, so an exception midway
    // changes nothing.
    std::string readName, readValue;
    std::int32_t readType = 0, readSubType = 0;
    serializer.readString(readName).readString(readValue).readInt32(readType).readInt32(readSubType);
    // A stream without a version counts as a recent one. Format 23020015 ends after subType, while
    // 23020016 has one more string, which must be consumed even though it is not kept, or the next
    // read would start in the wrong place.
    if (!serializer.hasFormatVersion() || serializer.formatVersion() >= kTrailingStringFormat) {
        std::string dropped;
        serializer.readString(dropped);
    }
    name = std::move(readName);
    value = std::move(readValue);
    type = readType;
    subType = readSubType;
}

UserPropertyHolder::UserPropertyHolder() = default;

UserPropertyHolder::~UserPropertyHolder() = default;

PropertyContainer UserPropertyHolder::addUserProperty(const std::string& name, std::int32_t type,
                                                      bool checkDeclared, bool reuseExisting)
{
    // Asked before the mutex is taken and before anything is touched, so a refusal leaves the list
    // as it was.
    ChangeGate::checkMayChange();
    PropertiesOwner* const owner = getOwner();
    UserProperty* added = nullptr;
    {
        // Held from the search to the insertion, so that two threads cannot both miss a name and
        // add it twice. findUserProperty below locks the same mutex again, which works because it
        // is re-entrant.
        Common::ThreadLock lock(getMutex());
        std::string storedName = name;
        if (checkDeclared && owner) {
            // If the owner declares Mass, a request for Mass is stored as Custom:Mass. A second
            // request meets the declared Mass again, arrives at the same stored name, and with
            // reuseExisting gets the first one back if the type matches.
            PropertyContainer existing = owner->findProperty(name);
            if (existing.owner) {
                if (existing.user)
                    return existing;
                // The user property would hide the declared one.
                storedName = kDeclaredNamePrefix + name;
            }
        }
        if (reuseExisting) {
            PropertyContainer existing = findUserProperty(storedName);
            if (existing.owner) {
                if (existing.type == type)
                    return existing;
                throw ExceptionCore("the user property '%s' already exists with a different type", "", "", 0,
                                    storedName.c_str());
            }
        }
        auto property = std::make_unique<UserProperty>(std::move(storedName), type, 0);
        properties.push_back(std::move(property));
        // Points at the heap object, not at the vector's slot, so later growth of the vector does
        // not move it.
        added = properties.back().get();
    }
    if (owner)
        owner->notifyPropertyListChanged();
    // Described before the event: a callback may remove the property again.
    PropertyContainer described = added->describe(owner);
    // Without an owner, or with one that is not an entity, the event carries the id 0.
    Entity* const entity = owner ? owner->asEntity() : nullptr;
    const OwnerChangeScope changing(owner);
    CoreEventManager::get()->emitAfterCustomPropertyAdded(entity ? entity->getId() : 0u, CoreI::String(name),
                                                          static_cast<int>(type));
    return described;
}

PropertyContainer UserPropertyHolder::findUserProperty(const std::string& name)
{
    Common::ThreadLock lock(getMutex());
    for (const std::unique_ptr<UserProperty>& property : properties) {
        if (property->getName() == name)
            return property->describe(getOwner());
    }
    return PropertyContainer();
}

void UserPropertyHolder::listUserProperties(std::vector<PropertyContainer>& out)
{
    Common::ThreadLock lock(getMutex());
    PropertiesOwner* const owner = getOwner();
    out.reserve(out.size() + properties.size());
    for (const std::unique_ptr<UserProperty>& property : properties)
        out.push_back(property->describe(owner));
}

void UserPropertyHolder::removeUserProperty(const std::string& name)
{
    ChangeGate::checkMayChange();
    // Takes the property out of the list, so that its destructor runs after the mutex is released.
    // It is deleted before the owner is told, so the owner never hears of the change while the
    // property still exists.
    std::unique_ptr<UserProperty> removed;
    {
        Common::ThreadLock lock(getMutex());
        const auto found = std::find_if(properties.begin(), properties.end(),
                                        [&](const std::unique_ptr<UserProperty>& property) {
                                            return property->getName() == name;
                                        });
        if (found == properties.end())
            throw ExceptionCore("cannot remove the user property '%s' because it does not exists", "", "", 0,
                                name.c_str());
        removed = std::move(*found);
        properties.erase(found);
    }
    removed.reset();
    if (PropertiesOwner* const owner = getOwner())
        owner->notifyPropertyListChanged();
}

std::vector<std::unique_ptr<UserProperty>> UserPropertyHolder::cloneUserProperties() const
{
    std::vector<std::unique_ptr<UserProperty>> copies;
    Common::ThreadLock lock(getMutex());
    copies.reserve(properties.size());
    for (const std::unique_ptr<UserProperty>& property : properties) {
        // Built by hand because clone returns a VirtualProperty pointer, which this vector cannot
        // hold.
        auto copy = std::make_unique<UserProperty>(property->getName(), property->getType(), property->getSubType());
        copy->fromString(property->toString());
        copies.push_back(std::move(copy));
    }
    return copies;
}

void UserPropertyHolder::replaceUserProperties(std::vector<std::unique_ptr<UserProperty>> replacement)
{
    {
        Common::ThreadLock lock(getMutex());
        // The swap only exchanges the two lists' storage, so the mutex is held briefly however
        // many properties there are.
        properties.swap(replacement);
    }
    // The former properties are deleted here, outside the mutex.
}

} // namespace Halvo::Core
