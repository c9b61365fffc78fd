#pragma once

#include <map>
#include <string>

namespace Halvo::Core {

// Free key/value attributes of a parameter or a type.
class AttributeDesc
{
public:
    AttributeDesc() = default;
    AttributeDesc(const AttributeDesc&) = default;
    AttributeDesc& operator=(const AttributeDesc&) = default;
    virtual ~AttributeDesc() = default;

    // The value of key. Throws Exception "Attribute '%s' not found" when nobody holds it; parameters
    // and aliases pass the question on before giving up.
    virtual std::string getAttribute(const std::string& key) const;
    // Inserts the pair or replaces the value of an existing key.
    void setAttribute(const std::string& key, const std::string& value);

    std::map<std::string, std::string> attributes;

protected:
    // The own value of key, or null.
    const std::string* findOwnAttribute(const std::string& key) const;
};

} // namespace Halvo::Core
