// Division by a divisor that stays fixed for many dividends, done by a
// multiplication and a shift, exactly.
//
// For 1 <= d < 2^31 let l = ceil(log2 d) and m = ceil(2^(31+l) / d). Then
// m * d lies in [2^(31+l), 2^(31+l) + d - 1] and d - 1 < 2^l, so by Granlund
// and Montgomery, "Division by invariant integers using multiplication"
// (1994), Theorem 4.2 with N = 31, floor(n / d) = floor(n * m / 2^(31+l))
// for every 0 <= n < 2^31. Since 2^(l-1) < d, m < 2^32, and n * m < 2^63
// fits the 64-bit product.
#pragma once

#include <bit>
#include <cstdint>

namespace ftreader::imaging {

inline constexpr std::int64_t kExactDivisionLimit = std::int64_t{1} << 31;

class ExactDivider {
public:
    // d in [1, 2^31).
    explicit ExactDivider(std::uint32_t d)
        : shift_(31 + static_cast<std::uint32_t>(std::bit_width(d - 1))),
          multiplier_(((std::uint64_t{1} << shift_) + d - 1) / d) {}

    // floor(n / d) for n in [0, 2^31).
    std::uint64_t operator()(std::uint64_t n) const { return (n * multiplier_) >> shift_; }

    // n / d truncated toward zero, for n in (-2^31, 2^31).
    std::int64_t truncated(std::int64_t n) const {
        return n >= 0 ? static_cast<std::int64_t>((*this)(static_cast<std::uint64_t>(n)))
                      : -static_cast<std::int64_t>((*this)(static_cast<std::uint64_t>(-n)));
    }

    // The terms themselves, for vector forms of the same division; the
    // multiplier is below 2^32.
    std::uint32_t multiplier() const { return static_cast<std::uint32_t>(multiplier_); }
    std::uint32_t shift() const { return shift_; }

private:
    std::uint32_t shift_;
    std::uint64_t multiplier_;
};

// a / b truncated toward zero, as the 64-bit division; the shorter 32-bit
// division where both operands fit, which is the usual case per row.
inline std::int64_t divide(std::int64_t a, std::int64_t b) {
    if (a >= INT32_MIN && a <= INT32_MAX && b >= INT32_MIN && b <= INT32_MAX && b != -1) {
        return static_cast<std::int32_t>(a) / static_cast<std::int32_t>(b);
    }
    return a / b;
}

}  // namespace ftreader::imaging
