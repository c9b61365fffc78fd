/*
 * Checks that String holds a NUL-terminated buffer whose size counts the terminator, through
 * construction, copying and assignment. Full contents are compared with bytesOf, because a C text
 * comparison stops at the first NUL and would miss whatever follows it. Where a source is held by
 * pointer, it is destroyed before the result is read, so that a result still leaning on the
 * source's buffer cannot pass as a copy of its own.
 */
#include "HalvoCore/interface/String.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "interface/Samples.h"

namespace Halvo::CoreI {
namespace {

using samples::render;

std::string bytesOf(const String& value)
{
    return std::string(value.data, value.size);
}

TEST(StringTest, ConstructionGivesTheBufferAndSize)
{
    struct Case
    {
        const char* name;
        String value;
        std::string bytes; // the whole buffer, terminating NUL included
        const char* text;
    };
    // Five input bytes with a NUL inside give size 6, yet as C text the value ends after "ab". A
    // null pointer gives the same one-byte buffer as empty text.
    const Case cases[] = {
        {"default", String(), std::string(1, '\0'), ""},
        {"empty C text", String(""), std::string(1, '\0'), ""},
        {"null C text", String(static_cast<const char*>(nullptr)), std::string(1, '\0'), ""},
        {"C text", String("abc"), std::string("abc\0", 4), "abc"},
        {"byte string", String(std::string("h\xc3\xa9llo")), std::string("h\xc3\xa9llo\0", 7), "h\xc3\xa9llo"},
        {"embedded NUL", String(std::string("ab\0cd", 5)), std::string("ab\0cd\0", 6), "ab"},
        {"empty byte string", String(std::string()), std::string(1, '\0'), ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Ends the test before bytesOf would build a std::string from a null pointer.
        ASSERT_NE(test.value.data, nullptr);
        EXPECT_EQ(test.value.size, test.bytes.size());
        EXPECT_EQ(bytesOf(test.value), test.bytes);
        EXPECT_STREQ(test.value.c_str(), test.text);
    }
}

TEST(StringTest, CopyTakesABufferOfItsOwnWithAllBytes)
{
    const std::string withHiddenBytes("ab\0cd", 5);
    const char* inputs[] = {"", "abc"};
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        auto source = std::make_unique<String>(input);
        const String copy(*source);
        EXPECT_NE(copy.data, source->data);
        source.reset();
        // strlen leaves the terminator out, so "abc" must give 4.
        EXPECT_EQ(copy.size, std::strlen(input) + 1);
        EXPECT_STREQ(copy.c_str(), input);
    }
    const String source(withHiddenBytes);
    const String copy(source);
    EXPECT_EQ(bytesOf(copy), std::string("ab\0cd\0", 6));
}

TEST(StringTest, AssignmentReplacesTheBuffer)
{
    String target("a much longer text than the source");
    auto source = std::make_unique<String>(std::string("xy\0z", 4));
    target = *source;
    EXPECT_NE(target.data, source->data);
    source.reset();
    EXPECT_EQ(bytesOf(target), std::string("xy\0z\0", 5));

    target = "";
    // An emptied value still has its terminator, never a size of 0.
    EXPECT_EQ(target.size, 1u);
    EXPECT_EQ(target.data[0], '\0');
}

TEST(StringTest, SelfAssignmentKeepsTheValue)
{
    String value(std::string("self\0kept", 9));
    const std::string before = render(value);
    String& alias = value;
    value = alias;
    EXPECT_EQ(render(value), before);
}

} // namespace
} // namespace Halvo::CoreI
