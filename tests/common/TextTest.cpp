/*
 * Pins the exact behaviour of the text helpers: parsing numbers and booleans, quoting, replacing,
 * changing case, XML escaping, splitting, trimming and reading bracketed lists. The tests mostly
 * loop over a table of cases, with SCOPED_TRACE naming the input that failed. Outputs are filled
 * with a marker before the call, which shows whether a function overwrites, appends to or leaves
 * alone what it was given. Several results are unusual but deliberate parts of the contract, so a
 * change in a helper that looks harmless can fail here.
 */
#include "common/Text.h"

#include <gtest/gtest.h>

#include <climits>
#include <list>
#include <string>
#include <vector>

namespace Halvo::Common {
namespace {

using namespace std::string_literals;
using Pieces = std::vector<std::string>;

// Spaces and zeros at the front are skipped in any mixture before the number is read, so "0 0 5"
// gives 5 and "0-5" gives -5. If nothing is left after skipping, the result is 0, but a text that
// was empty from the start fails. After a sign the base follows the prefix: "-012" is octal, 1 * 8
// + 2 = 10, negated.
TEST(TextTest, StringToIntFollowsItsParseRules)
{
    struct Case
    {
        std::string text;
        bool ok;
        int value;
    };
    const Case cases[] = {
        {"", false, 0},
        {"0", true, 0},
        {"000", true, 0},
        {"   ", true, 0},
        {"42", true, 42},
        {" +7", true, 7},
        {"-0x1F", true, -31},
        {"0x1F", false, 0},  // the '0' is skipped, leaving x1F
        {"010", true, 10},   // leading zeros are skipped, so not octal
        {"-012", true, -10}, // ... but a zero after the sign still means octal
        {"0 0 5", true, 5},
        {"0-5", true, -5},
        {"12 ", false, 0},
        {"12a", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {"- 5", false, 0},
        {"5\0"s, false, 0},
        {"2147483647", true, INT_MAX},
        {"2147483648", false, 0},
        {"-2147483648", true, INT_MIN},
        {"-2147483649", false, 0},
        {"-0x80000000", true, INT_MIN},
        {"-0x80000001", false, 0},
        {"4294967296", false, 0}, // fits a 64-bit long, not an int
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // No case expects 77, so finding it afterwards proves that nothing was written.
        int value = 77;
        EXPECT_EQ(stringToInt(c.text, value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 77); // failure leaves the output as it was
        // The value column holds 0 for the failing cases, which is what this variant returns for
        // them.
        EXPECT_EQ(stringToIntOrZero(c.text), c.value);
    }
}

TEST(TextTest, StringToBoolAcceptsDigitsAndWords)
{
    struct Case
    {
        std::string text;
        bool ok;
        bool value;
    };
    // Words match in any mix of case, but the whole text must match: a leading space, an extra
    // letter or a second digit makes it fail.
    const Case cases[] = {
        {"0", true, false},  {"1", true, true},     {"true", true, true},   {"True", true, true},
        {"TRUE", true, true}, {"tRuE", true, true}, {"false", true, false}, {"FALSE", true, false},
        {"yes", false, false}, {"01", false, false}, {"", false, false},    {" true", false, false},
        {"truee", false, false}, {"2", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A bool has just two values, so one starting value could match a wrongly written result
        // by chance. Running both shows that a failure really leaves it alone.
        for (bool initial : {false, true}) {
            bool value = initial;
            EXPECT_EQ(stringToBool(c.text, value), c.ok);
            EXPECT_EQ(value, c.ok ? c.value : initial);
        }
    }
}

TEST(TextTest, UnquoteStripsQuotesAndDecodesEscapes)
{
    struct Case
    {
        std::string text;
        bool ok;
        std::string value;
    };
    // A single quote character cannot serve as both opening and closing quote, so it fails, while
    // two of them give an empty text.
    const Case cases[] = {
        {"'abc\"", true, "abc"}, // the two quote characters need not match
        {"\"abc\"", true, "abc"},
        {"''", true, ""},
        {"\"", false, ""},
        {"'", false, ""},
        {"", false, ""},
        {"abc", false, ""},
        {"\"abc", false, ""},
        {"abc'", false, ""},
        {R"("a\'b\"c\\d\ne\tf\rg\vh")", true, "a'b\"c\\d\ne\tf\rg\vh"},
        {R"("\\n")", true, R"(\n)"},   // decoded once: an escaped backslash, then an n
        {R"("\\\n")", true, "\\\n"},
        {R"("\q\x")", true, R"(\q\x)"}, // unknown escapes stay
        {R"("a\")", true, R"(a\)"},      // a lone trailing backslash stays
        {"\"it's\"", true, "it's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string value = "untouched";
        EXPECT_EQ(unquote(c.text, value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : "untouched");
        // The forms that return the text give an empty string on failure, so success and failure
        // look alike for an input such as ''.
        EXPECT_EQ(unquoted(c.text), c.value);
        EXPECT_EQ(unquote(c.text), c.value);
    }
}

TEST(TextTest, QuoteEscapesBackslashesAndDoubleQuotes)
{
    struct Case
    {
        std::string text;
        std::string expected;
    };
    // In the fifth case the backslash becomes two and the quote becomes a backslash and a quote,
    // four characters between the outer quotes. Single quotes and line breaks pass through
    // unchanged.
    const Case cases[] = {
        {"", R"("")"},
        {"abc", R"("abc")"},
        {R"(a"b"c)", R"("a\"b\"c")"},
        {R"(a\b)", R"("a\\b")"},
        {R"(\")", R"("\\\"")"},
        {"it's\n", "\"it's\n\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(quote(c.text), c.expected);
    }
}

// The texts with a backslash before a letter matter most. A backslash and n is quoted as two
// backslashes and n; unquote must take the two backslashes as one unit, or it would read the
// second one with the n as a line break.
TEST(TextTest, UnquoteUndoesQuoteForEveryText)
{
    const std::string cases[] = {
        "",
        "plain",
        R"(\)",
        R"(\\)",
        R"(\n)",
        R"(\\n)",
        R"(C:\new\table\row\value)",
        R"(\t\r\v\'\")",
        "\"",
        R"(\")",
        R"(\\\")",
        "'",
        "'\"'",
        "\"\"\"",
        "a\"b'c",
        "\n\t\r\v",
        "ends with a backslash\\",
        "\\ starts with one",
        "nul\0inside\\\0"s,
        "\xc3\xa9 \xe2\x9c\x93 \xf0\x9d\x84\x9e",
        "\xff\xfe broken utf-8 \xc3",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        std::string value;
        // Stops at the first failure, as value would then say nothing about the round trip.
        ASSERT_TRUE(unquote(quote(text), value));
        EXPECT_EQ(value, text);
        EXPECT_EQ(unquoted(quote(text)), text);
    }
}

TEST(TextTest, ReplaceAllWithoutOverlap)
{
    struct Case
    {
        std::string text, search, replacement;
        bool firstOnly;
        std::string expected;
    };
    // In "aaa" the match at 0 takes two characters and the search goes on at 2, where a single a
    // is left, hence "ba".
    const Case cases[] = {
        {"aaa", "aa", "b", false, "ba"},
        {"a.b.c", ".", "-", false, "a-b-c"},
        {"a.b.c", ".", "-", true, "a-b.c"},
        {"aa", "a", "aa", false, "aaaa"}, // the replacement is not searched again
        {"xaxbx", "x", "", false, "ab"},
        {"abc", "z", "y", false, "abc"},
        {"", "a", "b", false, ""},
        {"abc", "", "x", false, "abc"}, // an empty search finds nothing
        {"abc", "", "x", true, "abc"},
        {"abcabc", "abc", "<>", false, "<><>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.search);
        EXPECT_EQ(replaceAll(c.text, c.search, c.replacement, c.firstOnly), c.expected);
    }
}

TEST(TextTest, NumbersToText)
{
    EXPECT_EQ(intToString(0), "0");
    EXPECT_EQ(intToString(-1), "-1");
    EXPECT_EQ(intToString(INT_MAX), "2147483647");
    // INT_MIN has no positive counterpart in an int, so a conversion that negates first would
    // overflow here.
    EXPECT_EQ(intToString(INT_MIN), "-2147483648");
    EXPECT_EQ(uintToString(0), "0");
    EXPECT_EQ(uintToString(UINT_MAX), "4294967295");
}

TEST(TextTest, UpperAsciiChangesOnlyAsciiLetters)
{
    struct Case
    {
        std::string text;
        std::string expected;
    };
    // The characters @, [, ` and { sit directly before and after the two letter ranges in ASCII,
    // so a range that is off by one would change them.
    const Case cases[] = {
        {"", ""},
        {"yes, No 42 @[`{", "YES, NO 42 @[`{"},
        {"azAZ", "AZAZ"},
        // Latin-1 letters and the bytes of UTF-8 sequences stay, whatever the host's locale.
        {"caf\xc3\xa9 \xe9\xe0\xff", "CAF\xc3\xa9 \xe9\xe0\xff"},
        {"a\0b"s, "A\0B"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(upperAscii(c.text), c.expected);
    }
}

TEST(TextTest, CapitalizeSentences)
{
    struct Case
    {
        std::string text;
        std::string expected;
    };
    // A letter is raised at the very start, or when exactly one space separates it from a mark. In
    // the second case "world" qualifies, "again" has two spaces before it and "no" has none, so
    // both stay lower case.
    const Case cases[] = {
        {"", ""},
        {"hello. world!  again?no", "Hello. World!  again?no"},
        {"a. b? c! d", "A. B? C! D"},
        {"keep UPPER. and lower", "Keep UPPER. And lower"},
        {". a", ". a"}, // a mark in the first position starts no sentence
        {"x.. y", "X.. Y"},
        {"1. 2", "1. 2"},
        {"\xc3\xa9. \xc3\xa9", "\xc3\xa9. \xc3\xa9"}, // bytes of UTF-8 sequences stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(capitalizeSentences(c.text), c.expected);
    }
}

TEST(TextTest, EscapeBackslashesAndByteOrder)
{
    // Only backslashes are doubled: one becomes two and two become four, while the double quote
    // stays as it is.
    EXPECT_EQ(escapeBackslashes(R"(a\b\\c")"), R"(a\\b\\\\c")");
    EXPECT_EQ(escapeBackslashes(""), "");
    // Expects a little-endian host, so the test fails on a machine with the other byte order.
    EXPECT_TRUE(isHostLittleEndian());
}

TEST(TextTest, XmlEscape)
{
    struct Case
    {
        std::string text;
        std::string expected;
    };
    // Non-ASCII characters become a reference with four hex digits, and the bytes are not
    // validated first. For 80 41 the low five bits of the first byte give 0 and the low six of the
    // second give 1, hence &#x0001;. That literal is written in two parts because A is a hex digit
    // and would otherwise join the escape. The single quote is not escaped.
    const Case cases[] = {
        {"", ""},
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e'f"},
        {"nul\0"s, "nul\0"s},
        {"\xc3\xa9", "&#x00e9;"},
        {"caf\xc3\xa9!", "caf&#x00e9;!"},
        {"\xe2\x82\xac", "&#x20ac;"},
        {"\xf0\x9d\x84\x9e", "&#xd11e;"}, // only the low 16 bits beyond U+FFFF
        {"\x80" "A", "&#x0001;"},          // a stray continuation byte leads a two-byte sequence
        {"\xbf\xbf", "&#x07ff;"},
        {"\xf8\x80\x80\x80\x81", "&#x0001;"},
        {"\xfc\x80\x80\x80\x80\x81z", "&#x0001;z"},
        // Cut short by the end of the text: nothing past the end is read.
        {"a\xc3", "a&#xfffd;"},
        {"\xe2\x82", "&#xfffd;"},
        {"\xf0\x9d\x84", "&#xfffd;"},
        {"\xfc\x80\x80\x80\x80", "&#xfffd;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(xmlEscape(c.text), c.expected);
    }
}

TEST(TextTest, XmlUnescape)
{
    struct Case
    {
        std::string text;
        std::string expected;
    };
    // Decoding &amp; first would turn "&amp;lt;" into "&lt;" and then into "<". Numeric references
    // and &apos; are not decoded at all.
    const Case cases[] = {
        {"&lt;a&gt; &quot;x&quot; &amp;", "<a> \"x\" &"},
        {"&amp;lt;", "&lt;"}, // decoded once, &amp; last
        {"&#x00e9; &apos;", "&#x00e9; &apos;"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(xmlUnescape(c.text), c.expected);
    }
    // Plain ASCII, because a numeric reference would not be turned back. The text already contains
    // an &amp;, which must survive being escaped a second time.
    const std::string ascii = "if (a < b && c > d) say \"it's\" &amp;";
    EXPECT_EQ(xmlUnescape(xmlEscape(ascii)), ascii);
}

TEST(TextTest, SplitString)
{
    struct Case
    {
        std::string text, separators;
        bool keepEmpty;
        Pieces expected;
    };
    // The separators are a set of single bytes, not one string, and with an empty set the text
    // stays whole. When empty pieces are kept, the count is one more than the number of separators
    // found, so an empty text gives one empty piece.
    const Case cases[] = {
        {"a,,b", ",", false, {"a", "b"}},
        {"a,,b", ",", true, {"a", "", "b"}},
        {"a\n", "\n", true, {"a", ""}},
        {"a\n", "\n", false, {"a"}},
        {",a", ",", true, {"", "a"}},
        {"", ",", true, {""}},
        {"", ",", false, {}},
        {",", ",", true, {"", ""}},
        {"a,b", "", true, {"a,b"}},
        {"a b;c,d", " ;,", false, {"a", "b", "c", "d"}},
        {"x\xc3\xa9y", "\xa9", false, {"x\xc3", "y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " keepEmpty=" + (c.keepEmpty ? "1" : "0"));
        // The old entry must vanish here, since splitString replaces its output, whereas the list
        // form below keeps it and appends.
        Pieces pieces = {"old"};
        splitString(c.text, c.separators, pieces, c.keepEmpty);
        EXPECT_EQ(pieces, c.expected);

        std::list<std::string> list = {"old"};
        splitStringToList(c.text, c.separators, list, c.keepEmpty);
        Pieces appended(list.begin(), list.end());
        Pieces expected = {"old"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(appended, expected);
    }
}

// The text is a reference to an element of the output vector, so the function must not clear or
// overwrite that vector before it has finished reading the text.
TEST(TextTest, SplitStringOfOneOfItsOwnPieces)
{
    Pieces pieces = {"a,b,c", "x"};
    splitString(pieces[0], ",", pieces);
    EXPECT_EQ(pieces, (Pieces{"a", "b", "c"}));
}

// The second argument is a set of characters to strip from both ends. Those in the middle stay, a
// text made up only of them becomes empty, and an empty set strips nothing.
TEST(TextTest, Trim)
{
    const std::string white = " \t\r\n";
    EXPECT_EQ(trim(" \t\r\nx \t y\n\r\t ", white), "x \t y");
    EXPECT_EQ(trim("", white), "");
    EXPECT_EQ(trim(" \n ", white), "");
    EXPECT_EQ(trim("xx", ""), "xx");
    EXPECT_EQ(trim("--a-b--", "-"), "a-b");
    EXPECT_EQ(trim("x", white), "x");
}

TEST(TextTest, ParseBracketList)
{
    struct Case
    {
        std::string text;
        bool ok;
        Pieces items;
    };
    // Commas inside nested brackets or quotes do not split. An item with no characters is dropped,
    // but one made of blanks is trimmed to an empty text and kept, so "[]" has no items and "[ ]"
    // has one.
    const Case cases[] = {
        {"[1, (2,3), 'a,b']", true, {"1", "(2,3)", "'a,b'"}},
        {"[]", true, {}},
        {"[ ]", true, {""}},
        {"[a,,b]", true, {"a", "b"}},
        {"[a, ,b]", true, {"a", "", "b"}},
        {"[a,]", true, {"a"}},
        {"[[1,2],[3]]", true, {"[1,2]", "[3]"}},
        {"x [a] y", true, {"a"}},
        {"[\n\t1\r\n, 2 ]", true, {"1", "2"}},
        {R"(["a\",b", c])", true, {R"("a\",b")", "c"}}, // an escaped quote does not close
        {R"(['a", b'])", true, {R"('a")", "b'"}},       // either quote character closes
        {"[a], [b]", true, {"a], [b"}}, // between the first '[' and the last ']', one level deep
        {"", false, {}},
        {"abc", false, {}},
        {"[abc", false, {}},
        {"abc]", false, {}},
        {"]", false, {}},
        {"]x[", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Unlike splitString, this appends, and on failure the old entry must be all that is left.
        Pieces items = {"old"};
        EXPECT_EQ(parseBracketList(c.text, items), c.ok);
        Pieces expected = {"old"};
        expected.insert(expected.end(), c.items.begin(), c.items.end());
        EXPECT_EQ(items, expected);
    }
}

TEST(TextTest, ParseParenthesizedList)
{
    struct Case
    {
        std::string text;
        bool ok;
        std::string name;
        Pieces items;
    };
    // The name is whatever stands before the first opening parenthesis and may be empty. In the
    // nested case the commas within Inner and the quoted closing parenthesis belong to their
    // items.
    const Case cases[] = {
        {"Point(1, 2)", true, "Point", {"1", "2"}},
        {"f()", true, "f", {}},
        {"(a)", true, "", {"a"}},
        {"Outer(Inner(1,2), [3,4], 'x)')", true, "Outer", {"Inner(1,2)", "[3,4]", "'x)'"}},
        {"", false, "untouched", {}},
        {"abc", false, "untouched", {}},
        {"f(1", false, "untouched", {}},
        {"x)(", false, "untouched", {}},
        {")", false, "untouched", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Pieces items = {"old"};
        // A failed parse must not write the name, just as it must not add items.
        std::string name = "untouched";
        EXPECT_EQ(parseParenthesizedList(c.text, items, &name), c.ok);
        EXPECT_EQ(name, c.name);
        Pieces expected = {"old"};
        expected.insert(expected.end(), c.items.begin(), c.items.end());
        EXPECT_EQ(items, expected);

        // The name pointer may be omitted, which must change neither the result nor the items.
        Pieces withoutName;
        EXPECT_EQ(parseParenthesizedList(c.text, withoutName), c.ok);
        EXPECT_EQ(withoutName, c.items);
    }
}

} // namespace
} // namespace Halvo::Common
