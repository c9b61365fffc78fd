#pragma once

#include <string>
#include <utility>
#include <vector>

#include "descriptions/TypeDesc.h"

namespace Halvo::Core {

// One field of a structure.
struct StructField
{
    std::string name;
    // The name of the field's type.
    std::string type;
    std::string module;
    std::string defaultValue;
    std::string disableValue;
    std::string description;
    std::vector<std::pair<std::string, std::string>> predefinedValues;
};

// A structure of named fields.
class StructTypeDesc : public TypeDesc
{
public:
    using TypeDesc::TypeDesc;

    int kind() const override { return kStruct; }
    // Every field's type is plain (resolved in the own module).
    bool isPlainValue() const override;
    bool isStruct() const override { return true; }
    std::unique_ptr<TypeDesc> clone() const override;
    // "hvo." + text, or "hvo.<module in lower case>.<Name>()" when empty.
    std::string getPythonValue(const std::string& valueText) const override;
    bool isAnalyticsEnabled(const ModuleDesc& givenModule) const override;
    // "<C++ name>(<field values>)" from the Python form of the value ("<C++ name>()" when empty).
    // Throws Exception "Invalid struct syntax" when the text is not the Python form of this
    // structure or holds more items than there are fields.
    std::string getCppValue(const std::string& valueText, const ModuleDesc& givenModule,
                            bool fullyQualified) const override;

    void addField(const StructField& field) { fields.push_back(field); }

    // Reads "[hvo.]module.Type(item, ...)": appends the items and tells whether Type (resolved in
    // the own module) is this structure or an alias of it. Throws Exception "Error in parsing python
    // string" when the text before the parenthesis has fewer than two dotted pieces.
    bool parsePythonValue(const std::string& valueText, std::vector<std::string>& items) const;

    std::vector<StructField> fields;
};

} // namespace Halvo::Core
