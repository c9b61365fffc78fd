/*
 * Builds the records that describe a declared type, from its parts up to TypeDesc, which holds one
 * TypeDescDef with a record for each kind of definition. Structure fields, select alternatives,
 * and list and array elements refer to their types by name as text, so a type that refers to
 * itself still has a finite description.
 */
#include "HalvoCore/interface/TypeDesc.h"

#include "HalvoCore/interface/RecordCopy.inc"

namespace Halvo::CoreI {

SelType::SelType() = default;
SelType::SelType(String name, String type, String defaultValue, String description)
    : name(name), type(type), defaultValue(defaultValue), description(description)
{
}
HVO_DEFINE_RECORD_COPY(SelType);

Field::Field() = default;
Field::Field(String name, String type, String module, String defaultValue, String description,
             String disableValue, List<StringPair> predefinedValues)
    : name(name), type(type), module(module), defaultValue(defaultValue), description(description),
      disableValue(disableValue), predefinedValues(predefinedValues)
{
}
HVO_DEFINE_RECORD_COPY(Field);

AliasTypeDesc::AliasTypeDesc() = default;
AliasTypeDesc::AliasTypeDesc(String alias) : alias(alias) {}
HVO_DEFINE_RECORD_COPY(AliasTypeDesc);

EnumTypeDesc::EnumTypeDesc() = default;
// Values and labels are matched by index, and nothing here checks that the lists are equally long.
EnumTypeDesc::EnumTypeDesc(List<int> values, List<String> labels, String valueType)
    : values(values), labels(labels), valueType(valueType)
{
}
HVO_DEFINE_RECORD_COPY(EnumTypeDesc);

ListTypeDesc::ListTypeDesc() = default;
ListTypeDesc::ListTypeDesc(String listType) : listType(listType) {}
HVO_DEFINE_RECORD_COPY(ListTypeDesc);

ArrayTypeDesc::ArrayTypeDesc() = default;
ArrayTypeDesc::ArrayTypeDesc(String arrayType, int size) : arrayType(arrayType), size(size) {}
HVO_DEFINE_RECORD_COPY(ArrayTypeDesc);

StructTypeDesc::StructTypeDesc() = default;
StructTypeDesc::StructTypeDesc(List<Field> fields) : fields(fields) {}
HVO_DEFINE_RECORD_COPY(StructTypeDesc);

SelectTypeDesc::SelectTypeDesc() = default;
SelectTypeDesc::SelectTypeDesc(List<SelType> types) : types(types) {}
HVO_DEFINE_RECORD_COPY(SelectTypeDesc);

TypeDescDef::TypeDescDef() = default;
// Stores all seven alternatives whatever typeIndex says; the caller must set typeIndex to the one
// it filled, such as 6 with structType.
TypeDescDef::TypeDescDef(int typeIndex, BaseTypeDesc baseType, AliasTypeDesc aliasType, EnumTypeDesc enumType,
                         ListTypeDesc listType, ArrayTypeDesc arrayType, StructTypeDesc structType,
                         SelectTypeDesc selectType)
    : typeIndex(typeIndex), baseType(baseType), aliasType(aliasType), enumType(enumType), listType(listType),
      arrayType(arrayType), structType(structType), selectType(selectType)
{
}
HVO_DEFINE_RECORD_COPY(TypeDescDef);

TypeDesc::TypeDesc() = default;
// The two kind numbers are not compared here, and they differ: a structure has type 5 with
// definition.typeIndex 6, an array type 6 with typeIndex 5.
TypeDesc::TypeDesc(String name, String module, int type, String description, TypeDescDef definition)
    : name(name), module(module), type(type), description(description), definition(definition)
{
}
HVO_DEFINE_RECORD_COPY(TypeDesc);

} // namespace Halvo::CoreI
