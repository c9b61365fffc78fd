/*
 * Pins down the exact text that jsonQuote and JSONWriter produce, comparing whole strings so that
 * one misplaced comma, blank or escape fails a test. Compact output goes through a helper that
 * owns the buffer and the writer; the indented form is built directly because it needs the
 * writer's other flag. Each builder closes as many objects as it opens, which the expected braces
 * depend on.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/io/MemoryBuffer.h"
#include "core/metering/JSONWriter.h"

namespace Halvo::Core {
namespace {

TEST(JsonQuote, EscapesOnlyBackslashesAndDoubleQuotes)
{
    struct Case
    {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"a\\b", "\"a\\\\b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        // A backslash before a quote is doubled first, then the quote gets its own.
        {"\\\"", "\"\\\\\\\"\""},
        {"tab\tline\nbell\x07", "\"tab\tline\nbell\x07\""},
        {"%s %n", "\"%s %n\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.quoted, jsonQuote(c.text));
    }
}

// Takes a plain function pointer, which lambdas without captures convert to, so a builder cannot
// use the local variables of its test.
std::string compact(void (*build)(JSONWriter&))
{
    Common::WriteBuffer buffer(16);
    JSONWriter json(buffer, false);
    build(json);
    return buffer.toString();
}

TEST(JSONWriter, CompactObjectsPlaceCommasBetweenMembersOnly)
{
    const std::string text = compact([](JSONWriter& json) {
        json.beginObject("");
        json.writeValue("a", std::string("x\"y"));
        json.beginObject("inner");
        json.writeValue("b", "1");
        json.endObject();
        json.beginObject("empty");
        json.endObject();
        // A key followed by write puts the text in unquoted, which is how true gets in without
        // quotes.
        json.key("flag");
        json.write("true");
        // The cast makes the argument a null C string, which comes out as the unquoted text
        // <nullptr>.
        json.writeValue("none", static_cast<const char*>(nullptr));
        json.endObject();
    });
    EXPECT_EQ("{\"a\":\"x\\\"y\",\"inner\":{\"b\":\"1\"},\"empty\":{},\"flag\":true,\"none\":<nullptr>}", text);
}

TEST(JSONWriter, PrettyFormIndentsKeysByDepth)
{
    Common::WriteBuffer buffer(16);
    JSONWriter json(buffer, true);
    json.beginObject("");
    json.writeValue("a", "1");
    json.beginObject("inner");
    json.writeValue("b", std::string("2"));
    json.endObject();
    json.endObject();
    // The closing brace gets no line break or indentation before it.
    EXPECT_EQ("{\n \"a\" : \"1\",\n \"inner\" : {\n  \"b\" : \"2\"}}", buffer.toString());
}

TEST(JSONWriter, KeyNamesAreTextNotFormats)
{
    const std::string text = compact([](JSONWriter& json) {
        json.beginObject("");
        json.writeValue("%s%n%d", "v");
        json.endObject();
    });
    EXPECT_EQ("{\"%s%n%d\":\"v\"}", text);
}

} // namespace
} // namespace Halvo::Core
