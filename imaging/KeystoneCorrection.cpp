#include "imaging/KeystoneCorrection.h"

#include <cstddef>
#include <cstring>
#include <limits>

#include "imaging/CheckedArithmetic.h"
#include "imaging/InvertPixels.h"

namespace ftreader::imaging {

namespace {

constexpr std::int64_t kOne = 4096;  // 1 source pixel in 12-bit fixed point

// Per-row quantities of the resampling: the source row, the step per output
// pixel and the start position, both in 1/4096 pixel.
struct RowSetup {
    std::int64_t y = 0;
    std::int64_t step = 0;
    std::int64_t start = 0;
};

// False when a row's arithmetic leaves 64 bits, which only a corrupt
// calibration can do: that row and the rows after it stay white.
bool setUpRow(const KeystoneCoefficients& c, std::int64_t i, std::int64_t left, std::int64_t x0, RowSetup& row) {
    std::int64_t d = 0;
    if (!checked::sub(c.n, i, d) || d <= 0) {
        return false;
    }
    const std::int64_t h = d / 2;
    std::int64_t t = 0;
    if (!checked::mul(c.m, i, t) || !checked::add(t, h, t)) {
        return false;
    }
    row.y = t / d;
    std::int64_t k8192 = 0;
    if (!checked::mul(c.k, 8192, k8192) || !checked::add(k8192, h, t)) {
        return false;
    }
    row.step = t / d;
    std::int64_t ji = 0;
    std::int64_t kx = 0;
    if (!checked::mul(c.j, i, ji) || !checked::mul(ji, 2048, ji) || !checked::mul(k8192, x0, kx) ||
        !checked::sub(ji, kx, t) || !checked::add(t, h, t)) {
        return false;
    }
    std::int64_t base = 0;
    if (!checked::mul(left, kOne, base) || !checked::add(base, t / d, row.start)) {
        return false;
    }
    return true;
}

void resampleRow(const std::uint8_t* srcRow, std::int64_t width, std::uint8_t* out, std::int64_t outWidth,
                 const RowSetup& row) {
    std::int64_t x = row.start;
    const std::int64_t s = row.step;
    for (std::int64_t j = 0; j < outWidth; ++j) {
        if (x >= 0) {
            const std::int64_t xi = x >> 12;
            if (xi >= width - 1) {
                break;  // past the last source column: the rest stays white
            }
            const std::int32_t f = static_cast<std::int32_t>(x & (kOne - 1));
            const std::int32_t p0 = srcRow[xi];
            const std::int32_t p1 = srcRow[xi + 1];
            out[j] = static_cast<std::uint8_t>(((4096 - f) * p0 + f * p1) >> 12);
        }
        // A step that would leave 64 bits leads past every column (or,
        // going down, stays left of column 0): nothing more is sampled.
        std::int64_t next = 0;
        if (!checked::add(x, s, next)) {
            break;
        }
        x = next;
    }
}

}  // namespace

bool keystoneCoefficients(std::int32_t width, std::int32_t height, std::int32_t left, std::int32_t right,
                          std::int32_t targetWidth, std::int32_t outHeight, KeystoneCoefficients& out) {
    const std::int64_t w = width;
    const std::int64_t a = static_cast<std::int64_t>(right) - left;  // narrow edge
    const std::int64_t d = w - a;                                    // what the wide edge gains
    const std::int64_t p = targetWidth;
    if (!(0 < a && a < w) || p <= 0) {
        return false;
    }
    // With 0 < a < w and 32-bit inputs every term fits in 64 bits except
    // outHeight * a * w, which is checked.
    std::int64_t kNumerator = 0;
    if (!checked::mul(static_cast<std::int64_t>(outHeight) * a, w, kNumerator) ||
        !checked::add(kNumerator, p * d, kNumerator)) {
        return false;
    }
    out.n = (w * outHeight + d / 2) / d;
    out.m = (static_cast<std::int64_t>(height) * a + d / 2) / d;
    out.k = kNumerator / (2 * p * d);
    out.j = (-2 * a * left + d / 2) / d;
    return true;
}

void resampleKeystone(const std::uint8_t* src, std::int32_t width, std::int32_t height, std::uint8_t* dst,
                      std::int32_t outWidth, std::int32_t outHeight, const KeystoneCoefficients& c,
                      std::int32_t left, std::int32_t x0) {
    if (src == nullptr || dst == nullptr || outWidth <= 0 || outHeight <= 0) {
        return;
    }
    const auto outW = static_cast<std::size_t>(outWidth);
    std::memset(dst, 255, outW * static_cast<std::size_t>(outHeight));
    if (width < 2 || height <= 0) {
        return;  // no pair of neighbouring source pixels
    }
    for (std::int64_t i = 0; i < outHeight; ++i) {
        RowSetup row;
        if (!setUpRow(c, i, left, x0, row) || row.y >= height) {
            break;  // this row and all later ones map below the source
        }
        if (row.y < 0) {
            continue;
        }
        resampleRow(src + row.y * width, width, dst + static_cast<std::size_t>(i) * outW, outWidth, row);
    }
}

void correctKeystone(std::int32_t width, std::int32_t height, const std::uint8_t* src, std::int32_t targetWidth,
                     std::int32_t outWidth, std::int32_t outHeight, std::uint8_t* dst, std::int32_t left,
                     std::int32_t right, std::int32_t modelFlag) {
    if (dst == nullptr || outWidth <= 0 || outHeight <= 0) {
        return;
    }
    KeystoneCoefficients c;
    if (src == nullptr || !keystoneCoefficients(width, height, left, right, targetWidth, outHeight, c)) {
        // No defined mapping: the picture stays white, not inverted.
        std::memset(dst, 255, static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(outHeight));
        return;
    }
    // Both are 32-bit, so the difference and its half fit in 64 bits; the
    // band starts at a column inside +-2^31.
    const auto x0 = static_cast<std::int32_t>((static_cast<std::int64_t>(outWidth) - targetWidth) / 2);
    resampleKeystone(src, width, height, dst, outWidth, outHeight, c, left, x0);
    if (modelFlag != 0) {
        invertPixels(dst, outWidth, outHeight);
    }
}

}  // namespace ftreader::imaging
