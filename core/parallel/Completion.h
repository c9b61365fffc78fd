#pragma once

#include <cstdint>

namespace Halvo::Core {

// The completion of a progress: exact, as a fraction of 128-bit integers, wherever the totals of its
// tree allow it, so that one completion gives one percent however its sum was made (a child's part,
// or its end as a step of its parent) and 100 only when it is whole. A sum whose denominators outgrow
// 128 bits, even reduced, is kept as a double instead.
class Completion
{
public:
    using Integer = __int128;

    // done / total, exact; total 0 follows the double's reading (0/0 and x/0 complete, -x/0 nothing).
    static Completion steps(std::int32_t done, std::int32_t total);
    static Completion approximate(double value);
    static Completion whole() { return Completion(1, 1); }
    static Completion none() { return Completion(0, 1); }

    // (done + the parts) / total: a Progress's completion with its child's part, or a group's with
    // every child's, each part limited to [0, 1] already.
    class Sum
    {
    public:
        Sum(std::int32_t done, std::int32_t total);
        void add(const Completion& part);
        Completion result() const;

    private:
        // done / total and the parts summed so far, read as a double.
        double exactSumAsDouble() const;

        const std::int32_t done;
        const std::int32_t total;
        bool exact;
        Integer parts = 0;
        Integer partsDenominator = 1;
        // The double reading, once the exact sum is given up (or total is 0).
        double value = 0;
    };

    bool isExact() const { return exact; }
    double toDouble() const;
    // Limited to [0, 1]; a double that is not a number is complete.
    Completion limited() const;
    // The completion times 100, truncated toward zero and kept within int range; a double that is not
    // a number is complete.
    std::int32_t percent() const
    {
        // The common case in one 64-bit division: at most whole, of terms below 2^56.
        constexpr Integer kSmall = Integer(1) << 56;
        if (exact && denominator < kSmall && numerator <= denominator && numerator >= -denominator) {
            const auto hundredths = static_cast<std::int64_t>(numerator) * 100;
            return static_cast<std::int32_t>(hundredths / static_cast<std::int64_t>(denominator));
        }
        return largePercent();
    }

private:
    friend class Sum;
    std::int32_t largePercent() const;
    Completion(Integer numerator, Integer denominator) : numerator(numerator), denominator(denominator) {}
    explicit Completion(double value) : exact(false), value(value) {}

    bool exact = true;
    // With exact: numerator / denominator, denominator above 0.
    Integer numerator = 0;
    Integer denominator = 1;
    // Without exact.
    double value = 0;
};

} // namespace Halvo::Core
