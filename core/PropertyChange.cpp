/*
 * Keeps, by property name, the state a property had before a change and the one it got, and can
 * put either back on an owner. recordBefore must come first for a name; recordAfter then completes
 * the record or drops it when nothing changed, and dropIncomplete removes those never completed.
 */
#include "core/PropertyChange.h"

#include <utility>

#include "common/Exception.h"
#include "core/PropertiesOwner.h"
#include "core/PropertyContainer.h"

namespace Halvo::Core {

namespace {

void applyState(PropertiesOwner& owner, const std::string& name, bool isSet, const std::string& value)
{
    const PropertyContainer property = owner.findProperty(name);
    // A property the owner does not have is passed over, and the remaining ones are still applied.
    if (!property.owner)
        return;
    if (isSet)
        property.setValue(value, true, true);
    else
        property.unset();
}

} // namespace

PropertyChange::~PropertyChange() = default;

void PropertyChange::recordBefore(const std::string& name, std::string value, bool isSet)
{
    // The first record of a name wins: for a value going 1, 2, 3 the before value stays 1, while
    // recordAfter moves the after value on to 3.
    records.try_emplace(name, PropertyValueChange{isSet, std::move(value), isSet, std::string(), false});
}

void PropertyChange::recordAfter(const std::string& name, const std::string& value, bool isSet)
{
    const auto found = records.find(name);
    if (found == records.end())
        throw ExceptionShouldNotHappen("Should not happen", "", "", 0);
    PropertyValueChange& change = found->second;
    // An unset property shows its default text: becoming unset is a change even when that text
    // equals the value it had.
    if (change.wasSet == isSet && (!isSet || change.beforeValue == value)) {
        // Also drops a record completed earlier, when a later change brings the starting state
        // back.
        records.erase(found);
        return;
    }
    change.isSetAfter = isSet;
    change.afterValue = value;
    change.hasAfter = true;
}

bool PropertyChange::dropIncomplete()
{
    for (auto record = records.begin(); record != records.end();) {
        if (record->second.hasAfter)
            ++record;
        else
            record = records.erase(record);
    }
    return !records.empty();
}

void PropertyChange::applyBefore(PropertiesOwner& owner) const
{
    for (const auto& [name, change] : records)
        applyState(owner, name, change.wasSet, change.beforeValue);
}

void PropertyChange::applyAfter(PropertiesOwner& owner) const
{
    for (const auto& [name, change] : records) {
        if (change.hasAfter)
            applyState(owner, name, change.isSetAfter, change.afterValue);
    }
}

} // namespace Halvo::Core
