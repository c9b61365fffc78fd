#pragma once

#include "HalvoCore/interface/Export.h"
#include "HalvoCore/interface/List.h"
#include "HalvoCore/interface/Stability.h"
#include "HalvoCore/interface/String.h"
#include "HalvoCore/interface/StringPair.h"
#include "HalvoCore/interface/TypeDesc.h"

// Descriptions of modules and of what they declare. Every record is plain data whose members follow
// the fields of the wire message of the same name, in order; copies are deep and member by member.

namespace Halvo::CoreI {

// A parameter or a return value of a function or an event.
struct HVO_EXPORT ParameterDesc
{
    ParameterDesc();
    ParameterDesc(String name, TypeDesc type, String description, bool optional, String defaultValue,
                  String disableValue, List<StringPair> attributes, List<StringPair> predefinedValues);
    ParameterDesc(const ParameterDesc& other);
    ParameterDesc& operator=(const ParameterDesc& other);
    ~ParameterDesc();

    String name;
    TypeDesc type;
    String description;
    bool optional = false;
    String defaultValue;
    String disableValue;
    List<StringPair> attributes; // free attributes of the parameter
    List<StringPair> predefinedValues;
};

extern template class List<ParameterDesc>;

struct HVO_EXPORT FunctionDesc
{
    FunctionDesc();
    FunctionDesc(String name, String module, List<ParameterDesc> parameters, List<ParameterDesc> returns,
                 String description, Stability stability);
    FunctionDesc(const FunctionDesc& other);
    FunctionDesc& operator=(const FunctionDesc& other);
    ~FunctionDesc();

    String name;
    String module;
    List<ParameterDesc> parameters;
    List<ParameterDesc> returns;
    String description;
    Stability stability = Stability::STABLE;
};

extern template class List<FunctionDesc>;

// The module comes before the name here, unlike in FunctionDesc, as on the wire.
struct HVO_EXPORT EventDesc
{
    EventDesc();
    EventDesc(String module, String name, String description, List<ParameterDesc> parameters);
    EventDesc(const EventDesc& other);
    EventDesc& operator=(const EventDesc& other);
    ~EventDesc();

    String module;
    String name;
    String description;
    List<ParameterDesc> parameters;
};

extern template class List<EventDesc>;

struct HVO_EXPORT GroupDesc
{
    GroupDesc();
    GroupDesc(String name, String description, List<FunctionDesc> functions);
    GroupDesc(const GroupDesc& other);
    GroupDesc& operator=(const GroupDesc& other);
    ~GroupDesc();

    String name;
    String description;
    List<FunctionDesc> functions;
};

extern template class List<GroupDesc>;

struct HVO_EXPORT ConstantDesc
{
    ConstantDesc();
    ConstantDesc(String name, String value, TypeDesc type, String description);
    ConstantDesc(const ConstantDesc& other);
    ConstantDesc& operator=(const ConstantDesc& other);
    ~ConstantDesc();

    String name;
    String value; // the constant's value as text
    TypeDesc type;
    String description;
};

extern template class List<ConstantDesc>;

struct HVO_EXPORT ModuleDesc
{
    ModuleDesc();
    ModuleDesc(String name, String description, String author, List<GroupDesc> groups, List<TypeDesc> types,
               List<ConstantDesc> constants, List<String> dependencies, Stability stability);
    ModuleDesc(const ModuleDesc& other);
    ModuleDesc& operator=(const ModuleDesc& other);
    ~ModuleDesc();

    String name;
    String description;
    String author;
    List<GroupDesc> groups;
    List<TypeDesc> types;
    List<ConstantDesc> constants;
    List<String> dependencies; // names of the modules this one depends on
    Stability stability = Stability::STABLE;
};

extern template class List<ModuleDesc>;

} // namespace Halvo::CoreI
