#pragma once

// Reads what the usage-data sender posted, with Crypto++ directly: the peer's side of the envelope.

#include <crypto++/aes.h>
#include <crypto++/base64.h>
#include <crypto++/filters.h>
#include <crypto++/hex.h>
#include <crypto++/modes.h>

#include <string>

#include "support/LoopbackHttpServer.h"

namespace Halvo::Testing {

inline const std::string kMeteringKey = "00112233445566778899aabbccddeeff";
inline const std::string kOtherMeteringKey = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";

inline std::string decodeHex(const std::string& hex)
{
    std::string bytes;
    CryptoPP::StringSource source(hex, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(bytes)));
    return bytes;
}

// AES-128 CFB (full-block feedback) with the key as the initialisation vector.
inline std::string cfbWithKeyAsIv(const std::string& text, const std::string& hexKey, bool encrypt)
{
    const std::string key = decodeHex(hexKey);
    const auto* keyBytes = reinterpret_cast<const CryptoPP::byte*>(key.data());
    std::string out(text.size(), '\0');
    if (text.empty())
        return out;
    const auto* in = reinterpret_cast<const CryptoPP::byte*>(text.data());
    auto* result = reinterpret_cast<CryptoPP::byte*>(&out[0]);
    if (encrypt) {
        CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption cipher(keyBytes, key.size(), keyBytes);
        cipher.ProcessData(result, in, text.size());
    } else {
        CryptoPP::CFB_Mode<CryptoPP::AES>::Decryption cipher(keyBytes, key.size(), keyBytes);
        cipher.ProcessData(result, in, text.size());
    }
    return out;
}

inline std::string base64(const std::string& bytes)
{
    std::string text;
    CryptoPP::StringSource source(bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
    return text;
}

// What the sender puts in "filename": the Base64 of the encrypted name.
inline std::string encryptedName(const std::string& name, const std::string& hexKey = kMeteringKey)
{
    return base64(cfbWithKeyAsIv(name, hexKey, true));
}

// The event JSON inside a posted envelope, or a text starting with "bad envelope" when the body does
// not have the exact envelope form.
inline std::string openEnvelope(const std::string& body, const std::string& hexKey = kMeteringKey)
{
    const std::string head = "{\"analytics_version\":\"1.0.0.0\",\"encrypted\":\"";
    const std::string tail = "\"}";
    if (body.size() < head.size() + tail.size() || body.compare(0, head.size(), head) != 0 ||
        body.compare(body.size() - tail.size(), tail.size(), tail) != 0)
        return "bad envelope: " + body;
    const std::string encoded = body.substr(head.size(), body.size() - head.size() - tail.size());
    std::string cipherText;
    CryptoPP::StringSource source(encoded, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(cipherText)));
    if (base64(cipherText) != encoded)
        return "bad envelope: not canonical Base64: " + encoded;
    return cfbWithKeyAsIv(cipherText, hexKey, false);
}

} // namespace Halvo::Testing
