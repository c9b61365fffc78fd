#pragma once

#include <cstdint>
#include <string>

namespace Halvo::Core {

class Serializer;

// A calendar date as the user typed it; the day is not checked against the month.
class Date
{
public:
    // The invalid date (-1, -1, -1).
    Date() = default;
    Date(std::int32_t year, std::int32_t month, std::int32_t day) : year(year), month(month), day(day) {}

    // Raises ExceptionCore "invalid date format" when parseDate refuses the text.
    static Date fromText(const std::string& text);
    // The local calendar date.
    static Date today();

    // Year from 0, month and day from 1; no upper bound.
    bool isValid() const { return year >= 0 && month > 0 && day > 0; }

    bool operator<(const Date& other) const;
    bool operator==(const Date& other) const
    {
        return year == other.year && month == other.month && day == other.day;
    }
    bool operator!=(const Date& other) const { return !(*this == other); }

    // Year, month and day as three 32-bit integers.
    void write(Serializer& serializer) const;
    void read(Serializer& serializer);

    std::int32_t year = -1;
    std::int32_t month = -1;
    std::int32_t day = -1;
};

// Reads "year-month-day" (decimal numbers, each in the 32-bit range). The empty text gives the
// invalid date; a missing number stays -1; text after the day is ignored. Fails, leaving the date
// unchanged, unless year >= 0, 1 <= month <= 12 and 1 <= day <= 31.
bool parseDate(Date& date, const std::string& text);
// "%04d-%02d-%02d" of a valid date, the empty text otherwise.
std::string formatDate(const Date& date);

} // namespace Halvo::Core
