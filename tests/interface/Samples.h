/*
 * Builds interface values from an integer seed and turns them into text. The specialisations of
 * sample build a struct from samples of its parts, and the render overloads walk the same nesting
 * down to single numbers and bytes. A test renders a value, copies it, renders the copy and
 * compares the two strings. A new interface type needs both a render overload and a sample
 * specialisation before it can be used as a list element here.
 */
#pragma once

// Values of every interface type with every member set, and a text rendering of every member (all
// bytes of a String, the count and elements of a List), so that a test can compare two values
// member by member and see which member differs.

#include <cstdint>
#include <string>

#include "HalvoCore/interface/List.h"
#include "HalvoCore/interface/ModuleDesc.h"
#include "HalvoCore/interface/PropertyInfo.h"
#include "HalvoCore/interface/PropertyType.h"
#include "HalvoCore/interface/Results.h"
#include "HalvoCore/interface/String.h"
#include "HalvoCore/interface/StringPair.h"
#include "HalvoCore/interface/TypeDesc.h"

namespace Halvo::CoreI::samples {

// ---- rendering

inline std::string render(int value)
{
    return std::to_string(value);
}

// The suffix keeps the type visible in the text: 7 as an int renders as 7, as an unsigned 7u and
// as a 64-bit count 7L.
inline std::string render(unsigned value)
{
    return std::to_string(value) + "u";
}

inline std::string render(bool value)
{
    return value ? "true" : "false";
}

inline std::string render(std::int64_t value)
{
    return std::to_string(value) + "L";
}

inline std::string render(PropertyType value)
{
    return "PropertyType(" + std::to_string(static_cast<std::int32_t>(value)) + ")";
}

inline std::string render(Stability value)
{
    return "Stability(" + std::to_string(static_cast<std::int32_t>(value)) + ")";
}

// Every byte of the buffer, the terminating NUL and any bytes after an embedded NUL included.
inline std::string render(const String& value)
{
    // A missing buffer gets its own text, so it never compares equal to an empty but allocated
    // one.
    if (value.data == nullptr)
        return "String(null)";
    // The size comes first, so a difference in length shows even where the bytes look alike. Three
    // bytes a, b and NUL render as String(3:"ab\0").
    std::string text = "String(" + std::to_string(value.size) + ":\"";
    for (std::uint64_t i = 0; i < value.size; ++i) {
        const char byte = value.data[i];
        if (byte == '\0')
            text += "\\0";
        else
            text += byte;
    }
    return text + "\")";
}

// Declared ahead of its definition because the struct overloads below are ordinary functions:
// their calls are resolved where they stand and must already see the list version.
template <typename T>
std::string render(const List<T>& list);

inline std::string render(const StringPair& value)
{
    return "StringPair{" + render(value.key) + ", " + render(value.value) + "}";
}

inline std::string render(const SelType& value)
{
    return "SelType{" + render(value.name) + ", " + render(value.type) + ", " + render(value.defaultValue) + ", "
           + render(value.description) + "}";
}

inline std::string render(const Field& value)
{
    return "Field{" + render(value.name) + ", " + render(value.type) + ", " + render(value.module) + ", "
           + render(value.defaultValue) + ", " + render(value.description) + ", " + render(value.disableValue) + ", "
           + render(value.predefinedValues) + "}";
}

// Renders every alternative, not just the one typeIndex selects, so a copy that drops an inactive
// alternative is noticed. The base alternative appears only as a fixed word, so a difference
// inside it would not show.
inline std::string render(const TypeDescDef& value)
{
    return "TypeDescDef{" + render(value.typeIndex) + ", base, alias " + render(value.aliasType.alias) + ", enum "
           + render(value.enumType.values) + " " + render(value.enumType.labels) + " "
           + render(value.enumType.valueType) + ", list " + render(value.listType.listType) + ", array "
           + render(value.arrayType.arrayType) + " " + render(value.arrayType.size) + ", struct "
           + render(value.structType.fields) + ", select " + render(value.selectType.types) + "}";
}

inline std::string render(const TypeDesc& value)
{
    return "TypeDesc{" + render(value.name) + ", " + render(value.module) + ", " + render(value.type) + ", "
           + render(value.description) + ", " + render(value.definition) + "}";
}

// The type is rendered in full with its definition, so one parameter already covers the nested
// lists of fields and select types.
inline std::string render(const ParameterDesc& value)
{
    return "ParameterDesc{" + render(value.name) + ", " + render(value.type) + ", " + render(value.description) + ", "
           + render(value.optional) + ", " + render(value.defaultValue) + ", " + render(value.disableValue) + ", "
           + render(value.attributes) + ", " + render(value.predefinedValues) + "}";
}

inline std::string render(const FunctionDesc& value)
{
    return "FunctionDesc{" + render(value.name) + ", " + render(value.module) + ", " + render(value.parameters) + ", "
           + render(value.returns) + ", " + render(value.description) + ", " + render(value.stability) + "}";
}

inline std::string render(const EventDesc& value)
{
    return "EventDesc{" + render(value.module) + ", " + render(value.name) + ", " + render(value.description) + ", "
           + render(value.parameters) + "}";
}

inline std::string render(const GroupDesc& value)
{
    return "GroupDesc{" + render(value.name) + ", " + render(value.description) + ", " + render(value.functions) + "}";
}

inline std::string render(const ConstantDesc& value)
{
    return "ConstantDesc{" + render(value.name) + ", " + render(value.value) + ", " + render(value.type) + ", "
           + render(value.description) + "}";
}

inline std::string render(const ModuleDesc& value)
{
    return "ModuleDesc{" + render(value.name) + ", " + render(value.description) + ", " + render(value.author) + ", "
           + render(value.groups) + ", " + render(value.types) + ", " + render(value.constants) + ", "
           + render(value.dependencies) + ", " + render(value.stability) + "}";
}

inline std::string render(const PropertyInfo& value)
{
    return "PropertyInfo{" + render(value.name) + ", " + render(value.type) + ", " + render(value.subType) + ", "
           + render(value.value) + ", " + render(value.user) + ", " + render(value.defaultValue) + ", "
           + render(value.editable) + ", " + render(value.isSet) + ", " + render(value.delegated) + ", "
           + render(value.delegatedOwnerEntity) + ", " + render(value.group) + ", " + render(value.description) + "}";
}

inline std::string render(const EnumPropertyInfo& value)
{
    return "EnumPropertyInfo{" + render(value.name) + ", " + render(value.values) + ", " + render(value.labels) + "}";
}

inline std::string render(const checkForUpdatesReturn& value)
{
    return "checkForUpdatesReturn{" + render(value.newVersionAvailable) + ", " + render(value.newVersion) + ", "
           + render(value.newVersionLink) + ", " + render(value.htmlInfo) + "}";
}

// Defined after all the other overloads for a reason: the call for an element is looked up here,
// and argument-dependent lookup does not search the samples namespace for types that live outside
// it. A render overload added below this point would not be found for list elements.
template <typename T>
std::string render(const List<T>& list)
{
    // A list without an array differs from an empty one: the first renders as List(no array, count
    // 0), the second as List(0)[].
    if (list.data == nullptr)
        return "List(no array, count " + std::to_string(list.count) + ")";
    // The integer list of seed 1 renders as List(2)[-1011, -1012].
    std::string text = "List(" + std::to_string(list.count) + ")[";
    for (std::uint64_t i = 0; i < list.count; ++i)
        text += (i == 0 ? "" : ", ") + render(list.data[i]);
    return text + "]";
}

// ---- values with every member set, different for every seed

template <typename T>
T sample(int seed);

// The label names the member and the number names the seed, as in key#3, so swapped members show
// up even though they share a seed.
inline String text(const char* what, int seed)
{
    return String(std::string(what) + "#" + std::to_string(seed));
}

// Two elements, both different from each other and from those of other seeds.
template <typename T>
List<T> sampleList(int seed)
{
    // The element seeds come from the digits of the parent seed: seed 1 gives 11 and 12, seed 2
    // gives 21 and 22. Each level of nesting multiplies by ten, so start from small seeds: a
    // ModuleDesc of seed 1 already reaches 1122222 in its deepest list, and a large seed would
    // overflow int.
    List<T> list(2);
    list.data[0] = sample<T>(seed * 10 + 1);
    list.data[1] = sample<T>(seed * 10 + 2);
    return list;
}

template <>
inline int sample<int>(int seed)
{
    // Negative for the seeds used here, so a lost sign shows: seed 11 gives -1011.
    return -1000 - seed;
}

template <>
inline unsigned sample<unsigned>(int seed)
{
    // Above the largest 32-bit signed value, 2147483647, so a detour through int would show as a
    // negative number.
    return 4000000000u + static_cast<unsigned>(seed);
}

template <>
inline PropertyType sample<PropertyType>(int seed)
{
    // The remainder keeps the number between 0 and 40 for seeds that are not negative: 50 gives 9.
    // Seeds that are 41 apart therefore share a value.
    return PropertyType(seed % 41);
}

template <>
inline String sample<String>(int seed)
{
    return text("text", seed);
}

template <>
inline StringPair sample<StringPair>(int seed)
{
    return StringPair(text("key", seed), text("value", seed));
}

template <>
inline SelType sample<SelType>(int seed)
{
    return SelType(text("name", seed), text("type", seed), text("default", seed), text("description", seed));
}

template <>
inline Field sample<Field>(int seed)
{
    // The nested pairs use derived seeds: for seed 1 they are key#11 with value#11 and key#12 with
    // value#12.
    return Field(text("name", seed), text("type", seed), text("module", seed), text("default", seed),
                 text("description", seed), text("disable", seed), sampleList<StringPair>(seed));
}

// Every alternative filled, whatever typeIndex says: copies must carry all seven.
template <>
inline TypeDescDef sample<TypeDescDef>(int seed)
{
    // The array size moves with the seed as well, 4 for seed 1, while typeIndex stays 6 for every
    // seed.
    return TypeDescDef(6, BaseTypeDesc(), AliasTypeDesc(text("alias", seed)),
                       EnumTypeDesc(sampleList<int>(seed), sampleList<String>(seed), text("valueType", seed)),
                       ListTypeDesc(text("listType", seed)), ArrayTypeDesc(text("arrayType", seed), 3 + seed),
                       StructTypeDesc(sampleList<Field>(seed)), SelectTypeDesc(sampleList<SelType>(seed)));
}

template <>
inline TypeDesc sample<TypeDesc>(int seed)
{
    // Only the texts and the definition depend on the seed; the type is STRUCT each time.
    return TypeDesc(text("name", seed), text("module", seed), static_cast<int>(TypeDescType::STRUCT),
                    text("description", seed), sample<TypeDescDef>(seed));
}

template <>
inline ParameterDesc sample<ParameterDesc>(int seed)
{
    // Two neighbouring members are lists of the same type, so the second gets a shifted seed. For
    // seed 1 the attributes hold key#11 and key#12 and the predefined values key#10011 and
    // key#10012, and a mix-up of the two shows.
    return ParameterDesc(text("name", seed), sample<TypeDesc>(seed), text("description", seed), true,
                         text("default", seed), text("disable", seed), sampleList<StringPair>(seed),
                         sampleList<StringPair>(seed + 1000));
}

template <>
inline FunctionDesc sample<FunctionDesc>(int seed)
{
    // Parameters and returns are told apart by the same shift of 1000.
    return FunctionDesc(text("name", seed), text("module", seed), sampleList<ParameterDesc>(seed),
                        sampleList<ParameterDesc>(seed + 1000), text("description", seed), Stability::BETA);
}

template <>
inline EventDesc sample<EventDesc>(int seed)
{
    // The module comes before the name here, the other way round than in FunctionDesc and
    // TypeDesc.
    return EventDesc(text("module", seed), text("name", seed), text("description", seed),
                     sampleList<ParameterDesc>(seed));
}

template <>
inline GroupDesc sample<GroupDesc>(int seed)
{
    return GroupDesc(text("name", seed), text("description", seed), sampleList<FunctionDesc>(seed));
}

template <>
inline ConstantDesc sample<ConstantDesc>(int seed)
{
    return ConstantDesc(text("name", seed), text("value", seed), sample<TypeDesc>(seed), text("description", seed));
}

template <>
inline ModuleDesc sample<ModuleDesc>(int seed)
{
    // The largest sample: groups lead to functions, parameters, types, fields and pairs, so
    // copying it exercises nearly every list type at once.
    return ModuleDesc(text("name", seed), text("description", seed), text("author", seed),
                      sampleList<GroupDesc>(seed), sampleList<TypeDesc>(seed), sampleList<ConstantDesc>(seed),
                      sampleList<String>(seed), Stability::OBSOLETE);
}

template <>
inline PropertyInfo sample<PropertyInfo>(int seed)
{
    // The numbers follow the seed, 51 for the subtype and 8u for the owner entity with seed 1,
    // while the type and the four flags are fixed. Editable is the only false flag among them.
    return PropertyInfo(text("name", seed), PropertyType::ENTITY, 50 + seed, text("value", seed), true,
                        text("default", seed), false, true, true, 7u + static_cast<unsigned>(seed), text("group", seed),
                        text("description", seed));
}

template <>
inline EnumPropertyInfo sample<EnumPropertyInfo>(int seed)
{
    // Both lists use the same seed, so values and labels match by position: -1011 goes with
    // text#11 for seed 1.
    return EnumPropertyInfo(text("name", seed), sampleList<int>(seed), sampleList<String>(seed));
}

template <>
inline checkForUpdatesReturn sample<checkForUpdatesReturn>(int seed)
{
    return checkForUpdatesReturn(true, text("version", seed), text("link", seed), text("info", seed));
}

// Lists have specialisations of their own so that code templated on the sampled type can ask for a
// list in the same way as for a struct.
template <>
inline List<int> sample<List<int>>(int seed)
{
    return sampleList<int>(seed);
}

template <>
inline List<PropertyInfo> sample<List<PropertyInfo>>(int seed)
{
    return sampleList<PropertyInfo>(seed);
}

} // namespace Halvo::CoreI::samples
