#pragma once

#include <cstdint>

#include "HalvoCore/interface/Export.h"
#include "HalvoCore/interface/List.h"
#include "HalvoCore/interface/String.h"
#include "HalvoCore/interface/StringPair.h"

// Descriptions of the types that modules declare. Every record is plain data whose members follow
// the fields of the wire message of the same name, in order; copies are deep and member by member.

namespace Halvo::CoreI {

// The kind of a type, the value of TypeDesc::type. It counts structures before arrays, unlike
// TypeDescDef::typeIndex: STRUCT pairs with typeIndex 6 and ARRAY with typeIndex 5.
enum class TypeDescType : std::int32_t
{
    UNKNOWN = 0,
    BASE = 1,
    ALIAS = 2,
    ENUM = 3,
    LIST = 4,
    STRUCT = 5,
    ARRAY = 6,
    SELECT = 7,
    FUNCPTR = 8,
};

// One alternative of a select type.
struct HVO_EXPORT SelType
{
    SelType();
    SelType(String name, String type, String defaultValue, String description);
    SelType(const SelType& other);
    SelType& operator=(const SelType& other);
    ~SelType();

    String name;
    String type;
    String defaultValue;
    String description;
};

extern template class List<SelType>;

// One field of a structure type.
struct HVO_EXPORT Field
{
    Field();
    Field(String name, String type, String module, String defaultValue, String description,
          String disableValue, List<StringPair> predefinedValues);
    Field(const Field& other);
    Field& operator=(const Field& other);
    ~Field();

    String name;
    String type;
    String module;
    String defaultValue;
    String description;
    String disableValue;
    List<StringPair> predefinedValues;
};

extern template class List<Field>;

// The alternatives of a type definition. A base type needs no definition: its record is empty.
struct HVO_EXPORT BaseTypeDesc
{
};

struct HVO_EXPORT AliasTypeDesc
{
    AliasTypeDesc();
    explicit AliasTypeDesc(String alias);
    AliasTypeDesc(const AliasTypeDesc& other);
    AliasTypeDesc& operator=(const AliasTypeDesc& other);
    ~AliasTypeDesc();

    String alias; // the aliased type's name
};

struct HVO_EXPORT EnumTypeDesc
{
    EnumTypeDesc();
    EnumTypeDesc(List<int> values, List<String> labels, String valueType);
    EnumTypeDesc(const EnumTypeDesc& other);
    EnumTypeDesc& operator=(const EnumTypeDesc& other);
    ~EnumTypeDesc();

    List<int> values;
    List<String> labels; // one label per value, same order
    String valueType;
};

struct HVO_EXPORT ListTypeDesc
{
    ListTypeDesc();
    explicit ListTypeDesc(String listType);
    ListTypeDesc(const ListTypeDesc& other);
    ListTypeDesc& operator=(const ListTypeDesc& other);
    ~ListTypeDesc();

    String listType; // the element type's name
};

struct HVO_EXPORT ArrayTypeDesc
{
    ArrayTypeDesc();
    ArrayTypeDesc(String arrayType, int size);
    ArrayTypeDesc(const ArrayTypeDesc& other);
    ArrayTypeDesc& operator=(const ArrayTypeDesc& other);
    ~ArrayTypeDesc();

    String arrayType; // the element type's name
    int size = 0;     // the fixed length
};

struct HVO_EXPORT StructTypeDesc
{
    StructTypeDesc();
    explicit StructTypeDesc(List<Field> fields);
    StructTypeDesc(const StructTypeDesc& other);
    StructTypeDesc& operator=(const StructTypeDesc& other);
    ~StructTypeDesc();

    List<Field> fields;
};

struct HVO_EXPORT SelectTypeDesc
{
    SelectTypeDesc();
    explicit SelectTypeDesc(List<SelType> types);
    SelectTypeDesc(const SelectTypeDesc& other);
    SelectTypeDesc& operator=(const SelectTypeDesc& other);
    ~SelectTypeDesc();

    List<SelType> types;
};

// The definition of a type. All seven alternatives are always present and always copied;
// typeIndex names the one that carries the definition: 0 none (also a function-pointer type),
// 1 base, 2 alias, 3 enum, 4 list, 5 array, 6 struct, 7 select.
struct HVO_EXPORT TypeDescDef
{
    TypeDescDef();
    TypeDescDef(int typeIndex, BaseTypeDesc baseType, AliasTypeDesc aliasType, EnumTypeDesc enumType,
                ListTypeDesc listType, ArrayTypeDesc arrayType, StructTypeDesc structType,
                SelectTypeDesc selectType);
    TypeDescDef(const TypeDescDef& other);
    TypeDescDef& operator=(const TypeDescDef& other);
    ~TypeDescDef();

    int typeIndex = 0;
    BaseTypeDesc baseType;
    AliasTypeDesc aliasType;
    EnumTypeDesc enumType;
    ListTypeDesc listType;
    ArrayTypeDesc arrayType;
    StructTypeDesc structType;
    SelectTypeDesc selectType;
};

struct HVO_EXPORT TypeDesc
{
    TypeDesc();
    TypeDesc(String name, String module, int type, String description, TypeDescDef definition);
    TypeDesc(const TypeDesc& other);
    TypeDesc& operator=(const TypeDesc& other);
    ~TypeDesc();

    String name;
    String module;  // the module that declares the type
    int type = 0;   // a TypeDescType value
    String description;
    TypeDescDef definition;
};

extern template class List<TypeDesc>;

} // namespace Halvo::CoreI
