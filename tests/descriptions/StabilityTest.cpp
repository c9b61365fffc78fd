/*
 * Pins down the conversion of stability words to the numbers 0 to 5: letter case is ignored, while
 * a text that is not exactly one of the six words raises an Exception.
 */
#include "descriptions/Stability.h"

#include <gtest/gtest.h>

#include <string>

#include "common/Exception.h"

namespace Halvo::Core {
namespace {

using namespace std::string_literals;

TEST(StabilityTest, ParsesTheWordsInAnyLetterCase)
{
    struct Case
    {
        std::string text;
        int stability;
    };
    const Case cases[] = {
        {"development", 0}, {"Experimental", 1}, {"beta", 2},     {"Beta", 2},
        {"BETA", 2},        {"sTaBlE", 3},       {"deprecated", 4}, {"OBSOLETE", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseStability(c.text), c.stability);
    }
}

TEST(StabilityTest, RejectsAnyOtherTextQuotingItUnchanged)
{
    // Blanks are not trimmed, and "3" is refused although stable has that value. The format
    // characters in "%s%n" must come back in the message as they are.
    for (const std::string& text : {""s, " beta"s, "beta "s, "Stable!"s, "released"s, "3"s, "%s%n"s}) {
        SCOPED_TRACE(text);
        try {
            parseStability(text);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& exception) {
            EXPECT_EQ(exception.getClassName(), "Exception");
            EXPECT_EQ(exception.getMessage(), "Unknown stability state : " + text);
        }
    }
}

} // namespace
} // namespace Halvo::Core
