/*
 * Checks how an enum description turns the text of a value into the C++ name of a label, and which
 * texts it refuses. The text is read as a signed 32-bit number, the number is searched among the
 * enum's values, and the label at the same position is written after the enum's name. A table of
 * texts runs against the fixture's Color, and a second enum covers repeated, extreme and
 * unlabelled numbers.
 */
#include "descriptions/EnumTypeDesc.h"

#include <gtest/gtest.h>

#include <string>

#include "common/Exception.h"
#include "descriptions/DescriptionFixture.h"

namespace Halvo::Core {
namespace {

class EnumTypeDescTest : public testing::Test, protected Testing::DescriptionFixture
{
};

TEST_F(EnumTypeDescTest, CppValueReadsA32BitIntegerAndNamesItsLabel)
{
    const std::string notInteger = "should be an integer value";
    struct Case
    {
        std::string text;
        std::string cpp; // or the end of the message
    };
    // A minus sign ends the skipping of zeros, so in "-0x1" the 0x prefix survives and the text
    // reads as hexadecimal -1. The not-found message then shows the parsed number, not the text.
    const Case cases[] = {
        {"1", "Color::GREEN"},
        {"001", "Color::GREEN"},
        {" 1", "Color::GREEN"},
        {"0 1", "Color::GREEN"}, // blanks and zeros are skipped alike
        {"+1", "Color::GREEN"},
        {"0", "Color::RED"},
        {"00", "Color::RED"},
        {"   ", "Color::RED"},   // nothing left reads 0
        {"-0", "Color::RED"},
        {"2", "unable to find the value '2' in the enum 'Color'"},
        {"-1", "unable to find the value '-1' in the enum 'Color'"},
        {"-0x1", "unable to find the value '-1' in the enum 'Color'"},
        {"0x1", notInteger}, // the zero is skipped and x1 is no number
        {"", notInteger},
        {"1 ", notInteger},
        {"GREEN", notInteger},
        {"1.0", notInteger},
        {"2147483648", notInteger},
        {"4294967297", notInteger}, // would be 1 if cut to 32 bits
        {"-2147483649", notInteger},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        std::string result;
        try {
            result = type("Color")->getCppValue(c.text, *render, false);
        } catch (const ExceptionCore& exception) {
            result = exception.getMessage();
            // This message quotes the text as given, so it is checked in full here and then
            // shortened to the marker used in the table. Other messages are compared whole below.
            if (c.cpp == notInteger) {
                EXPECT_EQ(result, "the default value of the enum 'Color' is set to '" + c.text +
                                      "' and should be an integer value");
                result = notInteger;
            }
        }
        EXPECT_EQ(result, c.cpp);
    }
}

TEST_F(EnumTypeDescTest, TheFirstPositionOfANumberDecides)
{
    auto levels = Testing::addType<EnumTypeDesc>(*geom, "Level");
    // The smallest 32-bit number is written as a subtraction because 2147483648 by itself does not
    // fit a 32-bit int.
    levels->values = {5, 7, 7, -2147483647 - 1, 9};
    levels->labels = {"LOW", "MID", "ALSO_MID", "MIN"}; // 9 has no label
    EXPECT_EQ(levels->getCppValue("7", *geom, false), "Level::MID");
    EXPECT_EQ(levels->getCppValue("-2147483648", *geom, false), "Level::MIN");
    EXPECT_EQ(levels->getCppValue("-0x80000000", *geom, true), "Halvo::GeomI::Level::MIN");
    // 9 is found at position 4, but the labels end at position 3, so the lookup must throw instead
    // of reading past them.
    EXPECT_THROW(levels->getCppValue("9", *geom, false), ExceptionCore);
}

} // namespace
} // namespace Halvo::Core
