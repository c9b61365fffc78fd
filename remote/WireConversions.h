#pragma once

#include <string>

#include "HalvoCore/interface/CoreTypes.pb.h"
#include "HalvoCore/interface/List.h"
#include "HalvoCore/interface/ModuleDesc.h"
#include "HalvoCore/interface/PropertyInfo.h"
#include "HalvoCore/interface/PropertyType.h"
#include "HalvoCore/interface/String.h"
#include "HalvoCore/interface/StringPair.h"
#include "HalvoCore/interface/TypeDesc.h"
#include "HalvoCore/interface/Verbose.h"

// Conversions between the remote core's wire messages and interface values. `to` functions make the
// request side (texts cut at their first NUL), `from` functions read replies (texts kept whole, unset
// fields read as empty). An enum value out of range raises Halvo::CoreI::Exception.
namespace Halvo::Core::Wire {

namespace Proto = ::Halvo::GRPC::Core;

// Text up to the first NUL.
std::string toText(const CoreI::String& text);
// Every byte, embedded NULs included.
CoreI::String fromText(const std::string& bytes);

Proto::EntityList* toEntityList(const CoreI::List<unsigned>& entities);
Proto::StringList* toStringList(const CoreI::List<CoreI::String>& texts);
Proto::PropertyTypeList* toPropertyTypeList(const CoreI::List<CoreI::PropertyType>& types);
Proto::PropertyType toPropertyType(std::int32_t type);
CoreI::PropertyType fromPropertyType(std::int32_t type);
Proto::Verbose toVerbose(std::int32_t level);
CoreI::Verbose fromVerbose(std::int32_t level);

CoreI::List<unsigned> fromEntityList(const Proto::EntityList& entities);
CoreI::List<CoreI::String> fromStringList(const Proto::StringList& texts);
CoreI::List<CoreI::StringPair> fromStringPairList(const Proto::StringPairList& pairs);
CoreI::List<CoreI::List<int>> fromIntListList(const Proto::IntListList& lists);
CoreI::EventDesc fromEventDesc(const Proto::EventDesc& event);
CoreI::List<CoreI::EventDesc> fromEventDescList(const Proto::EventDescList& events);
CoreI::FunctionDesc fromFunctionDesc(const Proto::FunctionDesc& function);
CoreI::List<CoreI::FunctionDesc> fromFunctionDescList(const Proto::FunctionDescList& functions);
CoreI::GroupDesc fromGroupDesc(const Proto::GroupDesc& group);
CoreI::List<CoreI::GroupDesc> fromGroupDescList(const Proto::GroupDescList& groups);
CoreI::ModuleDesc fromModuleDesc(const Proto::ModuleDesc& module);
CoreI::List<CoreI::ModuleDesc> fromModuleDescList(const Proto::ModuleDescList& modules);
CoreI::TypeDesc fromTypeDesc(const Proto::TypeDesc& type);
CoreI::List<CoreI::TypeDesc> fromTypeDescList(const Proto::TypeDescList& types);
CoreI::TypeDescDef fromTypeDescDef(const Proto::TypeDescDef& definition);
CoreI::PropertyInfo fromPropertyInfo(const Proto::PropertyInfo& info);
CoreI::List<CoreI::PropertyInfo> fromPropertyInfoList(const Proto::PropertyInfoList& infos);
CoreI::List<CoreI::List<CoreI::PropertyInfo>> fromPropertyInfoListList(const Proto::PropertyInfoListList& lists);
CoreI::EnumPropertyInfo fromEnumPropertyInfo(const Proto::EnumPropertyInfo& info);

} // namespace Halvo::Core::Wire
