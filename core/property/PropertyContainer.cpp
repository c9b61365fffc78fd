/*
 * Reads, writes and resets one property through its descriptor. A virtual property is reached
 * directly as the object at the value address, while a declared one goes through its tool. The
 * descriptor's own fields stay unchanged throughout; what changes is the value it points to, with
 * the owner told around the change.
 */
#include "core/property/PropertyContainer.h"

#include <utility>

#include "common/Exception.h"
#include "core/property/PropertiesOwner.h"
#include "core/property/Property.h"
#include "core/property/PropertyTool.h"

namespace Halvo::Core {

PropertyContainer::PropertyContainer(PropertiesOwner* owner, void* value, std::string name, std::int32_t type,
                                     std::int32_t subType, bool editable, std::string description, bool user,
                                     bool isVirtual, _PropertyTool* tool, std::string group,
                                     std::string defaultValue)
    : owner(owner), value(value), tool(tool), name(std::move(name)), type(type), subType(subType),
      editable(editable), user(user), isVirtual(isVirtual), group(std::move(group)),
      defaultValue(std::move(defaultValue)), description(std::move(description))
{
}

PropertyContainer::~PropertyContainer() = default;

void PropertyContainer::requireOwner() const
{
    if (!owner)
        throw ExceptionCore("the property has not been found", "", "", 0);
}

// User properties have no tool, so the callers here branch on isVirtual first and ask for the tool
// only for a declared property.
_PropertyTool* PropertyContainer::requireTool() const
{
    if (!tool)
        throw ExceptionNotYetImplemented("Not yet implemented", "", "", 0);
    return tool;
}

std::unique_ptr<VirtualProperty> PropertyContainer::newVirtualProperty() const
{
    if (isVirtual)
        return virtualProperty()->clone();
    // The false flag tells the tool that the address is a holder member of the owner. The address
    // is an untyped pointer, so the wrong flag would make the tool cast it to the wrong class.
    return requireTool()->makeVirtual(value, false);
}

std::string PropertyContainer::valueToString() const
{
    if (isVirtual)
        return virtualProperty()->toString();
    return requireTool()->valueToString(value, false);
}

std::string PropertyContainer::getValue() const
{
    return valueShown(nullptr);
}

std::string PropertyContainer::getValue(const std::string& valueText) const
{
    return valueShown(&valueText);
}

std::string PropertyContainer::valueShown(const std::string* valueText) const
{
    if (owner) {
        // A virtual property describes itself: its own text, without a copy of the descriptor.
        if (isVirtual)
            return valueText ? *valueText : valueToString();
        // A fresh descriptor, so that a tool may describe the property anew (another owner, say).
        const PropertyContainer fresh = requireTool()->describe(owner, value, false);
        // A tool may answer with the empty container; the code then falls back on this
        // descriptor's own state.
        if (fresh.owner) {
            // The caller's text stands for this value only if the fresh descriptor uses the same
            // tool and the same address. A delegated property fails this test and its text is
            // produced anew.
            if (valueText && !fresh.isVirtual && fresh.tool == tool && fresh.value == value)
                return *valueText;
            return fresh.valueToString();
        }
    }
    // Without an owner of its own this raises "the property has not been found".
    if (isSet())
        return valueToString();
    return defaultValue;
}

bool PropertyContainer::setValue(const std::string& text, bool notify, bool force) const
{
    requireOwner();
    if (!editable && !force)
        throw ExceptionCore("the property '%s' is not editable", "", "", 0, name.c_str());
    const std::string current = valueToString();
    // The comparison is between texts, not values: a bool holding true reads "True", so "True"
    // returns here without notification, while "1" goes on to be parsed.
    if (isSet() && current == text)
        return true;
    // Parsed first into a scratch copy: an invalid text must not leave a before-change record or
    // event without its after-change half.
    std::unique_ptr<VirtualProperty> scratch = newVirtualProperty();
    // The scratch copy is of the property's own virtual form, so a bounded property's accepts
    // check runs here too, before the owner hears of anything.
    if (!scratch->fromString(text))
        return false;
    // The old text is passed along because the value is about to be overwritten.
    if (notify)
        owner->notifyPropertyChanging(*this, &current);
    // Unset and given its default text: the property stays unset.
    if (getValue() == text)
        return true;
    // The text is parsed a second time, now into the real value. Going through the tool also runs
    // its afterValueSet hook.
    const bool stored = isVirtual ? virtualProperty()->fromString(text)
                                  : requireTool()->valueFromString(value, text, false);
    if (!stored)
        return false;
    if (notify)
        owner->notifyPropertyChanged(*this);
    return true;
}

bool PropertyContainer::isSet() const
{
    requireOwner();
    if (isVirtual)
        return true;
    return requireTool()->isSet(value, false);
}

void PropertyContainer::unset() const
{
    requireOwner();
    if (isVirtual)
        return;
    // Fetched before the first notification, so that a missing tool raises before the owner has
    // been told of a change.
    _PropertyTool* const unsetter = requireTool();
    owner->notifyPropertyChanging(*this);
    owner->beginChange();
    unsetter->unsetValue(value, false);
    owner->endChange();
    owner->notifyPropertyChanged(*this);
}

PropertiesOwner* PropertyContainer::getEffectiveOwner() const
{
    requireOwner();
    if (isVirtual)
        return owner;
    return requireTool()->getOwner(owner, value, false);
}

VirtualProperty* PropertyContainer::virtualProperty() const
{
    if (!isVirtual)
        throw ExceptionCore("The property in this container is not a virtual property", "", "", 0);
    // The cast back from the untyped address is valid only for an address that came from
    // VirtualProperty::storage(), hence the flag check first.
    return VirtualProperty::fromStorage(value);
}

} // namespace Halvo::Core
