#pragma once

#include <string>

// Conversions between UTF-8 and UTF-16, and Base64. Stateless, so safe on any thread.
namespace Halvo::Common {

// UTF-16 to UTF-8. An unpaired surrogate raises std::range_error("bad conversion").
std::string toUtf8(const std::u16string& text);

// UTF-8 to UTF-16; a code point above U+FFFF becomes a surrogate pair. Malformed UTF-8 (stray or
// missing continuation bytes, overlong forms, encoded surrogates, values above U+10FFFF) raises
// std::range_error("bad conversion").
std::u16string toWide(const std::string& text);

// Base64 with the standard alphabet and '=' padding, no line breaks. A negative length, or a null
// pointer with a positive length, raises std::invalid_argument.
std::string base64Encode(const void* bytes, int length);

} // namespace Halvo::Common
