/*
 * Explicitly instantiates the list template for the element types that hosts and library exchange;
 * the record headers are included because constructing, copying and destroying elements needs
 * their complete types.
 */
#include "HalvoCore/interface/List.h"

#include "HalvoCore/interface/ModuleDesc.h"
#include "HalvoCore/interface/PropertyInfo.h"
#include "HalvoCore/interface/PropertyType.h"
#include "HalvoCore/interface/StringPair.h"
#include "HalvoCore/interface/TypeDesc.h"

// The one copy of every list that crosses the interface.
namespace Halvo::CoreI {

template class List<int>;
template class List<unsigned>;
template class List<String>;
template class List<PropertyType>;
template class List<StringPair>;
template class List<SelType>;
template class List<Field>;
template class List<ParameterDesc>;
template class List<FunctionDesc>;
template class List<EventDesc>;
template class List<GroupDesc>;
template class List<ConstantDesc>;
template class List<TypeDesc>;
template class List<ModuleDesc>;
template class List<PropertyInfo>;
// An outer list of 2 starts as two inner lists with null data and count 0.
template class List<List<int>>;
template class List<List<PropertyInfo>>;

} // namespace Halvo::CoreI
