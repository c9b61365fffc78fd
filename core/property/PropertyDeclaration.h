#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/SessionSingleton.h"
#include "core/property/PropertiesOwner.h"
#include "core/property/PropertyContainer.h"
#include "core/property/PropertyTool.h"

// Declares a declared property in one line, at namespace scope or inside its owner's class:
//
//     HVO_DECLARE_PROPERTY(Count, Integer, 2, "0", "How many", true)
//
// gives three classes named after the property:
// - _CountProperty : IntegerProperty, the holder to embed in the owner (`_CountProperty count{0};`);
// - Count_Virtual_Property : IntegerProperty_Virtual_, its free-standing form;
// - Count_Tool_ : IntegerProperty_Tool_, the per-session tool (a SessionSingleton).
// Family is Boolean, Integer, String or Date. The default text and the description are expressions
// giving a std::string (or text), evaluated each time the property is described. The owner lists the
// property with describeProperty(this, count) or appendProperties(out, this, count, ...).
#define HVO_DECLARE_PROPERTY(Name, Family, typeCode, defaultText, descriptionText, isEditable)         \
    HVO_DETAIL_DECLARE_PROPERTY(Name, Family, typeCode, defaultText, descriptionText, isEditable, )

// The same for a property that takes only some of its family's values: acceptsValue is an expression
// callable with a value, true when the property takes it. The holder and the virtual form both refuse
// the others, so setting such a text returns false and stores nothing.
#define HVO_DECLARE_BOUNDED_PROPERTY(Name, Family, typeCode, defaultText, descriptionText, isEditable, acceptsValue) \
    HVO_DETAIL_DECLARE_PROPERTY(Name, Family, typeCode, defaultText, descriptionText, isEditable,      \
                                bool accepts(const Value& candidate) const override {                  \
                                    return (acceptsValue)(candidate);                                  \
                                })

#define HVO_DETAIL_DECLARE_PROPERTY(Name, Family, typeCode, defaultText, descriptionText, isEditable, valueCheck) \
    class Name##_Tool_ : public ::Halvo::Core::Family##Property_Tool_,                                 \
                         public ::Halvo::Common::SessionSingleton<Name##_Tool_>                        \
    {                                                                                                  \
    public:                                                                                            \
        static ::Halvo::Core::DeclaredPropertyInfo info()                                              \
        {                                                                                              \
            return ::Halvo::Core::DeclaredPropertyInfo{#Name, (typeCode), (isEditable),                \
                                                       std::string(descriptionText),                   \
                                                       std::string(defaultText)};                      \
        }                                                                                              \
        ::Halvo::Core::PropertyContainer describe(::Halvo::Core::PropertiesOwner* owner, void* value,  \
                                                  bool isVirtual) override                             \
        {                                                                                              \
            return describeDeclared(owner, value, isVirtual, info());                                  \
        }                                                                                              \
    };                                                                                                 \
    class Name##_Virtual_Property : public ::Halvo::Core::Family##Property_Virtual_              \
    {                                                                                                  \
    public:                                                                                            \
        using ::Halvo::Core::Family##Property_Virtual_::Family##Property_Virtual_;                     \
        std::string getName() const override { return #Name; }                                         \
        std::unique_ptr<::Halvo::Core::VirtualProperty> clone() const override                         \
        {                                                                                              \
            return std::make_unique<Name##_Virtual_Property>(value);                                   \
        }                                                                                              \
        ::Halvo::Core::PropertyContainer describe(::Halvo::Core::PropertiesOwner* owner) override      \
        {                                                                                              \
            return ::Halvo::Core::describeVirtualForm(owner, this, Name##_Tool_::get(),                \
                                                      Name##_Tool_::info());                           \
        }                                                                                              \
        valueCheck                                                                                     \
    };                                                                                                 \
    class _##Name##Property : public ::Halvo::Core::Family##Property                             \
    {                                                                                                  \
    public:                                                                                            \
        using Tool = Name##_Tool_;                                                                     \
        using VirtualForm = Name##_Virtual_Property;                                                   \
        using ::Halvo::Core::Family##Property::Family##Property;                                       \
        std::unique_ptr<::Halvo::Core::VirtualProperty> makeVirtual() const override                   \
        {                                                                                              \
            return std::make_unique<Name##_Virtual_Property>(value);                                   \
        }                                                                                              \
        valueCheck                                                                                     \
    }

namespace Halvo::Core {

// The value check of a bounded property that takes every value of its family.
struct AnyValue
{
    template <typename Value>
    constexpr bool operator()(const Value&) const
    {
        return true;
    }
};

// The descriptor of a declared property's virtual form: its own value, the virtual flag set.
PropertyContainer describeVirtualForm(PropertiesOwner* owner, VirtualProperty* property, _PropertyTool* tool,
                                      const DeclaredPropertyInfo& info);

// The descriptor of a declared property whose holder is a member of owner, through the calling
// thread's session's tool.
template <typename Holder>
PropertyContainer describeProperty(PropertiesOwner* owner, Holder& holder)
{
    return Holder::Tool::get()->describe(owner, holder.storage(), false);
}

// Appends the descriptors of the given holders, in order.
template <typename... Holders>
void appendProperties(std::vector<PropertyContainer>& out, PropertiesOwner* owner, Holders&... holders)
{
    (out.push_back(describeProperty(owner, holders)), ...);
}

} // namespace Halvo::Core
