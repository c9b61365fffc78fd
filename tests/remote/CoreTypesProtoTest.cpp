// The shared wire values: the generated descriptors of "HalvoCore/interface/CoreTypes.proto"
// against the expected schema, and the bytes that peers rely on.

#include "HalvoCore/interface/CoreTypes.pb.h"
#include "remote/WireTestSupport.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>

namespace Halvo::GRPC::Core {
namespace {

using google::protobuf::Message;
using Testing::bytesOf;
using Testing::hexOf;
using Testing::MessageRow;

// ---------------------------------------------------------------------------------------------
// Expected schema, in declaration order.

struct EnumValueRow {
  // One value of an enum: its full generated name and its wire number. The number is what travels,
  // so a renamed value keeps old peers readable while a renumbered one does not.
  const char* name;
  int number;
};

// The name is given without its package; the enum test prepends "Halvo.GRPC.Core." before
// comparing.
struct EnumRow {
  const char* name;
  std::vector<EnumValueRow> values;
};

// Compared by index, both for the enums and for the values inside each. A new value therefore
// needs its row at the same position as in the schema, not just anywhere in the list. Each name
// carries the enum's name as a prefix because protobuf puts enum values in the scope around the
// enum, where equal names of two enums would collide.
const std::vector<EnumRow> kEnums = {
    {"InheritableBool",
     {{"INHERITABLEBOOL_False", 0}, {"INHERITABLEBOOL_True", 1}, {"INHERITABLEBOOL_Inherited", 2}}},
    {"PropertyType",
     {{"PROPERTYTYPE_STRING", 0},           {"PROPERTYTYPE_STRINGLIST", 1},
      {"PROPERTYTYPE_INTEGER", 2},          {"PROPERTYTYPE_BOUNDED_INTEGER", 3},
      {"PROPERTYTYPE_UNSIGNED_INTEGER", 4}, {"PROPERTYTYPE_SHORT", 5},
      {"PROPERTYTYPE_UNSIGNED_SHORT", 6},   {"PROPERTYTYPE_IDENTIFIER", 7},
      {"PROPERTYTYPE_IDENTIFIERLIST", 8},   {"PROPERTYTYPE_BOOLEAN", 9},
      {"PROPERTYTYPE_INHERITABLEBOOL", 10}, {"PROPERTYTYPE_REAL", 11},
      {"PROPERTYTYPE_REALLIST", 12},        {"PROPERTYTYPE_COEFF", 13},
      {"PROPERTYTYPE_PERCENT", 14},         {"PROPERTYTYPE_COLOR", 15},
      {"PROPERTYTYPE_COLOR_ALPHA", 16},     {"PROPERTYTYPE_DATE", 17},
      {"PROPERTYTYPE_ANGLE", 18},           {"PROPERTYTYPE_DISTANCE", 19},
      {"PROPERTYTYPE_SOCKET_PROTOCOL", 22}, {"PROPERTYTYPE_POINT2", 23},
      {"PROPERTYTYPE_POINT3", 24},          {"PROPERTYTYPE_AXIS3", 25},
      {"PROPERTYTYPE_VECTOR3", 26},         {"PROPERTYTYPE_POINT3LIST", 27},
      {"PROPERTYTYPE_POINT4", 28},          {"PROPERTYTYPE_POINT4LIST", 29},
      {"PROPERTYTYPE_MATRIX4", 30},         {"PROPERTYTYPE_QUATERNION", 31},
      {"PROPERTYTYPE_BOUNDS1D", 32},        {"PROPERTYTYPE_BOUNDS2D", 33},
      {"PROPERTYTYPE_TEXTUREDEF", 34},      {"PROPERTYTYPE_COLORORTEXTURE", 35},
      {"PROPERTYTYPE_COEFFORTEXTURE", 36},  {"PROPERTYTYPE_ENTITY", 37},
      {"PROPERTYTYPE_FILEPATH", 38},        {"PROPERTYTYPE_ENUM", 39},
      {"PROPERTYTYPE_UNKNOWN", 40}}},
    {"Stability",
     {{"STABILITY_DEVELOPMENT", 0}, {"STABILITY_EXPERIMENTAL", 1}, {"STABILITY_BETA", 2},
      {"STABILITY_STABLE", 3}, {"STABILITY_DEPRECATED", 4}, {"STABILITY_OBSOLETE", 5}}},
    {"TypeDescType",
     {{"TYPEDESCTYPE_UNKNOWN", 0}, {"TYPEDESCTYPE_BASE", 1}, {"TYPEDESCTYPE_ALIAS", 2},
      {"TYPEDESCTYPE_ENUM", 3}, {"TYPEDESCTYPE_LIST", 4}, {"TYPEDESCTYPE_STRUCT", 5},
      {"TYPEDESCTYPE_ARRAY", 6}, {"TYPEDESCTYPE_SELECT", 7}, {"TYPEDESCTYPE_FUNCPTR", 8}}},
    {"Verbose",
     {{"VERBOSE_ERR", 0}, {"VERBOSE_WARNING", 1}, {"VERBOSE_INFO", 2}, {"VERBOSE_SCRIPT", 3}}},
};

// Empty first, then alphabetical.
const std::vector<MessageRow> kMessages = {
    {"Empty", ""},
    {"AliasTypeDesc", "1 alias string"},
    {"ArrayTypeDesc", "1 arrayType string; 2 size int32"},
    {"AutoValueReturn", "1 values StringPairList; 2 message string"},
    {"BoolList", "1 list repeated bool packed"},
    {"BoundedInteger", "1 value int32; 2 min int32; 3 max int32"},
    {"ByteList", "1 list bytes"},
    {"Color", "1 r double; 2 g double; 3 b double"},
    {"ColorAlpha", "1 r double; 2 g double; 3 b double; 4 a double"},
    {"ColorAlphaList", "1 list repeated ColorAlpha"},
    {"ColorList", "1 list repeated Color"},
    {"ConstantDesc", "1 name string; 2 value string; 3 type TypeDesc; 4 description string"},
    {"ConstantDescList", "1 list repeated ConstantDesc"},
    {"DoubleList", "1 list repeated double packed"},
    {"DoubleListList", "1 list repeated DoubleList"},
    {"EntityList", "1 list repeated uint32 packed"},
    {"EntityListList", "1 list repeated EntityList"},
    {"EnumPropertyInfo", "1 name string; 2 values IntList; 3 labels StringList"},
    {"EnumTypeDesc", "1 values IntList; 2 labels StringList; 3 valueType string"},
    {"EventDesc", "1 module string; 2 name string; 3 description string; 4 parameters ParameterDescList"},
    {"EventDescList", "1 list repeated EventDesc"},
    {"Field",
     "1 name string; 2 type string; 3 module string; 4 defaultValue string; 5 description string;"
     "6 disableValue string; 7 predefinedValues StringPairList"},
    {"FieldList", "1 list repeated Field"},
    {"FilePathList", "1 list repeated string"},
    {"Format", "1 name string; 2 extensions StringList"},
    {"FormatList", "1 list repeated Format"},
    {"FunctionDesc",
     "1 name string; 2 module string; 3 parameters ParameterDescList; 4 returns ParameterDescList;"
     "5 description string; 6 stability Stability"},
    {"FunctionDescList", "1 list repeated FunctionDesc"},
    {"GroupDesc", "1 name string; 2 description string; 3 functions FunctionDescList"},
    {"GroupDescList", "1 list repeated GroupDesc"},
    {"IdentPair", "1 key uint32; 2 value uint32"},
    {"IdentPairList", "1 list repeated IdentPair"},
    {"InheritableBoolList", "1 list repeated InheritableBool"},
    {"IntList", "1 list repeated int32 packed"},
    {"IntListList", "1 list repeated IntList"},
    {"ListTypeDesc", "1 listType string"},
    {"ModuleDesc",
     "1 name string; 2 description string; 3 author string; 4 groups GroupDescList;"
     "5 types TypeDescList; 6 constants ConstantDescList; 7 dependencies StringList;"
     "8 stability Stability"},
    {"ModuleDescList", "1 list repeated ModuleDesc"},
    {"ParallelCallback", "1 todo int32"},
    {"ParameterDesc",
     "1 name string; 2 type TypeDesc; 3 description string; 4 optional bool;"
     "5 defaultValue string; 6 disableValue string; 7 attributes StringPairList;"
     "8 predefinedValues StringPairList"},
    {"ParameterDescList", "1 list repeated ParameterDesc"},
    {"PropertyInfo",
     "1 name string; 2 type PropertyType; 3 subType int32; 4 value string; 5 user bool;"
     "6 defaultValue string; 7 editable bool; 8 isSet bool; 9 delegated bool;"
     "10 delegatedOwnerEntity uint32; 11 group string; 12 description string"},
    {"PropertyInfoList", "1 list repeated PropertyInfo"},
    {"PropertyInfoListList", "1 list repeated PropertyInfoList"},
    {"PropertyTypeList", "1 list repeated PropertyType"},
    {"PtrList", "1 list repeated uint64 packed"},
    {"SelType", "1 name string; 2 type string; 3 defaultValue string; 4 description string"},
    {"SelTypeList", "1 list repeated SelType"},
    {"SelectTypeDesc", "1 types SelTypeList"},
    {"StringList", "1 list repeated string"},
    {"StringPair", "1 key string; 2 value string"},
    {"StringPairList", "1 list repeated StringPair"},
    {"StringPairListList", "1 list repeated StringPairList"},
    {"StructTypeDesc", "1 fields FieldList"},
    {"TypeDesc", "1 name string; 2 module string; 3 type TypeDescType; 4 description string; 5 definition TypeDescDef"},
    {"TypeDescDef",
     "1 typeIndex int32; 2 baseType optional Empty; 3 aliasType optional AliasTypeDesc;"
     "4 enumType optional EnumTypeDesc; 5 listType optional ListTypeDesc;"
     "6 arrayType optional ArrayTypeDesc; 7 structType optional StructTypeDesc;"
     "8 selectType optional SelectTypeDesc"},
    {"TypeDescList", "1 list repeated TypeDesc"},
    {"ULongList", "1 list repeated uint64 packed"},
};

// Finds the file in the pool that the generated code registers itself in, by the import path given
// to the protobuf compiler. A build that compiles the schema under another path does not find it
// here. The descriptor belongs to the pool, so the reference stays valid for the whole run.
const google::protobuf::FileDescriptor& typesFile() {
  const google::protobuf::FileDescriptor* file =
      google::protobuf::DescriptorPool::generated_pool()->FindFileByName("HalvoCore/interface/CoreTypes.proto");
  EXPECT_NE(file, nullptr);
  return *file;
}

// ---------------------------------------------------------------------------------------------
// Descriptors

TEST(CoreTypesProtoTest, FileIsRegisteredUnderItsImportPathWithPackageAndNoOptions) {
  const google::protobuf::FileDescriptor& file = typesFile();
  EXPECT_EQ(file.name(), "HalvoCore/interface/CoreTypes.proto");
  // Compares addresses, not contents: the class Empty must come from the very descriptor found by
  // path, not from an equal schema registered elsewhere.
  EXPECT_EQ(&file, Empty::descriptor()->file());
  EXPECT_EQ(file.package(), "Halvo.GRPC.Core");
  EXPECT_EQ(file.syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
  // Zero dependencies also means that Empty is the package's own message and not the one from
  // google/protobuf/empty.proto.
  EXPECT_EQ(file.dependency_count(), 0);
  EXPECT_EQ(file.service_count(), 0);
  EXPECT_EQ(file.extension_count(), 0);
  // An options message with nothing set serializes to zero bytes, so a size of 0 rules out every
  // option at once without naming them. The enum test uses the same check for enums and their
  // values.
  EXPECT_EQ(file.options().ByteSizeLong(), 0u);
}

TEST(CoreTypesProtoTest, EnumsHaveTheirValuesInOrder) {
  const google::protobuf::FileDescriptor& file = typesFile();
  // Has to stop the test on a mismatch, since the loop indexes kEnums with the descriptor's count.
  // The same holds for the value count further down.
  ASSERT_EQ(file.enum_type_count(), static_cast<int>(kEnums.size()));
  for (int i = 0; i < file.enum_type_count(); ++i) {
    const google::protobuf::EnumDescriptor& actual = *file.enum_type(i);
    const EnumRow& expected = kEnums[i];
    SCOPED_TRACE(expected.name);
    EXPECT_EQ(actual.full_name(), std::string("Halvo.GRPC.Core.") + expected.name);
    EXPECT_EQ(actual.options().ByteSizeLong(), 0u);
    // The numbers 20 and 21 missing from PropertyType are merely unnamed; they are not declared as
    // reserved.
    EXPECT_EQ(actual.reserved_range_count(), 0);
    ASSERT_EQ(actual.value_count(), static_cast<int>(expected.values.size()));
    for (int v = 0; v < actual.value_count(); ++v) {
      EXPECT_EQ(actual.value(v)->name(), expected.values[v].name);
      EXPECT_EQ(actual.value(v)->number(), expected.values[v].number);
      EXPECT_EQ(actual.value(v)->options().ByteSizeLong(), 0u);
    }
  }
}

TEST(CoreTypesProtoTest, MessagesHaveTheirFieldsInOrder) {
  // A row spells each field as number, name and type, with semicolons between fields, as in "1
  // arrayType string; 2 size int32". An empty string, as for Empty, stands for a message without
  // fields.
  Testing::expectMessages(typesFile(), kMessages);
}

TEST(CoreTypesProtoTest, MessagesAfterEmptyAreInAlphabeticalOrder) {
  const google::protobuf::FileDescriptor& file = typesFile();
  // Guarantees that the loop below compares at least one pair; with fewer messages it would pass
  // without checking anything.
  ASSERT_GT(file.message_type_count(), 2);
  EXPECT_EQ(file.message_type(0)->name(), "Empty");
  // Starts at 2 so that the first pair is messages 1 and 2. Empty at index 0 is left out, as it
  // would sort after AliasTypeDesc. The order is by byte value, upper case before lower case,
  // which is why SelTypeList comes before SelectTypeDesc: 'T' is 0x54 and 'e' is 0x65.
  for (int i = 2; i < file.message_type_count(); ++i) {
    EXPECT_LT(file.message_type(i - 1)->name(), file.message_type(i)->name());
  }
}

TEST(CoreTypesProtoTest, GeneratedClassesUseTheFullRuntime) {
  // Checked at compile time. Deriving from Message, not just MessageLite, is what gives the
  // classes the descriptors and reflection that the tests above rely on.
  static_assert(std::is_base_of<google::protobuf::Message, PropertyInfo>::value);
  static_assert(std::is_base_of<google::protobuf::internal::ZeroFieldsBase, Empty>::value);
  static_assert(std::is_same<decltype(std::declval<PropertyInfo>().type()), PropertyType>::value);
  // Ties the C++ constants to the same numbers as the table, here the last value of three enums.
  static_assert(VERBOSE_SCRIPT == 3 && TYPEDESCTYPE_FUNCPTR == 8 && PROPERTYTYPE_UNKNOWN == 40);
  // Default instances are usable before anything was built.
  EXPECT_EQ(TypeDesc::default_instance().definition().typeindex(), 0);
  // Reading an unset message field yields that type's default instance, never null, so getters can
  // be chained. Only the has_ call tells an absent message from a default one.
  EXPECT_FALSE(TypeDesc::default_instance().definition().has_basetype());
}

// ---------------------------------------------------------------------------------------------
// Encodings

using Testing::EncodingCase;
using Testing::make;

// Each row holds a title, a function that builds the message, and the expected bytes in hex. A tag
// is the field number times 8 plus the wire type: 0A is field 1 with a length (1 * 8 + 2), 08 is
// field 1 as a varint. Negative int32 values are sign-extended to 64 bits before encoding, and 64
// bits in groups of 7 make the ten bytes of the -1 row.
const EncodingCase kEncodings[] = {
    {"Empty is zero bytes", [] { return make<Empty>([](Empty&) {}); }, ""},
    {"empty EntityList is zero bytes", [] { return make<EntityList>([](EntityList&) {}); }, ""},
    {"default ModuleDesc is zero bytes", [] { return make<ModuleDesc>([](ModuleDesc&) {}); }, ""},
    {"default ModuleDescList is zero bytes", [] { return make<ModuleDescList>([](ModuleDescList&) {}); }, ""},
    {"a present but default element is written with length 0",
     [] { return make<ModuleDescList>([](ModuleDescList& m) { m.add_list(); }); }, "0A 00"},
    {"EntityList is one packed record",
     [] {
       // Tag 0A, length 4, then the varints. 300 is 2 * 128 + 44: the low group 44 (2C) goes first
       // with the continuation bit set, giving AC, followed by 02.
       return make<EntityList>([](EntityList& m) {
         m.add_list(1);
         m.add_list(2);
         m.add_list(300);
       });
     },
     "0A 04 01 02 AC 02"},
    {"a negative int32 takes ten bytes in a packed list",
     [] { return make<IntList>([](IntList& m) { m.add_list(-1); }); },
     "0A 0A FF FF FF FF FF FF FF FF FF 01"},
    {"repeated enums are packed without an option",
     [] {
       // Enum values travel as varints of their number: 2 for INTEGER, and 40 (hex 28) for
       // UNKNOWN, which is not the zero value in this enum.
       return make<PropertyTypeList>([](PropertyTypeList& m) {
         m.add_list(PROPERTYTYPE_INTEGER);
         m.add_list(PROPERTYTYPE_UNKNOWN);
       });
     },
     "0A 02 02 28"},
    {"InheritableBoolList is packed",
     [] {
       return make<InheritableBoolList>([](InheritableBoolList& m) {
         m.add_list(INHERITABLEBOOL_True);
         m.add_list(INHERITABLEBOOL_Inherited);
       });
     },
     "0A 02 01 02"},
    {"BoolList is packed",
     [] {
       // The false element is written as 00. Leaving out defaults applies to single fields only;
       // dropping an element would change the length of the list.
       return make<BoolList>([](BoolList& m) {
         m.add_list(true);
         m.add_list(false);
       });
     },
     "0A 02 01 00"},
    {"DoubleList is packed",
     [] { return make<DoubleList>([](DoubleList& m) { m.add_list(1.0); }); },
     "0A 08 00 00 00 00 00 00 F0 3F"},
    {"PtrList carries 64 bits",
     [] { return make<PtrList>([](PtrList& m) { m.add_list(0x100000000ull); }); },
     "0A 05 80 80 80 80 10"},
    {"strings are one record each",
     [] {
       // Values with a length of their own cannot be packed, so the tag 0A is repeated for each
       // string.
       return make<StringList>([](StringList& m) {
         m.add_list("a");
         m.add_list("bc");
       });
     },
     "0A 01 61 0A 02 62 63"},
    {"ByteList carries any bytes", [] { return make<ByteList>([](ByteList& m) { m.set_list(std::string("\xFF\x00", 2)); }); },
     "0A 02 FF 00"},
    {"-0.0 is written", [] { return make<Color>([](Color& m) { m.set_r(-0.0); }); },
     "09 00 00 00 00 00 00 00 80"},
    {"0.0 is not written", [] { return make<Color>([](Color& m) { m.set_r(0.0); m.set_g(1.0); }); },
     "11 00 00 00 00 00 00 F0 3F"},
    {"a present base type with type index 0",
     [] { return make<TypeDescDef>([](TypeDescDef& m) { m.mutable_basetype(); }); }, "12 00"},
    {"structure fields keep their order",
     [] {
       // 3A is field 7 with a length (7 * 8 + 2 = 58). Its 12 bytes are the FieldList: tag and
       // length, then 10 bytes of content. Those are two fields of 5 bytes each, 0A 03 around 0A
       // 01 78 for "x" and the same with 79 for "y".
       return make<TypeDescDef>([](TypeDescDef& m) {
         // The type index is an ordinary field, written as 08 06. Creating the structure
         // alternative does not set it, so a sender has to fill in both.
         m.set_typeindex(6);
         FieldList* fields = m.mutable_structtype()->mutable_fields();
         fields->add_list()->set_name("x");
         fields->add_list()->set_name("y");
       });
     },
     "08 06 3A 0C 0A 0A 0A 03 0A 01 78 0A 03 0A 01 79"},
    {"PropertyInfo tags are one byte up to field 12",
     [] {
       // The tags are 0A, 10 (field 2), 38 (field 7), 50 (field 10) and 62 (field 12 with a
       // length: 12 * 8 + 2 = 98). One byte is enough up to field 15; a field numbered 16 or
       // higher would take a two-byte tag.
       return make<PropertyInfo>([](PropertyInfo& m) {
         m.set_name("a");
         m.set_type(PROPERTYTYPE_UNKNOWN);
         m.set_editable(true);
         m.set_delegatedownerentity(300);
         m.set_description("d");
       });
     },
     "0A 01 61 10 28 38 01 50 AC 02 62 01 64"},
    {"a parameter with an absent type",
     [] {
       // 1A is the parameter list (field 3), 0A 02 its one element, and 20 01 the bool in field 4
       // of that element. Nothing is written for field 2, the type.
       // AbsentParameterTypeReadsAsEmptyDescription parses these same bytes.
       return make<FunctionDesc>([](FunctionDesc& m) { m.mutable_parameters()->add_list()->set_optional(true); });
     },
     "1A 04 0A 02 20 01"},
    {"enum labels and values need not agree in length",
     [] {
       // Three values and two labels: 12 05 wraps the packed values and 1A 06 wraps the labels.
       // The format does not tie the two lists together, so a reader that pairs them by index must
       // check both sizes.
       return make<EnumPropertyInfo>([](EnumPropertyInfo& m) {
         for (int value : {1, 2, 3}) {
           m.mutable_values()->add_list(value);
         }
         m.mutable_labels()->add_list("a");
         m.mutable_labels()->add_list("b");
       });
     },
     "12 05 0A 03 01 02 03 1A 06 0A 01 61 0A 01 62"},
};

TEST(CoreTypesProtoTest, MessagesSerializeToTheExpectedBytesAndParseBack) {
  Testing::expectEncodings(kEncodings);
}

// A parser accepts either form for a repeated number and appends elements in the order they
// arrive. In the mixed row, 08 01 gives 1 as a single varint, then 0A 03 holds 2 and 300 in three
// bytes.
TEST(CoreTypesProtoTest, RepeatedNumbersParseInPackedAndUnpackedForm) {
  const char* const forms[] = {
      "0A 04 01 02 AC 02",        // packed
      "08 01 08 02 08 AC 02",     // unpacked
      "08 01 0A 03 02 AC 02",     // both
      "0A 01 01 0A 01 02 08 AC 02",  // several packed records
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    EntityList list;
    ASSERT_TRUE(list.ParseFromString(bytesOf(form)));
    // Stops before the element checks below, which would otherwise index past a shorter list.
    ASSERT_EQ(list.list_size(), 3);
    EXPECT_EQ(list.list(0), 1u);
    EXPECT_EQ(list.list(1), 2u);
    EXPECT_EQ(list.list(2), 300u);
    // Whatever form came in, writing gives one packed record. Re-encoded bytes thus may differ
    // from the received ones although the content is equal.
    EXPECT_EQ(hexOf(list.SerializeAsString()), "0A 04 01 02 AC 02");
  }
}

TEST(CoreTypesProtoTest, PropertyTypeKeepsEveryNumberIncludingUnnamedOnes) {
  // 0 to 40 are the interface's types (20 and 21 have no name here); 99 is outside all of them.
  std::vector<int> numbers;
  for (int number = 0; number <= 40; ++number) {
    numbers.push_back(number);
  }
  // Proto3 enums are open: a number without a name is kept in the field, not replaced by 0 or
  // moved to the unknown fields. A switch over the type must therefore expect values outside the
  // enum.
  numbers.push_back(99);
  for (int number : numbers) {
    SCOPED_TRACE(number);
    PropertyInfo sent;
    sent.set_type(static_cast<PropertyType>(number));
    PropertyInfo received;
    ASSERT_TRUE(received.ParseFromString(sent.SerializeAsString()));
    // Compared as int, since 20, 21 and 99 have no constant to compare with.
    EXPECT_EQ(static_cast<int>(received.type()), number);
    // For number 0 both strings are empty: a default is not written, and the receiver gets 0 from
    // the absence of the field.
    EXPECT_EQ(received.SerializeAsString(), sent.SerializeAsString());
  }
  // Having no name shows only in the lookup, which returns null. Code that prints a type by its
  // name has to handle that for numbers the loop above accepts.
  EXPECT_EQ(PropertyType_descriptor()->FindValueByNumber(20), nullptr);
  EXPECT_EQ(PropertyType_descriptor()->FindValueByNumber(21), nullptr);
}

// In the first case 7A is field 15 with a length (15 * 8 + 2 = 122). In the second, 08 05 carries
// field 1 as a varint although key is a string, so the parser treats it as unknown and leaves the
// "k" read before untouched.
TEST(CoreTypesProtoTest, UnknownFieldsPassThroughUnchanged) {
  const struct {
    const char* what;
    const char* hex;
  } cases[] = {
      {"undeclared field 15", "0A 01 6B 12 01 76 7A 01 41"},
      {"declared number with another wire type", "0A 01 6B 12 01 76 08 05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StringPair pair;
    ASSERT_TRUE(pair.ParseFromString(bytesOf(c.hex)));
    EXPECT_EQ(pair.key(), "k");
    EXPECT_EQ(pair.value(), "v");
    // Equal bytes come back only because the unknown field stands last in both inputs: known
    // fields are written first and the unknown ones after them.
    EXPECT_EQ(hexOf(pair.SerializeAsString()), c.hex);
  }
}

TEST(CoreTypesProtoTest, LastScalarWinsAndRepeatedMessageFieldsMerge) {
  PropertyInfo info;
  // The type arrives twice, 10 02 before the name and 10 05 after it. The later 5 replaces the 2,
  // and the name in between is kept.
  ASSERT_TRUE(info.ParseFromString(bytesOf("10 02 0A 01 61 10 05")));
  EXPECT_EQ(info.type(), PROPERTYTYPE_SHORT);
  EXPECT_EQ(info.name(), "a");

  TypeDesc type;
  // 2A is the definition (field 5), present twice: first with type index 6, then with an empty
  // structure type (3A 00). The second occurrence is merged into the first, so both parts are
  // there afterwards; replacing it would reset the index to 0.
  ASSERT_TRUE(type.ParseFromString(bytesOf("2A 02 08 06 2A 02 3A 00")));
  EXPECT_EQ(type.definition().typeindex(), 6);
  EXPECT_TRUE(type.definition().has_structtype());
}

TEST(CoreTypesProtoTest, TypeDefinitionAlternativesHaveTheirOwnPresence) {
  TypeDescDef both;
  // 1A is the alias type and 2A the list type, both empty. The alternatives are separate optional
  // fields, not a oneof, where the later one would have cleared the earlier. A reader therefore
  // cannot assume that at most one of them is set.
  ASSERT_TRUE(both.ParseFromString(bytesOf("1A 00 2A 00")));
  EXPECT_TRUE(both.has_aliastype());
  EXPECT_TRUE(both.has_listtype());
  EXPECT_FALSE(both.has_basetype());
  EXPECT_FALSE(both.has_enumtype());
  EXPECT_FALSE(both.has_arraytype());
  EXPECT_FALSE(both.has_structtype());
  EXPECT_FALSE(both.has_selecttype());

  TypeDescDef base;
  // Index 0 is never written, so these two bytes are all there is of a base type; its presence is
  // what sets it apart from an empty definition.
  ASSERT_TRUE(base.ParseFromString(bytesOf("12 00")));
  EXPECT_TRUE(base.has_basetype());
  EXPECT_EQ(base.typeindex(), 0);

  // An absent definition reads as the default: type index 0 and no alternative.
  TypeDesc noDefinition;
  // Only the name "t" is sent.
  ASSERT_TRUE(noDefinition.ParseFromString(bytesOf("0A 01 74")));
  EXPECT_FALSE(noDefinition.has_definition());
  EXPECT_EQ(noDefinition.definition().typeindex(), 0);
  EXPECT_FALSE(noDefinition.definition().has_basetype());
}

TEST(CoreTypesProtoTest, AbsentParameterTypeReadsAsEmptyDescription) {
  FunctionDesc function;
  ASSERT_TRUE(function.ParseFromString(bytesOf("1A 04 0A 02 20 01")));
  // The return list is absent from the bytes and reads as an empty one, so callers can loop over
  // it without asking for presence first.
  EXPECT_EQ(function.returns().list_size(), 0);
  ASSERT_EQ(function.parameters().list_size(), 1);
  const ParameterDesc& parameter = function.parameters().list(0);
  EXPECT_TRUE(parameter.optional());
  // Message fields track presence even without the optional keyword, so a missing type can be told
  // from one sent with defaults. The getters below give the same values in both cases.
  EXPECT_FALSE(parameter.has_type());
  EXPECT_EQ(parameter.type().name(), "");
  EXPECT_EQ(parameter.type().module(), "");
  // The UNKNOWN value of this enum is 0, so an absent type reads as unknown. PropertyType differs:
  // its 0 is STRING and its UNKNOWN is 40.
  EXPECT_EQ(parameter.type().type(), TYPEDESCTYPE_UNKNOWN);
  EXPECT_EQ(parameter.type().definition().typeindex(), 0);
}

// Proto3 requires valid UTF-8 in string fields, while bytes fields take anything. The same input
// goes to both kinds, so the outcome depends on the declared field type alone.
TEST(CoreTypesProtoTest, InvalidUtf8FailsToParseInStringFieldsOnly) {
  const struct {
    const char* what;
    // Makes a new message for its case, held through the common base class because the three types
    // differ.
    std::function<std::unique_ptr<Message>()> make;
    bool parses;
    // The full name of the field that the error must mention, or null where nothing may be logged.
    const char* fieldPath;
  } cases[] = {
      {"StringList", [] { return std::unique_ptr<Message>(new StringList); }, false, "Halvo.GRPC.Core.StringList.list"},
      {"FilePathList", [] { return std::unique_ptr<Message>(new FilePathList); }, false,
       "Halvo.GRPC.Core.FilePathList.list"},
      {"ByteList", [] { return std::unique_ptr<Message>(new ByteList); }, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop so that the text left by one case cannot satisfy the checks of the
    // next.
    Testing::ProtobufLog log;
    std::unique_ptr<Message> message = c.make();
    // A string of length 1 holding FF, a byte that occurs nowhere in valid UTF-8.
    EXPECT_EQ(message->ParseFromString(bytesOf("0A 01 FF")), c.parses);
    if (c.fieldPath) {
      EXPECT_NE(log.text().find("ERROR"), std::string::npos) << log.text();
      EXPECT_NE(log.text().find(c.fieldPath), std::string::npos) << log.text();
      EXPECT_NE(log.text().find("parsing"), std::string::npos) << log.text();
    } else {
      EXPECT_EQ(log.text(), "");
    }
  }
}

// The two directions are not symmetric: writing bad text only logs, while parsing the same bytes
// as a StringList fails, as the test above shows. A sender sees no failure in the result, so text
// of uncertain encoding has to be checked before it is put into a message.
TEST(CoreTypesProtoTest, InvalidUtf8IsWrittenUnchangedWithAnError) {
  Testing::ProtobufLog log;
  StringList list;
  list.add_list("\xFF");
  EXPECT_EQ(hexOf(list.SerializeAsString()), "0A 01 FF");
  EXPECT_NE(log.text().find("ERROR"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("Halvo.GRPC.Core.StringList.list"), std::string::npos) << log.text();
  // The word for the direction separates this error from the one logged on parsing, which names
  // the same field.
  EXPECT_NE(log.text().find("serializing"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace Halvo::GRPC::Core
