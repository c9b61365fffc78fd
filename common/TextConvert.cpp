/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, and turns bytes into Base64.
 * Both text directions go through a 32-bit code point that is checked before anything is appended
 * for it. Malformed input ends in badConversion, so the caller gets a whole result or an
 * exception, with nothing replaced or dropped. base64Encode shares no steps with them and works on
 * groups of three bytes.
 */
#include "common/TextConvert.h"

#include <cstdint>
#include <stdexcept>

namespace Halvo::Common {

namespace {

[[noreturn]] void badConversion()
{
    throw std::range_error("bad conversion");
}

bool isHighSurrogate(std::uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(std::uint32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The size of the code decides the number of bytes: the top bits go into the lead byte, six more
// into each byte after it. 0x20AC takes three, E2 82 AC. A surrogate would be encoded as it
// stands, so the caller has to rule it out first.
void appendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

std::string toUtf8(const std::u16string& text)
{
    std::string out;
    // A lower bound: one unit can need up to three bytes, and the string then grows.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t code = text[i];
        if (isHighSurrogate(code)) {
            if (i + 1 >= text.size() || !isLowSurrogate(text[i + 1]))
                badConversion();
            // Each half carries ten bits, the high half first: D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = 0x1F600. The extra step of i keeps the low half from being met again as an
            // unpaired one.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (isLowSurrogate(code)) {
            badConversion();
        }
        appendUtf8(out, code);
    }
    return out;
}

std::u16string toWide(const std::string& text)
{
    std::u16string out;
    // UTF-16 never needs more units than UTF-8 has bytes, so this room is enough.
    out.reserve(text.size());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::uint32_t code;
        std::size_t following;
        // The range allowed for the second byte rules out overlong forms, surrogates and values
        // above U+10FFFF in one test.
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            following = 1;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            following = 2;
            code = lead & 0x0Fu;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            following = 3;
            code = lead & 0x07u;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            // Bytes 80 to C1 and F5 to FF cannot start a character.
            badConversion();
        }
        // size - i counts the lead byte too, so equality already means one byte short: a two-byte
        // lead in the last position has 1 on both sides. This test keeps text[i + k] below inside
        // the text.
        if (following >= size - i)
            badConversion();
        for (std::size_t k = 1; k <= following; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF))
                badConversion();
            code = (code << 6) | (next & 0x3Fu);
        }
        if (code >= 0x10000) {
            // The reverse of the sum in toUtf8: 0x1F600 leaves 0xF600, which splits into 0x3D and
            // 0x200 and gives D83D DE00.
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        i += following + 1;
    }
    return out;
}

std::string base64Encode(const void* bytes, int length)
{
    if (length < 0)
        throw std::invalid_argument("base64Encode: negative length");
    if (length > 0 && bytes == nullptr)
        throw std::invalid_argument("base64Encode: null input");
    const auto* in = static_cast<const unsigned char*>(bytes);
    const std::size_t size = static_cast<std::size_t>(length);
    std::string out;
    // Rounded up to whole groups: 4 bytes take 8 characters.
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t left = size - i;
        // Bytes missing from the last group count as zero bits, and '=' takes the place of their
        // characters. The single byte 4D gives 4D0000, whose first two six-bit values, 19 and 16,
        // make "TQ==".
        const std::uint32_t group = (std::uint32_t{in[i]} << 16) |
                                    (left > 1 ? std::uint32_t{in[i + 1]} << 8 : 0) |
                                    (left > 2 ? std::uint32_t{in[i + 2]} : 0);
        out += kBase64Alphabet[(group >> 18) & 0x3F];
        out += kBase64Alphabet[(group >> 12) & 0x3F];
        out += left > 1 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
        out += left > 2 ? kBase64Alphabet[group & 0x3F] : '=';
    }
    return out;
}

} // namespace Halvo::Common
