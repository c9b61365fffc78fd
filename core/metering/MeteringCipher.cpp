/*
 * Turns key text into a cipher block, encrypts a string in place and hashes text to hexadecimal;
 * the functions share no state, so each call stands alone.
 */
#include "core/metering/MeteringCipher.h"

// Must precede the include of md5.h: Crypto++ keeps MD5 in its Weak namespace and expects this
// opt-in.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <crypto++/aes.h>
#include <crypto++/md5.h>
#include <crypto++/modes.h>

namespace Halvo::Core {

namespace {

// The digit's value, 0 to 15, or -1 for any other character.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool parseCipherKey(const std::string& text, CipherBlock& key)
{
    // Filled apart from key, so a bad digit halfway leaves the caller's block whole.
    CipherBlock parsed{};
    if (text.size() != parsed.size() * 2)
        return false;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        const int high = hexDigit(text[2 * i]);
        const int low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // The first digit is the high half: "3f" gives 3 * 16 + 15 = 63.
        parsed[i] = static_cast<unsigned char>(high * 16 + low);
    }
    key = parsed;
    return true;
}

void encryptCfb(std::string& bytes, const CipherBlock& key, const CipherBlock& iv)
{
    if (bytes.empty())
        return;
    // The mode's default feedback size is the cipher's block: CFB128.
    CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption cipher(key.data(), key.size(), iv.data());
    auto* data = reinterpret_cast<CryptoPP::byte*>(&bytes[0]);
    cipher.ProcessData(data, data, bytes.size());
}

std::string md5Hex(const std::string& text)
{
    CryptoPP::Weak::MD5 hash;
    CryptoPP::byte digest[CryptoPP::Weak::MD5::DIGESTSIZE];
    hash.CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * sizeof digest);
    for (CryptoPP::byte b : digest) {
        // High half first, so byte 10 becomes "0a", keeping its leading zero.
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0F];
    }
    return hex;
}

} // namespace Halvo::Core
