/*
 * Collects, for one entity, what each property was before an undo step and what it became, and
 * replays either side onto the owner. A change is recorded in two calls, recordBefore and then
 * recordAfter, which meet in one record found by binary search on the name. Records left half done
 * are removed by dropIncomplete. Replaying looks each property up by name again, so no pointer to
 * a property is kept.
 */
#include "core/undo/PropertyChange.h"

#include <algorithm>
#include <utility>

#include "common/Exception.h"
#include "core/property/PropertiesOwner.h"
#include "core/property/PropertyContainer.h"

namespace Halvo::Core {

namespace {

void applyState(PropertiesOwner& owner, const std::string& name, bool isSet, const std::string& value)
{
    const PropertyContainer property = owner.findProperty(name);
    if (!property.owner)
        return;
    if (isSet)
        property.setValue(value, true, true);
    else
        property.unset();
}

} // namespace

PropertyChange::~PropertyChange() = default;

std::vector<PropertyChange::Record>::iterator PropertyChange::position(const std::string& name)
{
    // Gives the record of the name or the place to insert it, possibly the end, so callers test
    // for the end and compare the name before using it.
    return std::lower_bound(records.begin(), records.end(), name,
                            [](const Record& record, const std::string& key) { return record.name < key; });
}

const PropertyValueChange* PropertyChange::findRecord(const std::string& name) const
{
    // The cast only reaches the non-const search, which changes nothing.
    const auto found = const_cast<PropertyChange*>(this)->position(name);
    return found != records.end() && found->name == name ? &found->change : nullptr;
}

void PropertyChange::recordBefore(const std::string& name, std::string value, bool isSet)
{
    const auto found = position(name);
    if (found != records.end() && found->name == name)
        return;
    // Inserting at the found position keeps the vector sorted, which the next search depends on.
    records.insert(found, Record{name, PropertyValueChange{isSet, std::move(value), isSet, std::string(), false}});
}

void PropertyChange::recordAfter(const std::string& name, std::string value, bool isSet)
{
    const auto found = position(name);
    if (found == records.end() || found->name != name)
        throw ExceptionShouldNotHappen("Should not happen", "", "", 0);
    PropertyValueChange& change = found->change;
    // An unset property shows its default text: becoming unset is a change even when that text
    // equals the value it had.
    if (change.wasSet == isSet && (!isSet || change.beforeValue == value)) {
        // A later change of this property in the step needs a new recordBefore first, or
        // recordAfter raises.
        records.erase(found);
        return;
    }
    // Later changes overwrite only the after side: 3 to 5 to 7 ends as before 3, after 7.
    change.isSetAfter = isSet;
    change.afterValue = std::move(value);
    change.hasAfter = true;
}

bool PropertyChange::dropIncomplete()
{
    records.erase(std::remove_if(records.begin(), records.end(), [](const Record& record) { return !record.change.hasAfter; }),
                  records.end());
    return !records.empty();
}

void PropertyChange::applyBefore(PropertiesOwner& owner) const
{
    for (const Record& record : records)
        applyState(owner, record.name, record.change.wasSet, record.change.beforeValue);
}

void PropertyChange::applyAfter(PropertiesOwner& owner) const
{
    for (const Record& record : records) {
        if (record.change.hasAfter)
            applyState(owner, record.name, record.change.isSetAfter, record.change.afterValue);
    }
}

} // namespace Halvo::Core
