#pragma once

// Helpers shared by the wire schema tests: hex byte strings, a check of a generated message
// descriptor against an expected field list, and a capture of the protocol-buffer library's log.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Halvo::Testing {

inline const std::string kPackage = "Halvo.GRPC.Core";

// "0A 04 01 02" -> the four bytes.
inline std::string bytesOf(const std::string& hex) {
  std::string bytes;
  std::istringstream words(hex);
  std::string word;
  while (words >> word) {
    bytes.push_back(static_cast<char>(std::stoi(word, nullptr, 16)));
  }
  return bytes;
}

inline std::string hexOf(const std::string& bytes) {
  std::string hex;
  char buffer[4];
  for (unsigned char byte : bytes) {
    std::snprintf(buffer, sizeof buffer, "%s%02X", hex.empty() ? "" : " ", byte);
    hex += buffer;
  }
  return hex;
}

// One expected field: "<number> <name> [repeated|optional] <type> [packed]", where <type> is a
// scalar type keyword or the short name of an enum or message of the package, and "packed" means
// an explicit [packed = true] option.
struct FieldRow {
  int number = 0;
  std::string name;
  std::string type;
  bool repeated = false;
  bool optional = false;
  bool packed = false;
};

// Rows separated by ';'.
inline std::vector<FieldRow> parseFieldRows(const std::string& text) {
  std::vector<FieldRow> rows;
  std::istringstream items(text);
  std::string item;
  while (std::getline(items, item, ';')) {
    std::istringstream words(item);
    FieldRow row;
    if (!(words >> row.number >> row.name)) {
      continue;
    }
    std::string word;
    while (words >> word) {
      if (word == "repeated") {
        row.repeated = true;
      } else if (word == "optional") {
        row.optional = true;
      } else if (word == "packed") {
        row.packed = true;
      } else {
        row.type = word;
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// The short name of a type of the package, the full name of any other type.
inline std::string shortTypeName(const std::string& fullName) {
  const std::string prefix = kPackage + ".";
  return fullName.compare(0, prefix.size(), prefix) == 0 ? fullName.substr(prefix.size()) : fullName;
}

inline std::string typeNameOf(const google::protobuf::FieldDescriptor& field) {
  if (field.type() == google::protobuf::FieldDescriptor::TYPE_MESSAGE) {
    return shortTypeName(field.message_type()->full_name());
  }
  if (field.type() == google::protobuf::FieldDescriptor::TYPE_ENUM) {
    return shortTypeName(field.enum_type()->full_name());
  }
  return field.type_name();
}

struct MessageRow {
  const char* name;
  const char* fields;
};

// Checks one message: its fields (numbers, names, types, labels, options) in declaration order,
// and that it uses nothing the schema avoids (nesting, extensions, real oneofs, reserved ranges,
// options, JSON names, defaults).
inline void expectMessage(const google::protobuf::Descriptor& message, const MessageRow& expected) {
  SCOPED_TRACE(expected.name);
  EXPECT_EQ(message.name(), expected.name);
  EXPECT_EQ(message.full_name(), kPackage + "." + expected.name);
  const std::vector<FieldRow> rows = parseFieldRows(expected.fields);
  ASSERT_EQ(message.field_count(), static_cast<int>(rows.size()));
  for (int i = 0; i < message.field_count(); ++i) {
    const google::protobuf::FieldDescriptor& field = *message.field(i);
    const FieldRow& row = rows[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(field.number(), row.number);
    EXPECT_EQ(field.name(), row.name);
    EXPECT_EQ(typeNameOf(field), row.type);
    EXPECT_EQ(field.is_repeated(), row.repeated);
    EXPECT_EQ(field.has_optional_keyword(), row.optional);
    EXPECT_EQ(field.real_containing_oneof(), nullptr);
    EXPECT_FALSE(field.has_json_name());
    EXPECT_FALSE(field.has_default_value());
    google::protobuf::FieldOptions options;
    if (row.packed) {
      options.set_packed(true);
    }
    EXPECT_EQ(field.options().SerializeAsString(), options.SerializeAsString());
    if (field.is_repeated() && field.is_packable()) {
      // Packed either by option or by the proto3 rule.
      EXPECT_TRUE(field.is_packed());
    }
  }
  EXPECT_EQ(message.nested_type_count(), 0);
  EXPECT_EQ(message.enum_type_count(), 0);
  EXPECT_EQ(message.extension_count(), 0);
  EXPECT_EQ(message.extension_range_count(), 0);
  EXPECT_EQ(message.reserved_range_count(), 0);
  EXPECT_EQ(message.reserved_name_count(), 0);
  EXPECT_EQ(message.real_oneof_decl_count(), 0);
  EXPECT_EQ(message.options().ByteSizeLong(), 0u);
}

// Every message of a file, in declaration order.
inline void expectMessages(const google::protobuf::FileDescriptor& file,
                           const std::vector<MessageRow>& expected) {
  ASSERT_EQ(file.message_type_count(), static_cast<int>(expected.size()));
  for (int i = 0; i < file.message_type_count(); ++i) {
    expectMessage(*file.message_type(i), expected[i]);
  }
}

// Collects what the protocol-buffer library logs while it lives, and restores the previous handler.
class ProtobufLog {
 public:
  ProtobufLog() {
    lines().clear();
    previous_ = google::protobuf::SetLogHandler(&record);
  }
  ~ProtobufLog() { google::protobuf::SetLogHandler(previous_); }
  ProtobufLog(const ProtobufLog&) = delete;
  ProtobufLog& operator=(const ProtobufLog&) = delete;

  std::string text() const {
    std::string all;
    for (const std::string& line : lines()) {
      all += line + "\n";
    }
    return all;
  }

 private:
  static std::vector<std::string>& lines() {
    static std::vector<std::string> collected;
    return collected;
  }
  static void record(google::protobuf::LogLevel level, const char*, int, const std::string& message) {
    lines().push_back((level == google::protobuf::LOGLEVEL_ERROR ? "ERROR " : "OTHER ") + message);
  }

  google::protobuf::LogHandler* previous_ = nullptr;
};

// One message built by a test and the bytes it must encode to.
struct EncodingCase {
  const char* what;
  std::function<std::unique_ptr<google::protobuf::Message>()> build;
  const char* hex;
};

template <class T>
std::unique_ptr<google::protobuf::Message> make(const std::function<void(T&)>& fill) {
  auto message = std::make_unique<T>();
  fill(*message);
  return message;
}

// Each case serializes to its bytes, and its bytes parse back to an equal message that serializes
// to the same bytes.
template <std::size_t N>
void expectEncodings(const EncodingCase (&cases)[N]) {
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<google::protobuf::Message> message = c.build();
    const std::string expected = bytesOf(c.hex);
    EXPECT_EQ(hexOf(message->SerializeAsString()), hexOf(expected));
    std::unique_ptr<google::protobuf::Message> parsed(message->New());
    ASSERT_TRUE(parsed->ParseFromString(expected));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*parsed, *message))
        << parsed->DebugString();
    EXPECT_EQ(hexOf(parsed->SerializeAsString()), hexOf(expected));
  }
}

}  // namespace Halvo::Testing
