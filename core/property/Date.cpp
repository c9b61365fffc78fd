#include "core/property/Date.h"

#include <cstdio>
#include <limits>

#include "common/Exception.h"
#include "common/os/SystemInfo.h"
#include "core/entity/Serializer.h"

namespace Halvo::Core {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

enum class NumberRead
{
    read,
    missing,
    outOfRange,
};

// One "%d" conversion: blanks, an optional sign, decimal digits. Nothing is consumed when no digit
// follows; a value beyond the 32-bit range is refused rather than wrapped.
NumberRead readDecimal(const std::string& text, std::size_t& position, std::int32_t& value)
{
    std::size_t at = position;
    while (at < text.size() && isBlank(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    if (at >= text.size() || text[at] < '0' || text[at] > '9')
        return NumberRead::missing;
    // Accumulated as a negative number, which has room for the most negative int32.
    const std::int64_t limit = negative ? -std::int64_t(std::numeric_limits<std::int32_t>::min())
                                        : std::int64_t(std::numeric_limits<std::int32_t>::max());
    std::int64_t magnitude = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        magnitude = magnitude * 10 + (text[at] - '0');
        if (magnitude > limit)
            return NumberRead::outOfRange;
        ++at;
    }
    value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    position = at;
    return NumberRead::read;
}

} // namespace

Date Date::fromText(const std::string& text)
{
    Date date;
    if (!parseDate(date, text))
        throw ExceptionCore("invalid date format", "", "", 0);
    return date;
}

Date Date::today()
{
    const Common::os::CalendarTime now = Common::os::currentTime(true);
    return Date(now.year, now.month, now.day);
}

bool Date::operator<(const Date& other) const
{
    if (year != other.year)
        return year < other.year;
    if (month != other.month)
        return month < other.month;
    return day < other.day;
}

void Date::write(Serializer& serializer) const
{
    serializer.writeInt32(year).writeInt32(month).writeInt32(day);
}

void Date::read(Serializer& serializer)
{
    Date value;
    serializer.readInt32(value.year).readInt32(value.month).readInt32(value.day);
    *this = value;
}

bool parseDate(Date& date, const std::string& text)
{
    if (text.empty()) {
        date = Date();
        return true;
    }
    // The pattern "%d-%d-%d": each '-' must follow its number directly; reading stops at the first
    // number that is missing, and what follows the day is ignored.
    std::int32_t numbers[3] = {-1, -1, -1};
    std::size_t position = 0;
    for (int index = 0; index < 3; ++index) {
        if (index > 0) {
            if (position >= text.size() || text[position] != '-')
                break;
            ++position;
        }
        const NumberRead result = readDecimal(text, position, numbers[index]);
        if (result == NumberRead::outOfRange)
            return false;
        if (result == NumberRead::missing)
            break;
    }
    const Date parsed(numbers[0], numbers[1], numbers[2]);
    if (parsed.year < 0 || parsed.month < 1 || parsed.month > 12 || parsed.day < 1 || parsed.day > 31)
        return false;
    date = parsed;
    return true;
}

std::string formatDate(const Date& date)
{
    if (!date.isValid())
        return std::string();
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

} // namespace Halvo::Core
