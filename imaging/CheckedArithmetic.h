// 64-bit arithmetic that reports overflow instead of wrapping, for the few
// per-row and per-call products that a corrupt calibration can push past
// 64 bits. Portable: no compiler built-ins.
#pragma once

#include <cstdint>
#include <limits>

namespace ftreader::imaging::checked {

inline bool add(std::int64_t a, std::int64_t b, std::int64_t& out) {
    if ((b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) ||
        (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b)) {
        return false;
    }
    out = a + b;
    return true;
}

inline bool sub(std::int64_t a, std::int64_t b, std::int64_t& out) {
    if ((b < 0 && a > std::numeric_limits<std::int64_t>::max() + b) ||
        (b > 0 && a < std::numeric_limits<std::int64_t>::min() + b)) {
        return false;
    }
    out = a - b;
    return true;
}

inline bool mul(std::int64_t a, std::int64_t b, std::int64_t& out) {
    if (a == 0 || b == 0) {
        out = 0;
        return true;
    }
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    if (a == kMin || b == kMin) {
        // Only kMin * 1 fits.
        if ((a == kMin && b == 1) || (b == kMin && a == 1)) {
            out = kMin;
            return true;
        }
        return false;
    }
    const std::int64_t absA = a < 0 ? -a : a;
    const std::int64_t absB = b < 0 ? -b : b;
    if (absA > kMax / absB) {
        return false;
    }
    out = a * b;
    return true;
}

}  // namespace ftreader::imaging::checked
