#pragma once

#include <memory>
#include <string>

#include "descriptions/AttributeDesc.h"

namespace Halvo::Core {

class ModuleDesc;

// One named type of a module description. Types that a type refers to (an alias's target, an
// element type, a field or alternative type) are kept as names and resolved on every use through
// ModuleDesc::getType(name, true), so a missing one throws ExceptionCore "Unknown type \"%s\" !"
// from whichever operation needs it, and a later setType repairs every user.
//
// The own module is the one that entered the type (ModuleDesc::setType), held weakly; the given
// module is the one whose scope a caller works in. Operations that need the own module throw
// ExceptionCore when there is none. A type that reaches itself where that cannot end (an alias
// loop, a structure holding itself by value) throws ExceptionCore "Cyclic definition of type
// \"%s\" !" instead of recursing forever. Alias chains of any length are followed in a loop; types
// and values nested in one another deeper than kMaxTypeNesting levels throw ExceptionCore "Type
// \"%s\" is nested deeper than %d levels !" (TypeCycleGuard.h).
//
// Modules hold their types shared: a type replaced in its module lives on for its users.
class TypeDesc : public AttributeDesc, public std::enable_shared_from_this<TypeDesc>
{
public:
    enum Kind : int
    {
        kBase = 0,
        kAlias = 1,
        kEnum = 2,
        kList = 3,
        kStruct = 4,
        kArray = 5,
        kSelect = 6,
        kCallback = 7,
    };

    explicit TypeDesc(std::string name);
    // Copies the attributes, name, module, description, analytics flag and entity type.
    TypeDesc(const TypeDesc& other);
    TypeDesc& operator=(const TypeDesc&) = delete;

    virtual int kind() const = 0;
    virtual bool isBase() const { return kind() == kBase; }
    virtual bool isEnum() const { return kind() == kEnum; }
    // Whether a value of the type is plain data (the text type is not).
    virtual bool isPlainValue() const = 0;
    // True for a structure only; an alias of one answers false.
    virtual bool isStruct() const { return false; }
    // The own name, and for an alias the names along its chain.
    virtual bool isNamed(const std::string& typeName) const;
    // A copy of the same kind, owned by the caller.
    virtual std::unique_ptr<TypeDesc> clone() const = 0;
    // The type at the end of the alias chain, resolved in the given module. A type that no
    // shared_ptr holds (a fresh clone) gives a pointer to itself that owns nothing.
    virtual std::shared_ptr<const TypeDesc> resolve(const ModuleDesc& givenModule) const;
    // The C++ type that holds a value: the C++ name of the resolved type; lists spell their element.
    virtual std::string getCppTypeName(const ModuleDesc& givenModule, bool fullyQualified) const;
    // "Name" inside the own module, "ModuleI::Name" from any other, "Halvo::ModuleI::Name" when
    // fully qualified.
    virtual std::string getCppName(const ModuleDesc& givenModule, bool fullyQualified) const;
    // A Python expression that builds the value written as valueText.
    virtual std::string getPythonValue(const std::string& valueText) const = 0;
    virtual bool hasAnalytics() const { return analytics; }
    // The own flag, and then the flags of the types this one is made of.
    virtual bool isAnalyticsEnabled(const ModuleDesc& givenModule) const;
    // A C++ expression that builds the value written as valueText.
    virtual std::string getCppValue(const std::string& valueText, const ModuleDesc& givenModule,
                                    bool fullyQualified) const;
    virtual std::string getZeroValue() const { return "0"; }

    const std::string& getName() const { return name; }
    // The own module; throws ExceptionCore when the type was never entered or its module is gone.
    std::shared_ptr<ModuleDesc> getOwnModule() const;

    std::string name;
    std::weak_ptr<ModuleDesc> module;
    std::string description;
    bool analytics = true;
    std::string entityType;

protected:
    // Resolves typeName in module, throwing when it is missing.
    static std::shared_ptr<TypeDesc> resolveName(const ModuleDesc& module, const std::string& typeName);
    // Throws ExceptionCore "Cyclic definition of type \"%s\" !" with this type's name.
    [[noreturn]] void throwCycle() const;
};

} // namespace Halvo::Core
