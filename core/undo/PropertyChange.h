#pragma once

#include <string>
#include <vector>

namespace Halvo::Core {

class PropertiesOwner;

// One property's change within one undo step: its value before the first change of the step and
// after the last one. A set property keeps its text; an unset one is restored by unsetting it, so
// whether it was set is part of the value.
struct PropertyValueChange
{
    bool wasSet = false;
    std::string beforeValue;
    bool isSetAfter = false;
    std::string afterValue;
    // False until a change was stored: a set that failed after its before-notification leaves the
    // record without an after value, and such a record is dropped rather than replayed.
    bool hasAfter = false;
};

// The property records of one entity within one undo step, by property name. Not locked: the step
// that owns it guards it.
class PropertyChange
{
public:
    struct Record
    {
        std::string name;
        PropertyValueChange change;
    };

    PropertyChange() = default;
    PropertyChange(const PropertyChange&) = delete;
    PropertyChange& operator=(const PropertyChange&) = delete;
    virtual ~PropertyChange();

    // Adds the record {wasSet = isSet, beforeValue = value, no after value} unless the name has one.
    void recordBefore(const std::string& name, std::string value, bool isSet);
    // Completes the record of the name with the value after the change; a value back where it started
    // (same set state and, when set, the same text) removes the record. Raises ExceptionShouldNotHappen
    // "Should not happen", recording nothing, when the name has no record.
    void recordAfter(const std::string& name, std::string value, bool isSet);
    // Removes the records that never got an after value; true when records are left.
    bool dropIncomplete();

    // Puts each property of the owner back to its before state (set from beforeValue with notification
    // and force, or unset), in name order; properties the owner no longer has are skipped.
    void applyBefore(PropertiesOwner& owner) const;
    // The same with the after state; records without an after value are skipped.
    void applyAfter(PropertiesOwner& owner) const;

    bool isEmpty() const { return records.empty(); }
    bool hasRecord(const std::string& name) const { return findRecord(name) != nullptr; }
    // The record of the name, or null.
    const PropertyValueChange* findRecord(const std::string& name) const;
    // In name order, one per name.
    const std::vector<Record>& getRecords() const { return records; }

private:
    std::vector<Record>::iterator position(const std::string& name);

    // Sorted by name. A step usually changes one or two properties of an entity: a short vector
    // costs one allocation where a tree would cost one per name.
    std::vector<Record> records;
};

} // namespace Halvo::Core
