/*
 * Converts between the core's value types and the protobuf messages of its remote interface. The
 * to-functions build parts of a request, the list ones as heap messages for the request to own;
 * the from-functions build results out of a response. Larger descriptions are assembled from
 * smaller converters, from modules down through groups and functions to parameters and types, with
 * fromList repeating a converter over a list. Enumeration numbers checked here raise an exception
 * when out of range, and that gives up the whole conversion, not just the one element.
 */
#include "remote/WireConversions.h"

#include <cstring>
#include <memory>

#include "HalvoCore/interface/Exception.h"

namespace Halvo::Core::Wire {

using CoreI::List;
using CoreI::String;

namespace {

// Being noreturn, it can end a switch or a check in functions that return a value, with no dummy
// return after it.
[[noreturn]] void invalid(const char* message)
{
    throw CoreI::Exception(String(message));
}

// A wire list wrapper (one repeated field `list`) into a List, element by element.
template <typename Value, typename Wire, typename Convert>
List<Value> fromList(const Wire& wire, Convert convert)
{
    // The list is made at full length first, so each element is assigned in place: a wire list of
    // three fills data[0] to data[2]. An empty one skips the loop. When convert throws, the
    // unfinished list is destroyed on the way out.
    List<Value> values(static_cast<std::uint64_t>(wire.list_size()));
    for (int i = 0; i < wire.list_size(); ++i)
        values.data[i] = convert(wire.list(i));
    return values;
}

List<int> fromIntList(const Proto::IntList& wire)
{
    List<int> values(static_cast<std::uint64_t>(wire.list_size()));
    // An empty wire list may have no buffer, and memcpy needs valid pointers even for zero bytes.
    // The raw copy relies on the wire elements having the size of int: three values of 4 bytes
    // copy 12.
    if (wire.list_size() > 0)
        std::memcpy(values.data, wire.list().data(), sizeof(int) * static_cast<std::size_t>(wire.list_size()));
    return values;
}

// Accepts 0 to 5; -1 and 6 raise. The check comes before the cast, which would let any number
// through, so a new Stability value needs the bound raised too.
CoreI::Stability fromStability(std::int32_t stability)
{
    if (stability < 0 || stability > 5)
        invalid("invalid Stability value");
    return static_cast<CoreI::Stability>(stability);
}

CoreI::StringPair fromStringPair(const Proto::StringPair& pair)
{
    return CoreI::StringPair(fromText(pair.key()), fromText(pair.value()));
}

CoreI::SelType fromSelType(const Proto::SelType& wire)
{
    CoreI::SelType type;
    type.name = fromText(wire.name());
    type.type = fromText(wire.type());
    type.defaultValue = fromText(wire.defaultvalue());
    type.description = fromText(wire.description());
    return type;
}

// The type is carried as text, not as a nested type description, so converting a field leads to no
// further types.
CoreI::Field fromField(const Proto::Field& wire)
{
    return CoreI::Field(fromText(wire.name()), fromText(wire.type()), fromText(wire.module()),
                        fromText(wire.defaultvalue()), fromText(wire.description()), fromText(wire.disablevalue()),
                        fromStringPairList(wire.predefinedvalues()));
}

// Attributes and predefined values have the same type, so swapping them here would compile
// unnoticed. A type number refused by fromTypeDesc fails the whole parameter.
CoreI::ParameterDesc fromParameterDesc(const Proto::ParameterDesc& wire)
{
    return CoreI::ParameterDesc(fromText(wire.name()), fromTypeDesc(wire.type()), fromText(wire.description()),
                                wire.optional(), fromText(wire.defaultvalue()), fromText(wire.disablevalue()),
                                fromStringPairList(wire.attributes()), fromStringPairList(wire.predefinedvalues()));
}

List<CoreI::ParameterDesc> fromParameterDescList(const Proto::ParameterDescList& wire)
{
    return fromList<CoreI::ParameterDesc>(wire, fromParameterDesc);
}

CoreI::ConstantDesc fromConstantDesc(const Proto::ConstantDesc& wire)
{
    CoreI::ConstantDesc constant;
    constant.name = fromText(wire.name());
    constant.value = fromText(wire.value());
    constant.type = fromTypeDesc(wire.type());
    constant.description = fromText(wire.description());
    return constant;
}

} // namespace

// A text without data becomes an empty string, since building a std::string from a null pointer is
// undefined.
std::string toText(const String& text)
{
    return text.data == nullptr ? std::string() : std::string(text.data);
}

String fromText(const std::string& bytes)
{
    return String(bytes);
}

// The caller takes ownership of the returned message; an empty list still yields a message, with
// no elements.
Proto::EntityList* toEntityList(const List<unsigned>& entities)
{
    auto* wire = new Proto::EntityList();
    // Resize creates the elements, set to 0, because set_list may only write at an index that
    // exists.
    wire->mutable_list()->Resize(static_cast<int>(entities.count), 0);
    for (std::uint64_t i = 0; i < entities.count; ++i)
        wire->set_list(static_cast<int>(i), entities.data[i]);
    return wire;
}

Proto::StringList* toStringList(const List<String>& texts)
{
    auto* wire = new Proto::StringList();
    // Reserve only makes room and leaves the size at 0, so the loop appends with add_list rather
    // than writing by index.
    wire->mutable_list()->Reserve(static_cast<int>(texts.count));
    for (std::uint64_t i = 0; i < texts.count; ++i)
        wire->add_list(toText(texts.data[i]));
    return wire;
}

Proto::PropertyTypeList* toPropertyTypeList(const List<CoreI::PropertyType>& types)
{
    // Owned until every value converted, so a refused value leaks nothing.
    auto wire = std::make_unique<Proto::PropertyTypeList>();
    wire->mutable_list()->Reserve(static_cast<int>(types.count));
    for (std::uint64_t i = 0; i < types.count; ++i)
        wire->add_list(toPropertyType(types.data[i]));
    return wire.release();
}

// Both bounds are inclusive: 40 passes, 41 and -1 raise. The number is kept as it is, so both
// PropertyType enumerations must number their values alike. A bad value within a list stops
// toPropertyTypeList at that element.
Proto::PropertyType toPropertyType(std::int32_t type)
{
    if (type < 0 || type > 40)
        invalid("invalid PropertyType value");
    return static_cast<Proto::PropertyType>(type);
}

// The same range as toPropertyType; the two bounds have to change together.
CoreI::PropertyType fromPropertyType(std::int32_t type)
{
    if (type < 0 || type > 40)
        invalid("invalid PropertyType value");
    return CoreI::PropertyType(type);
}

// Maps name by name instead of casting, so the two enumerations need not share numbers. It takes a
// plain integer so that an unknown level reaches the default branch and raises. A new level needs
// a case here and in fromVerbose.
Proto::Verbose toVerbose(std::int32_t level)
{
    switch (level) {
    case CoreI::Verbose::ERR: return Proto::VERBOSE_ERR;
    case CoreI::Verbose::WARNING: return Proto::VERBOSE_WARNING;
    case CoreI::Verbose::INFO: return Proto::VERBOSE_INFO;
    case CoreI::Verbose::SCRIPT: return Proto::VERBOSE_SCRIPT;
    default: invalid("invalid Verbose value");
    }
}

// Also used for levels arriving with relayed events, where the exception for an unknown level is
// caught and logged by the listener thread.
CoreI::Verbose fromVerbose(std::int32_t level)
{
    switch (level) {
    case Proto::VERBOSE_ERR: return CoreI::Verbose::ERR;
    case Proto::VERBOSE_WARNING: return CoreI::Verbose::WARNING;
    case Proto::VERBOSE_INFO: return CoreI::Verbose::INFO;
    case Proto::VERBOSE_SCRIPT: return CoreI::Verbose::SCRIPT;
    default: invalid("invalid Verbose value");
    }
}

List<unsigned> fromEntityList(const Proto::EntityList& wire)
{
    List<unsigned> values(static_cast<std::uint64_t>(wire.list_size()));
    // Copied as one block under the same conditions as in fromIntList: not when empty, and with
    // elements of equal size.
    if (wire.list_size() > 0)
        std::memcpy(values.data, wire.list().data(), sizeof(unsigned) * static_cast<std::size_t>(wire.list_size()));
    return values;
}

List<String> fromStringList(const Proto::StringList& wire)
{
    return fromList<String>(wire, fromText);
}

List<CoreI::StringPair> fromStringPairList(const Proto::StringPairList& wire)
{
    return fromList<CoreI::StringPair>(wire, fromStringPair);
}

// Each inner list is converted by its own fromIntList call, so lengths may differ: {1, 2} and {}
// give lists of 2 and 0 elements.
List<List<int>> fromIntListList(const Proto::IntListList& wire)
{
    return fromList<List<int>>(wire, fromIntList);
}

CoreI::EventDesc fromEventDesc(const Proto::EventDesc& wire)
{
    CoreI::EventDesc event;
    event.module = fromText(wire.module());
    event.name = fromText(wire.name());
    event.description = fromText(wire.description());
    event.parameters = fromParameterDescList(wire.parameters());
    return event;
}

List<CoreI::EventDesc> fromEventDescList(const Proto::EventDescList& wire)
{
    return fromList<CoreI::EventDesc>(wire, fromEventDesc);
}

// Parameters and returns share one type and one converter, so only their position in the
// constructor call tells them apart.
CoreI::FunctionDesc fromFunctionDesc(const Proto::FunctionDesc& wire)
{
    return CoreI::FunctionDesc(fromText(wire.name()), fromText(wire.module()), fromParameterDescList(wire.parameters()),
                               fromParameterDescList(wire.returns()), fromText(wire.description()),
                               fromStability(wire.stability()));
}

List<CoreI::FunctionDesc> fromFunctionDescList(const Proto::FunctionDescList& wire)
{
    return fromList<CoreI::FunctionDesc>(wire, fromFunctionDesc);
}

CoreI::GroupDesc fromGroupDesc(const Proto::GroupDesc& wire)
{
    CoreI::GroupDesc group;
    group.name = fromText(wire.name());
    group.description = fromText(wire.description());
    group.functions = fromFunctionDescList(wire.functions());
    return group;
}

List<CoreI::GroupDesc> fromGroupDescList(const Proto::GroupDescList& wire)
{
    return fromList<CoreI::GroupDesc>(wire, fromGroupDesc);
}

// Reaches every level below it, so one bad stability or type number in a nested function or
// parameter fails the whole module, and with it the list made by fromModuleDescList.
CoreI::ModuleDesc fromModuleDesc(const Proto::ModuleDesc& wire)
{
    return CoreI::ModuleDesc(fromText(wire.name()), fromText(wire.description()), fromText(wire.author()),
                             fromGroupDescList(wire.groups()), fromTypeDescList(wire.types()),
                             fromList<CoreI::ConstantDesc>(wire.constants(), fromConstantDesc),
                             fromStringList(wire.dependencies()), fromStability(wire.stability()));
}

List<CoreI::ModuleDesc> fromModuleDescList(const Proto::ModuleDescList& wire)
{
    return fromList<CoreI::ModuleDesc>(wire, fromModuleDesc);
}

CoreI::TypeDesc fromTypeDesc(const Proto::TypeDesc& wire)
{
    // Checked before any text is converted. The number from 0 to 8 is stored as it came, without a
    // cast to an enumeration.
    if (wire.type() < 0 || wire.type() > 8)
        invalid("invalid TypeDescType value");
    CoreI::TypeDesc type;
    type.name = fromText(wire.name());
    type.module = fromText(wire.module());
    type.type = wire.type();
    type.description = fromText(wire.description());
    type.definition = fromTypeDescDef(wire.definition());
    return type;
}

List<CoreI::TypeDesc> fromTypeDescList(const Proto::TypeDescList& wire)
{
    return fromList<CoreI::TypeDesc>(wire, fromTypeDesc);
}

// The alternatives name other types by text only and never hold a TypeDesc, so the conversion of
// nested descriptions ends here and cannot recurse.
CoreI::TypeDescDef fromTypeDescDef(const Proto::TypeDescDef& wire)
{
    // Every present alternative fills its own member, whatever typeIndex names.
    CoreI::TypeDescDef definition;
    definition.typeIndex = wire.typeindex();
    // An alternative absent from the wire leaves its member as the default constructor made it;
    // the has_ checks do not exclude each other.
    if (wire.has_aliastype())
        definition.aliasType.alias = fromText(wire.aliastype().alias());
    if (wire.has_enumtype()) {
        definition.enumType.values = fromIntList(wire.enumtype().values());
        definition.enumType.labels = fromStringList(wire.enumtype().labels());
        definition.enumType.valueType = fromText(wire.enumtype().valuetype());
    }
    if (wire.has_listtype())
        definition.listType.listType = fromText(wire.listtype().listtype());
    if (wire.has_arraytype()) {
        definition.arrayType.arrayType = fromText(wire.arraytype().arraytype());
        definition.arrayType.size = wire.arraytype().size();
    }
    if (wire.has_structtype())
        definition.structType.fields = fromList<CoreI::Field>(wire.structtype().fields(), fromField);
    if (wire.has_selecttype())
        definition.selectType.types = fromList<CoreI::SelType>(wire.selecttype().types(), fromSelType);
    return definition;
}

// The type is range checked, the subtype passes through as a plain number. Editable, isset and
// delegated stand side by side in the constructor call, so their order matters. The owner entity
// is passed whether or not the property is delegated.
CoreI::PropertyInfo fromPropertyInfo(const Proto::PropertyInfo& wire)
{
    return CoreI::PropertyInfo(fromText(wire.name()), fromPropertyType(wire.type()), wire.subtype(),
                               fromText(wire.value()), wire.user(), fromText(wire.defaultvalue()), wire.editable(),
                               wire.isset(), wire.delegated(), wire.delegatedownerentity(), fromText(wire.group()),
                               fromText(wire.description()));
}

List<CoreI::PropertyInfo> fromPropertyInfoList(const Proto::PropertyInfoList& wire)
{
    return fromList<CoreI::PropertyInfo>(wire, fromPropertyInfo);
}

// Uses the list converter itself as the element converter, so the outer order and each inner order
// stay as received.
List<List<CoreI::PropertyInfo>> fromPropertyInfoListList(const Proto::PropertyInfoListList& wire)
{
    return fromList<List<CoreI::PropertyInfo>>(wire, fromPropertyInfoList);
}

CoreI::EnumPropertyInfo fromEnumPropertyInfo(const Proto::EnumPropertyInfo& wire)
{
    CoreI::EnumPropertyInfo info;
    info.name = fromText(wire.name());
    info.values = fromIntList(wire.values());
    info.labels = fromStringList(wire.labels());
    return info;
}

} // namespace Halvo::Core::Wire
