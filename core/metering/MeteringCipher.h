#pragma once

#include <array>
#include <string>

namespace Halvo::Core {

// The cryptography of the usage-data payload: AES-128 in CFB mode with full-block feedback, and MD5
// digests of the user texts. The peer decrypts with the same parameters, so they must not change.
using CipherBlock = std::array<unsigned char, 16>;

// Reads a key written as exactly 32 hexadecimal digits (either case). On any other text returns false
// and leaves key untouched.
bool parseCipherKey(const std::string& text, CipherBlock& key);

// Encrypts bytes in place with AES-128 in CFB mode, 16-byte feedback, starting from the given
// initialisation vector: the cipher text has the length of the plain text (no padding).
void encryptCfb(std::string& bytes, const CipherBlock& key, const CipherBlock& iv);

// The MD5 digest of the text's bytes as 32 lower-case hexadecimal digits.
std::string md5Hex(const std::string& text);

} // namespace Halvo::Core
