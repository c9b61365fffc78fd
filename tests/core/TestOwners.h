/*
 * Supplies a hand-written integer property with its own unset state and owner delegation, and an
 * owner that lists it beside macro-declared ones. The property object holds the data, a single
 * shared tool works on it through an untyped storage pointer, and the free-standing form carries
 * just the value. Listing runs from the owner to the tool or to the property's own describe call.
 * Change notices come back to the owner, which appends them to one list, so their order can be
 * checked.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/property/PropertiesOwner.h"
#include "core/property/PropertyDeclaration.h"

namespace Halvo::Testing {

// A property that can be unset (it then holds 5, its default) and can delegate to another owner:
// a hand-written tool for what the family tools leave at their defaults.
class OptionalLevel : public Core::IntegerProperty
{
public:
    OptionalLevel() : Core::IntegerProperty(5) {}
    std::unique_ptr<Core::VirtualProperty> makeVirtual() const override;

    bool isSet = false;
    // Not owned. Null leaves the owner that the caller passed to the tool in force.
    Core::PropertiesOwner* delegate = nullptr;
};

class OptionalLevelTool : public Core::IntegerProperty_Tool_
{
public:
    // One tool serves the whole process, so its call counter runs on from test to test; compare
    // differences, not totals.
    static OptionalLevelTool& instance()
    {
        static OptionalLevelTool tool;
        return tool;
    }
    static Core::DeclaredPropertyInfo info() { return {"Level", 2, true, "Optional level", "5"}; }

    // The virtual form counts as set without a look at the storage. The flag must be tested first,
    // because holder() presumes an OptionalLevel.
    bool isSet(void* value, bool isVirtual) override { return isVirtual || holder(value)->isSet; }
    void unsetValue(void* value, bool isVirtual) override
    {
        if (!isVirtual) {
            holder(value)->isSet = false;
            // The same 5 stands in the constructor and, as text, in info(); change the three
            // together.
            holder(value)->value = 5;
        }
    }
    void afterValueSet(void* value, bool isVirtual) override
    {
        ++afterValueSetCalls;
        if (!isVirtual)
            holder(value)->isSet = true;
    }
    Core::PropertiesOwner* getOwner(Core::PropertiesOwner* owner, void* value, bool isVirtual) override
    {
        if (!isVirtual && holder(value)->delegate)
            return holder(value)->delegate;
        return owner;
    }
    Core::PropertyContainer describe(Core::PropertiesOwner* owner, void* value, bool isVirtual) override
    {
        return describeDeclared(owner, value, isVirtual, info());
    }

    int afterValueSetCalls = 0;

private:
    // The downcast is unchecked: the pointer must be the storage of an OptionalLevel, not that of
    // a virtual value.
    static OptionalLevel* holder(void* value)
    {
        return static_cast<OptionalLevel*>(Core::TypedProperty<Core::IntegerFamily>::fromStorage(value));
    }
};

class OptionalLevelVirtual : public Core::IntegerProperty_Virtual_
{
public:
    using Core::IntegerProperty_Virtual_::IntegerProperty_Virtual_;
    std::string getName() const override { return "Level"; }
    std::unique_ptr<Core::VirtualProperty> clone() const override
    {
        return std::make_unique<OptionalLevelVirtual>(value);
    }
    Core::PropertyContainer describe(Core::PropertiesOwner* owner) override
    {
        return Core::describeVirtualForm(owner, this, &OptionalLevelTool::instance(), OptionalLevelTool::info());
    }
};

inline std::unique_ptr<Core::VirtualProperty> OptionalLevel::makeVirtual() const
{
    // Defined down here because it needs the complete OptionalLevelVirtual. The copy takes the
    // value alone; isSet and delegate stay behind.
    return std::make_unique<OptionalLevelVirtual>(value);
}

// An owner with one declared property of each family, a read-only one, an optional one and a
// free-standing virtual one (as user properties are). It records what it is told.
class RecordingOwner : public Core::PropertiesOwner
{
public:
    HVO_DECLARE_PROPERTY(Visible, Boolean, 9, "True", "Whether it shows", true);
    HVO_DECLARE_PROPERTY(Count, Integer, 2, "0", "How many", true);
    HVO_DECLARE_PROPERTY(Label, String, 0, "\"\"", "What it is called", true);
    HVO_DECLARE_PROPERTY(Created, Date, 17, "", "When it was made", true);
    HVO_DECLARE_PROPERTY(Serial, Integer, 2, "0", "", false);
    HVO_DECLARE_PROPERTY(Note, String, 0, "\"\"", "A free-standing note", true);

    void listProperties(std::vector<Core::PropertyContainer>& out, bool all) override
    {
        Core::appendProperties(out, this, visible, count, label, created);
        out.push_back(OptionalLevelTool::instance().describe(this, level.storage(), false));
        out.push_back(note.describe(this));
        // The read-only property comes last, so the positions of the others are the same with and
        // without the flag.
        if (all)
            out.push_back(Core::describeProperty(this, serial));
    }
    std::string getDisplayName() const override { return "recording owner"; }
    bool listenersEnabled() const override { return listening; }
    void beginChange() override { calls.push_back("begin"); }
    void endChange() override { calls.push_back("end"); }
    void onPropertyChanging(const std::string& name) override { calls.push_back("changing " + name); }
    void onPropertyChanged(const std::string& name) override { calls.push_back("changed " + name); }

    _VisibleProperty visible{true};
    _CountProperty count{0};
    _LabelProperty label;
    _CreatedProperty created;
    // Starts at 7 although its declared default is "0", so a value read can be told from the
    // default.
    _SerialProperty serial{7};
    OptionalLevel level;
    Note_Virtual_Property note{"hello"};
    bool listening = true;
    std::vector<std::string> calls;
};

} // namespace Halvo::Testing
