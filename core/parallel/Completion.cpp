#include "core/parallel/Completion.h"

#include <cmath>
#include <limits>

namespace Halvo::Core {

namespace {

using Integer = Completion::Integer;
using Unsigned = unsigned __int128;

int trailingZeros(Unsigned value)
{
    const auto low = static_cast<std::uint64_t>(value);
    return low != 0 ? __builtin_ctzll(low) : 64 + __builtin_ctzll(static_cast<std::uint64_t>(value >> 64));
}

// Both above 0.
Unsigned greatestCommonDivisor(Unsigned a, Unsigned b)
{
    const int shift = trailingZeros(a | b);
    a >>= trailingZeros(a);
    do {
        b >>= trailingZeros(b);
        if (a > b) {
            const Unsigned swapped = a;
            a = b;
            b = swapped;
        }
        b -= a;
    } while (b != 0);
    return a << shift;
}

Unsigned magnitude(Integer value)
{
    return value < 0 ? Unsigned(0) - static_cast<Unsigned>(value) : static_cast<Unsigned>(value);
}

// numerator / denominator in lowest terms; the denominator is above 0.
void reduce(Integer& numerator, Integer& denominator)
{
    if (numerator == 0) {
        denominator = 1;
        return;
    }
    const auto divisor = static_cast<Integer>(greatestCommonDivisor(magnitude(numerator), magnitude(denominator)));
    numerator /= divisor;
    denominator /= divisor;
}

// a / b + c / d, both denominators above 0; false when it outgrows 128 bits.
bool addFraction(Integer& numerator, Integer& denominator, Integer c, Integer d)
{
    if (denominator == d)
        return !__builtin_add_overflow(numerator, c, &numerator);
    const auto divisor = static_cast<Integer>(greatestCommonDivisor(magnitude(denominator), magnitude(d)));
    Integer common = 0;
    Integer left = 0;
    Integer right = 0;
    if (__builtin_mul_overflow(denominator / divisor, d, &common) ||
        __builtin_mul_overflow(numerator, common / denominator, &left) ||
        __builtin_mul_overflow(c, common / d, &right) || __builtin_add_overflow(left, right, &numerator))
        return false;
    denominator = common;
    return true;
}

// (done + s / sd) / total as n / d, total not 0; false when it outgrows 128 bits.
bool scale(std::int32_t done, std::int32_t total, Integer s, Integer sd, Integer& n, Integer& d)
{
    // Within 2^64 and 2^95 nothing can overflow: the common case, without the checks.
    if (sd <= Integer(~std::uint64_t{0}) && s < (Integer(1) << 95) && s > -(Integer(1) << 95)) {
        n = Integer(done) * sd + s;
        d = Integer(total) * sd;
        return true;
    }
    Integer whole = 0;
    return !__builtin_mul_overflow(Integer(done), sd, &whole) && !__builtin_add_overflow(whole, s, &n) &&
           !__builtin_mul_overflow(Integer(total), sd, &d);
}

// floor(r × m / d) for 0 <= r < d and a small m, whatever the size of r: beyond the reach of one
// product, r is added m times modulo d and the wraps counted.
std::int64_t timesOver(Unsigned r, int m, Unsigned d)
{
    if (r < (Unsigned(1) << 120))
        return static_cast<std::int64_t>(r * static_cast<Unsigned>(m) / d);
    std::int64_t wraps = 0;
    Unsigned sum = 0;
    for (int index = 0; index < m; ++index) {
        if (sum >= d - r) {
            sum -= d - r;
            ++wraps;
        } else {
            sum += r;
        }
    }
    return wraps;
}

std::int32_t saturated(double percent)
{
    if (percent >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (percent <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(percent);
}

} // namespace

Completion Completion::steps(std::int32_t done, std::int32_t total)
{
    return Sum(done, total).result();
}

Completion Completion::approximate(double value)
{
    return Completion(value);
}

// Total 0 reads as the double does (infinities): never exact.
Completion::Sum::Sum(std::int32_t done, std::int32_t total) : done(done), total(total), exact(total != 0)
{
    if (!exact)
        value = static_cast<double>(done) / static_cast<double>(total);
}

void Completion::Sum::add(const Completion& part)
{
    if (exact && part.exact) {
        if (addFraction(parts, partsDenominator, part.numerator, part.denominator))
            return;
        reduce(parts, partsDenominator);
        Integer numerator = part.numerator;
        Integer denominator = part.denominator;
        reduce(numerator, denominator);
        if (addFraction(parts, partsDenominator, numerator, denominator))
            return;
    }
    // From here on the double reading: what was summed exactly so far, then each part.
    if (exact) {
        value = exactSumAsDouble();
        exact = false;
    }
    value += part.toDouble() / static_cast<double>(total);
}

double Completion::Sum::exactSumAsDouble() const
{
    const double steps = static_cast<double>(total);
    return static_cast<double>(done) / steps + static_cast<double>(parts) / static_cast<double>(partsDenominator) / steps;
}

Completion Completion::Sum::result() const
{
    if (!exact)
        return Completion(value);
    Integer numerator = 0;
    Integer denominator = 0;
    if (partsDenominator == 1 && parts == 0) {
        // A progress without a child: its own steps, with nothing to multiply.
        numerator = done;
        denominator = total;
    } else if (!scale(done, total, parts, partsDenominator, numerator, denominator)) {
        Integer reducedParts = parts;
        Integer reducedDenominator = partsDenominator;
        reduce(reducedParts, reducedDenominator);
        if (!scale(done, total, reducedParts, reducedDenominator, numerator, denominator))
            return Completion(exactSumAsDouble());
    }
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    return Completion(numerator, denominator);
}

double Completion::toDouble() const
{
    if (!exact)
        return value;
    return static_cast<double>(numerator) / static_cast<double>(denominator);
}

Completion Completion::limited() const
{
    if (exact) {
        if (numerator <= 0)
            return none();
        if (numerator >= denominator)
            return whole();
        return *this;
    }
    if (std::isnan(value) || value >= 1.0)
        return whole();
    if (value <= 0.0)
        return none();
    return *this;
}

std::int32_t Completion::largePercent() const
{
    if (!exact) {
        if (std::isnan(value))
            return 100;
        return saturated(std::trunc(value * 100.0));
    }
    // trunc(100 n / d) = 100 q + trunc(100 r / d), with q and r of one sign.
    const Integer quotient = numerator / denominator;
    const Unsigned remainder = magnitude(numerator % denominator);
    constexpr Integer kMostWhole = std::numeric_limits<std::int32_t>::max() / 100 + 1;
    if (quotient > kMostWhole)
        return std::numeric_limits<std::int32_t>::max();
    if (quotient < -kMostWhole)
        return std::numeric_limits<std::int32_t>::min();
    const std::int64_t part = timesOver(remainder, 100, static_cast<Unsigned>(denominator));
    const std::int64_t percent = static_cast<std::int64_t>(quotient) * 100 + (numerator < 0 ? -part : part);
    return saturated(static_cast<double>(percent));
}

} // namespace Halvo::Core
