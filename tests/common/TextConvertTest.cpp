/*
 * Checks the conversions between UTF-8 and UTF-16 and the Base64 encoder against tables of inputs
 * and exact results. Valid text must convert in both directions without loss, while malformed text
 * must raise a range_error with a fixed message rather than be replaced or dropped. Byte strings
 * that hold a zero use the s suffix, since a plain literal would end at it.
 */
#include "common/TextConvert.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace Halvo::Common {
namespace {

using namespace std::string_literals;

TEST(TextConvertTest, ConvertsValidTextBothWays)
{
    struct Case
    {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"nul\0inside"s, u"nul\0inside"s},
        {"\xc3\xa9", u"\u00e9"},
        {"\xdf\xbf", u"\u07ff"},
        {"\xe2\x82\xac", u"\u20ac"},
        {"\xef\xbf\xbf", u"\uffff"},
        {"\xf0\x9d\x84\x9e", u"\U0001D11E"},  // a surrogate pair in UTF-16
        {"\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
        {"a\xc3\xa9z\xf0\x9f\x98\x80", u"a\u00e9z\U0001F600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(toWide(c.utf8), c.utf16);
        EXPECT_EQ(toUtf8(c.utf16), c.utf8);
    }
    // Spells out the two code units: 0x1D11E less 0x10000 is 0xD11E, whose upper ten bits 0x34
    // give 0xD834 and whose lower ten bits 0x11E give 0xDD1E.
    EXPECT_EQ(toWide("\xf0\x9d\x84\x9e"), (std::u16string{char16_t(0xD834), char16_t(0xDD1E)}));
}

TEST(TextConvertTest, MalformedUtf8RaisesBadConversion)
{
    // The overlong c0 af carries the bits of 0x2F, which fits in one byte; ed a0 80 carries
    // 0xD800, and f4 90 80 80 carries 0x110000, one past the last code point.
    const std::string cases[] = {
        "\x80",             // stray continuation byte
        "a\xbf",            //
        "\xc3",             // cut short
        "\xe2\x82",         //
        "a\xf0\x9d\x84",    //
        "\xc3(",            // lead byte without its continuation
        "\xe2(\xac",        //
        "\xc0\xaf",         // overlong forms
        "\xc1\xbf",         //
        "\xe0\x80\xaf",     //
        "\xf0\x80\x80\xaf", //
        "\xed\xa0\x80",     // encoded surrogate
        "\xf4\x90\x80\x80", // above U+10FFFF
        "\xf5\x80\x80\x80", //
        "\xfe",             //
        "\xff",             //
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        // A try block instead of EXPECT_THROW, because the message is checked as well as the type.
        try {
            toWide(text);
            ADD_FAILURE() << "no exception";
        } catch (const std::range_error& error) {
            EXPECT_STREQ(error.what(), "bad conversion");
        }
    }
}

TEST(TextConvertTest, UnpairedSurrogateRaisesBadConversion)
{
    // In the last case the final two units form a valid pair, but the high surrogate before them
    // has no partner, so the whole text is refused.
    const std::u16string cases[] = {
        {char16_t(0xD800)},
        {char16_t(0xDC00)},
        {char16_t(0xD800), u'a'},
        {u'a', char16_t(0xDFFF)},
        {char16_t(0xDC00), char16_t(0xD800)},
        {char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)},
    };
    for (const std::u16string& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        try {
            toUtf8(text);
            ADD_FAILURE() << "no exception";
        } catch (const std::range_error& error) {
            EXPECT_STREQ(error.what(), "bad conversion");
        }
    }
}

TEST(TextConvertTest, Base64EncodesWithPadding)
{
    struct Case
    {
        std::string bytes;
        std::string expected;
    };
    // One leftover byte gives two characters and two padding signs, two leftover bytes give three
    // and one. The bytes fb ff split into 62, 63 and 60, which are '+', '/' and '8'.
    const Case cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"foobar", "Zm9vYmFy"},
        {"\0\0"s, "AAA="},
        {"\xff\xfe\xfd", "//79"},
        {"\xfb\xff", "+/8="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(base64Encode(c.bytes.data(), static_cast<int>(c.bytes.size())), c.expected);
    }
    // Long input stays on one line.
    std::string expected;
    // Three x bytes encode to eHh4, so 120 bytes give 160 characters, long enough to show any line
    // break.
    for (int i = 0; i < 40; ++i)
        expected += "eHh4";
    const std::string input(120, 'x');
    EXPECT_EQ(base64Encode(input.data(), static_cast<int>(input.size())), expected);
}

TEST(TextConvertTest, Base64RefusesBadArguments)
{
    // A null pointer is accepted only together with a length of zero.
    EXPECT_EQ(base64Encode(nullptr, 0), "");
    EXPECT_THROW(base64Encode("abc", -1), std::invalid_argument);
    EXPECT_THROW(base64Encode(nullptr, 3), std::invalid_argument);
}

} // namespace
} // namespace Halvo::Common
