/*
 * Checks Date through tables and direct comparisons: parsing text into a date, formatting it back,
 * ordering, and storing it through a Serializer. A default Date is the invalid one: it is what
 * empty text parses to, it formats as empty text, and it sorts before year 0. The parse and read
 * tests start from a date with known fields, so a refused text or a failed read shows up if it
 * changes anything.
 */
#include "core/property/Date.h"

#include <gtest/gtest.h>

#include <string>

#include "core/StreamFakes.h"
#include "core/entity/Serializer.h"
#include "support/ErrorText.h"

namespace Halvo::Core {
namespace {

TEST(DateTest, ParsesTheTextsADateIsTypedIn)
{
    struct Case
    {
        const char* text;
        bool accepted;
        Date expected; // when accepted
    } cases[] = {
        {"", true, Date()},
        {"2024-01-05", true, Date(2024, 1, 5)},
        {"2024-2-31", true, Date(2024, 2, 31)}, // the day is not checked against the month
        {"0-12-31", true, Date(0, 12, 31)},
        {"2024-01-05T10:00", true, Date(2024, 1, 5)}, // text after the day is ignored
        {" 2024- 3- 4", true, Date(2024, 3, 4)},      // blanks before a number, as "%d" skips them
        {"+2024-+3-+4", true, Date(2024, 3, 4)},
        {"2147483647-12-31", true, Date(2147483647, 12, 31)},
        {"2024-13-01", false, {}},
        {"2024-00-10", false, {}},
        {"2024-01-32", false, {}},
        {"2024-01-00", false, {}},
        {"-1-01-01", false, {}},
        {"2024-01", false, {}},     // the missing day stays -1
        {"2024 -01-05", false, {}}, // the dash must follow the number
        {"2024/01/05", false, {}},
        {"abc", false, {}},
        {"   ", false, {}},
        {"2147483648-01-01", false, {}}, // beyond the 32-bit range: refused, not wrapped
        {"99999999999999999999-01-01", false, {}},
        {"2024-4294967297-01", false, {}}, // would wrap to month 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The starting date matches no table row, so both outcomes are visible: the accepted empty
        // text must replace it with an invalid Date, and a refused text must leave it alone.
        Date date(1999, 9, 9);
        EXPECT_EQ(parseDate(date, c.text), c.accepted);
        if (c.accepted)
            EXPECT_EQ(date, c.expected);
        else
            EXPECT_EQ(date, Date(1999, 9, 9)); // unchanged
    }
}

TEST(DateTest, FormatsValidDatesOnly)
{
    struct Case
    {
        Date date;
        const char* text;
    } cases[] = {
        {Date(2024, 1, 5), "2024-01-05"},
        {Date(7, 12, 31), "0007-12-31"},
        {Date(12345, 99, 99), "12345-99-99"}, // valid has no upper bounds
        {Date(), ""},
        {Date(2024, 0, 5), ""},
        {Date(-5, 1, 1), ""},
    };
    // The year is padded to four digits but not cut, so 7 gives 0007 and 12345 keeps its five
    // digits. A month of 0 or a negative year makes the date invalid, which gives empty text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatDate(c.date), c.text);
    }
}

TEST(DateTest, FromTextRaisesOnAnInvalidText)
{
    EXPECT_EQ(Date::fromText("2023-06-30"), Date(2023, 6, 30));
    EXPECT_FALSE(Date::fromText("").isValid());
    EXPECT_EQ(Halvo::Testing::classAndMessageOf([] { Date::fromText("2023-13-01"); }),
              "ExceptionCore: invalid date format");
}

TEST(DateTest, OrdersByYearThenMonthThenDay)
{
    EXPECT_LT(Date(2023, 12, 31), Date(2024, 1, 1));
    EXPECT_LT(Date(2024, 1, 31), Date(2024, 2, 1));
    EXPECT_LT(Date(2024, 2, 1), Date(2024, 2, 2));
    EXPECT_FALSE(Date(2024, 2, 2) < Date(2024, 2, 2));
    EXPECT_LT(Date(), Date(0, 1, 1));
}

TEST(DateTest, TodayIsAValidCalendarDate)
{
    const Date today = Date::today();
    EXPECT_TRUE(today.isValid());
    EXPECT_GE(today.year, 2024);
    EXPECT_LE(today.month, 12);
    EXPECT_LE(today.day, 31);
}

TEST(DateTest, IsStoredAsThreeIntegers)
{
    Testing::BytesWriter writer;
    Serializer out(writer);
    Date(2024, 2, 29).write(out);
    Date().write(out);
    // Fields are stored as year, month, day, low byte first: 2024 is 0x7E8, hence E8 07 00 00, and
    // 29 is 0x1D. The default date is three times -1, hence twelve FF bytes. The explicit length
    // 12 keeps the zero bytes, at which a plain C string would end.
    EXPECT_EQ(writer.bytes, std::string("\xE8\x07\0\0\x02\0\0\0\x1D\0\0\0", 12) + std::string(12, '\xFF'));

    Testing::BytesReader reader(writer.bytes);
    Serializer in(reader);
    // The second date starts out valid, so reading has to overwrite it with the invalid one.
    Date first, second(1, 1, 1);
    first.read(in);
    second.read(in);
    EXPECT_EQ(first, Date(2024, 2, 29));
    EXPECT_EQ(second, Date());

    // A truncated record leaves the date as it was.
    Testing::BytesReader truncated(writer.bytes.substr(0, 8));
    // Eight bytes hold the year and the month, so the third read raises. The date must therefore
    // not take the first two values before the day has been read.
    Serializer shortIn(truncated);
    Date kept(1, 2, 3);
    EXPECT_EQ(Halvo::Testing::messageOf([&] { kept.read(shortIn); }), "unable to read a 32 bits integer");
    EXPECT_EQ(kept, Date(1, 2, 3));
}

} // namespace
} // namespace Halvo::Core
