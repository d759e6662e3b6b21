#include "imaging/ExactDivision.h"

#include <gtest/gtest.h>

#include "imaging/ImagingTestSupport.h"

namespace ftreader::imaging {
namespace {

TEST(ExactDivision, MultiplyAndShiftEqualsDivisionOverTheWholeRange) {
    testing::Random random(40);
    std::vector<std::uint32_t> divisors = {1, 2, 3, 5, 7, 10, 360, 108000, 65535, 65536, 65537, (1u << 30) - 1,
                                           1u << 30, (1u << 30) + 1, (1u << 31) - 1};
    for (int k = 0; k < 2000; ++k) {
        divisors.push_back(static_cast<std::uint32_t>(random.between(1, 2147483647)) >> random.between(0, 30));
    }
    for (std::uint32_t d : divisors) {
        if (d == 0) continue;
        const ExactDivider divider(d);
        // The ends of the range, the neighbourhood of multiples of d, and random dividends.
        std::vector<std::uint32_t> dividends = {0, 1, d - 1, d, d + 1, 2147483647u, 2147483646u};
        const std::uint32_t top = 2147483647u / d;
        for (std::uint32_t q : {1u, 2u, top / 2, top > 0 ? top - 1 : 0u, top}) {
            const std::uint64_t multiple = static_cast<std::uint64_t>(q) * d;
            for (std::int64_t delta = -1; delta <= 1; ++delta) {
                const std::int64_t n = static_cast<std::int64_t>(multiple) + delta;
                if (n >= 0 && n < kExactDivisionLimit) dividends.push_back(static_cast<std::uint32_t>(n));
            }
        }
        for (int k = 0; k < 40; ++k) dividends.push_back(static_cast<std::uint32_t>(random.between(0, 2147483647)));
        for (std::uint32_t n : dividends) {
            ASSERT_EQ(divider(n), n / d) << n << " / " << d;
            ASSERT_EQ(divider.truncated(-static_cast<std::int64_t>(n)), -static_cast<std::int64_t>(n / d));
        }
    }
}

TEST(ExactDivision, DivideTruncatesTowardZeroLikeTheSixtyFourBitDivision) {
    const std::int64_t values[] = {0, 1, -1, 7, -7, 2, -2, 2147483647, -2147483648LL, 2147483648LL, -2147483649LL,
                                   4611686018427387904LL, -4611686018427387904LL};
    for (std::int64_t a : values) {
        for (std::int64_t b : values) {
            if (b == 0 || (a == INT64_MIN && b == -1)) continue;
            EXPECT_EQ(divide(a, b), a / b) << a << " / " << b;
        }
    }
    EXPECT_EQ(divide(-7, 2), -3);
    EXPECT_EQ(divide(-2147483648LL, -1), 2147483648LL);
}

}  // namespace
}  // namespace ftreader::imaging
