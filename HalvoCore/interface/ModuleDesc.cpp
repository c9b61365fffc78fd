/*
 * Builds the records that describe a module, from parameters up through functions, events, groups
 * and constants to the module itself. Each record gets a default constructor, a constructor that
 * fills it member by member, and copy operations expanded from the macro in RecordCopy.inc. The
 * nesting makes a ModuleDesc a whole tree: copying one copies its groups, their functions and the
 * parameters of those.
 */
#include "HalvoCore/interface/ModuleDesc.h"

#include "HalvoCore/interface/RecordCopy.inc"

namespace Halvo::CoreI {

// Even an empty record allocates: each String member starts as a one-byte buffer, so default
// construction can throw std::bad_alloc.
ParameterDesc::ParameterDesc() = default;
ParameterDesc::ParameterDesc(String name, TypeDesc type, String description, bool optional, String defaultValue,
                             String disableValue, List<StringPair> attributes, List<StringPair> predefinedValues)
    : name(name), type(type), description(description), optional(optional), defaultValue(defaultValue),
      disableValue(disableValue), attributes(attributes), predefinedValues(predefinedValues)
{
}
HVO_DEFINE_RECORD_COPY(ParameterDesc);

FunctionDesc::FunctionDesc() = default;
FunctionDesc::FunctionDesc(String name, String module, List<ParameterDesc> parameters, List<ParameterDesc> returns,
                           String description, Stability stability)
    : name(name), module(module), parameters(parameters), returns(returns), description(description),
      stability(stability)
{
}
HVO_DEFINE_RECORD_COPY(FunctionDesc);

EventDesc::EventDesc() = default;
// Module and name are both String, so arguments given in FunctionDesc's order, name first, compile
// and land in the wrong members.
EventDesc::EventDesc(String module, String name, String description, List<ParameterDesc> parameters)
    : module(module), name(name), description(description), parameters(parameters)
{
}
HVO_DEFINE_RECORD_COPY(EventDesc);

GroupDesc::GroupDesc() = default;
GroupDesc::GroupDesc(String name, String description, List<FunctionDesc> functions)
    : name(name), description(description), functions(functions)
{
}
HVO_DEFINE_RECORD_COPY(GroupDesc);

ConstantDesc::ConstantDesc() = default;
ConstantDesc::ConstantDesc(String name, String value, TypeDesc type, String description)
    : name(name), value(value), type(type), description(description)
{
}
HVO_DEFINE_RECORD_COPY(ConstantDesc);

ModuleDesc::ModuleDesc() = default;
ModuleDesc::ModuleDesc(String name, String description, String author, List<GroupDesc> groups,
                       List<TypeDesc> types, List<ConstantDesc> constants, List<String> dependencies,
                       Stability stability)
    : name(name), description(description), author(author), groups(groups), types(types), constants(constants),
      dependencies(dependencies), stability(stability)
{
}
HVO_DEFINE_RECORD_COPY(ModuleDesc);

} // namespace Halvo::CoreI
