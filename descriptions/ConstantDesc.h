#pragma once

#include <memory>
#include <string>

namespace Halvo::Core {

class TypeDesc;

// One named constant of a module.
class ConstantDesc
{
public:
    ConstantDesc() = default;
    ConstantDesc(std::string name, std::shared_ptr<TypeDesc> type, std::string value)
        : name(std::move(name)), type(std::move(type)), value(std::move(value))
    {
    }
    virtual ~ConstantDesc() = default;

    std::string name;
    // Shared: a type replaced in its module stays alive for the constants that use it.
    std::shared_ptr<TypeDesc> type;
    // As written in the description file.
    std::string value;
    std::string description;
};

} // namespace Halvo::Core
