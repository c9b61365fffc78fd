/*
 * Checks the metering cipher against a published test vector and the key parser and digest against
 * fixed values. The hex constants become raw bytes or blocks through two helpers, and encryption
 * replaces the plain text in its own string. The four-block vector also serves for the partial
 * lengths, by comparing prefixes.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/metering/MeteringCipher.h"

namespace Halvo::Core {
namespace {

// Takes two digits for each byte, so "2b7e" gives 0x2b and 0x7e. A single digit left at the end is
// dropped by the i + 1 bound, and a pair such as "zz" makes std::stoi throw.
std::string fromHex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// A constant that does not parse is reported with its text, but the test goes on, as EXPECT does
// not return.
CipherBlock block(const std::string& hex)
{
    CipherBlock result{};
    EXPECT_TRUE(parseCipherKey(hex, result)) << hex;
    return result;
}

// NIST SP 800-38A, F.3.13: CFB128-AES128.Encrypt.
const char kKey[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kIv[] = "000102030405060708090a0b0c0d0e0f";
const char kPlain[] = "6bc1bee22e409f96e93d7e117393172a"
                      "ae2d8a571e03ac9c9eb76fac45af8e51"
                      "30c81c46a35ce411e5fbc1191a0a52ef"
                      "f69f2445df4f9b17ad2b417be66c3710";
const char kCipher[] = "3b3fd92eb72dad20333449f8e83cfb4a"
                       "c8a64537a0b3a93fcde3cdad9f1ce58b"
                       "26751f67a3cbb140b1808cf187a4f4df"
                       "c04b05357c5d1c0eeac4c66f9ff7f2e6";

TEST(MeteringCipher, EncryptsTheCfb128KnownAnswer)
{
    std::string bytes = fromHex(kPlain);
    encryptCfb(bytes, block(kKey), block(kIv));
    EXPECT_EQ(fromHex(kCipher), bytes);
}

TEST(MeteringCipher, PartialBlocksNeedNoPadding)
{
    // The cipher text of any prefix is the prefix of the cipher text: a stream, without padding.
    const std::string plain = fromHex(kPlain);
    const std::string cipher = fromHex(kCipher);
    // With blocks of 16 bytes these are the empty text, two lengths inside the first block, one
    // byte into the second block and one byte short of the full 64.
    for (std::size_t length : {std::size_t(0), std::size_t(1), std::size_t(15), std::size_t(17), std::size_t(63)}) {
        SCOPED_TRACE(length);
        // A new copy for each length, because encryptCfb overwrites its argument.
        std::string bytes = plain.substr(0, length);
        encryptCfb(bytes, block(kKey), block(kIv));
        EXPECT_EQ(cipher.substr(0, length), bytes);
    }
}

TEST(MeteringCipher, Md5GivesLowerCaseHex)
{
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", md5Hex("abc"));
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", md5Hex(""));
    // Bytes, not a C string: an inner zero byte counts.
    EXPECT_NE(md5Hex(std::string("a\0b", 3)), md5Hex("a"));
}

TEST(MeteringCipher, KeysAreExactly32HexDigits)
{
    // The case starting with "0x" has the full 32 characters, so it is the letter x that must
    // refuse it, not the length.
    struct Case
    {
        const char* text;
        bool valid;
    } cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", true},
        {"2B7E151628AED2A6ABF7158809CF4F3C", true},
        {"2b7e151628aed2a6abf7158809cf4f3", false},
        {"2b7e151628aed2a6abf7158809cf4f3c0", false},
        {"2b7e151628aed2a6abf7158809cf4f3g", false},
        {" 2b7e151628aed2a6abf7158809cf4f3", false},
        {"0x7e151628aed2a6abf7158809cf4f3c", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CipherBlock key{};
        // The filler differs from 0x2b, the first byte of both accepted keys, so key[0] shows
        // whether the parser wrote to the output.
        key.fill(0xAA);
        EXPECT_EQ(c.valid, parseCipherKey(c.text, key));
        if (c.valid)
            EXPECT_EQ(0x2b, key[0]);
        else
            EXPECT_EQ(0xAA, key[0]) << "a refused key leaves the output untouched";
    }
}

} // namespace
} // namespace Halvo::Core
