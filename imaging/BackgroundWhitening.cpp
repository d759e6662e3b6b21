#include "imaging/BackgroundWhitening.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "imaging/ClassMeanThreshold.h"

#ifdef FTREADER_X86_VECTORS
#include <immintrin.h>
#endif

namespace ftreader::imaging {

namespace {

constexpr std::int32_t kCentreRow = 120;
constexpr double kRadius = 128;
constexpr double kRightCentreColumn = 168;
constexpr double kLeftCentreColumn = 128;
constexpr double kPi = 3.1415926;  // the corner shape is laid out with this value, not full precision
constexpr std::int32_t kCornerRows = kCentreRow + 1;  // no corner reaches below row 120

// The upper corners as runs per row, in unclipped columns: row r is white in
// columns 0 .. leftEnd[r] - 1 and rightStart[r] onwards. Setting pixels to
// 255 is idempotent, so the union of all the fills of a row is one run on
// each side, and the shape depends on nothing but the constants.
struct CornerShape {
    std::int32_t leftEnd[kCornerRows];
    std::int32_t rightStart[kCornerRows];
};

CornerShape traceCorners() {
    CornerShape shape{};
    for (std::int32_t r = 0; r < kCornerRows; ++r) {
        shape.leftEnd[r] = 0;
        shape.rightStart[r] = std::numeric_limits<std::int32_t>::max();
    }
    auto rightFill = [&](std::int32_t row, std::int32_t col) {
        if (row >= 0 && row < kCornerRows) shape.rightStart[row] = std::min(shape.rightStart[row], col);
    };
    auto leftFill = [&](std::int32_t row, std::int32_t col) {
        if (row >= 0 && row < kCornerRows) shape.leftEnd[row] = std::max(shape.leftEnd[row], col);
    };
    // The previous row starts at 0, which also stands for "none yet", and
    // runs on from the right corner into the left one.
    std::int32_t previous = 0;
    for (std::int32_t a = 0; a <= 89; ++a) {
        const double theta = a * kPi / 180;
        const auto row = static_cast<std::int32_t>(kCentreRow - kRadius * std::sin(theta));
        const auto col = static_cast<std::int32_t>(kRightCentreColumn + kRadius * std::cos(theta));
        rightFill(row, col);
        if (previous == 0) previous = row;
        for (std::int32_t r = row + 1; r <= previous; ++r) rightFill(r, col);
        previous = row;
    }
    for (std::int32_t a = 180; a >= 91; --a) {
        const double theta = a * kPi / 180;
        const auto row = static_cast<std::int32_t>(kCentreRow - kRadius * std::sin(theta));
        const auto col = static_cast<std::int32_t>(kLeftCentreColumn + kRadius * std::cos(theta));
        leftFill(row, col);
        if (previous == 0) previous = row;
        for (std::int32_t r = row + 1; r <= previous; ++r) leftFill(r, col);
        previous = row;
    }
    return shape;
}

const CornerShape& cornerShape() {
    static const CornerShape shape = traceCorners();
    return shape;
}

// The corner runs of one row, clipped to the image width.
struct RowCorners {
    std::size_t leftEnd = 0;
    std::size_t rightStart = 0;
};

RowCorners cornersOfRow(const CornerShape& shape, std::int32_t row, std::int32_t width) {
    RowCorners c;
    c.rightStart = static_cast<std::size_t>(width);
    if (row < kCornerRows) {
        c.leftEnd = static_cast<std::size_t>(std::clamp(shape.leftEnd[row], 0, width));
        c.rightStart = static_cast<std::size_t>(std::clamp(shape.rightStart[row], 0, width));
        c.rightStart = std::max(c.rightStart, c.leftEnd);
    }
    return c;
}

#ifdef FTREADER_X86_VECTORS
// x > level is max(x, level + 1) == x; or-ing that mask in makes x 255.
// level is below 255 here. Whitening a pixel twice gives what once does, so
// the last 32 of a run are done by one step that may overlap the one
// before. Returns how many pixels it did (all, unless the run is shorter
// than a step).
__attribute__((target("avx2"))) inline __m256i whitened(__m256i x, __m256i above) {
    return _mm256_or_si256(x, _mm256_cmpeq_epi8(_mm256_max_epu8(x, above), x));
}

__attribute__((target("avx2"))) std::size_t whitenRunAvx2(std::uint8_t* row, std::size_t n, std::uint8_t level) {
    if (n < 32) {
        return 0;
    }
    const __m256i above = _mm256_set1_epi8(static_cast<char>(level + 1));
    std::size_t k = 0;
    for (; k + 64 <= n; k += 64) {
        auto* p = reinterpret_cast<__m256i*>(row + k);
        const __m256i x = _mm256_loadu_si256(p);
        const __m256i y = _mm256_loadu_si256(p + 1);
        _mm256_storeu_si256(p, whitened(x, above));
        _mm256_storeu_si256(p + 1, whitened(y, above));
    }
    if (k + 32 <= n) {
        auto* p = reinterpret_cast<__m256i*>(row + k);
        _mm256_storeu_si256(p, whitened(_mm256_loadu_si256(p), above));
        k += 32;
    }
    if (k < n) {
        auto* p = reinterpret_cast<__m256i*>(row + n - 32);
        _mm256_storeu_si256(p, whitened(_mm256_loadu_si256(p), above));
    }
    return n;
}

#ifdef FTREADER_X86_AVX512
// 64 pixels a step, and the last few under a mask, so that every pixel is
// done here.
__attribute__((target("avx512f,avx512bw,avx2"))) void whitenRunAvx512(std::uint8_t* row, std::size_t n,
                                                                       std::uint8_t level) {
    const __m512i threshold = _mm512_set1_epi8(static_cast<char>(level));
    const __m512i white = _mm512_set1_epi8(static_cast<char>(-1));
    std::size_t k = 0;
    for (; k + 64 <= n; k += 64) {
        const __m512i x = _mm512_loadu_si512(row + k);
        _mm512_storeu_si512(row + k, _mm512_mask_mov_epi8(x, _mm512_cmpgt_epu8_mask(x, threshold), white));
    }
    if (k < n) {
        const __mmask64 tail = (std::uint64_t{1} << (n - k)) - 1;  // n - k is below 64
        const __m512i x = _mm512_maskz_loadu_epi8(tail, row + k);
        _mm512_mask_storeu_epi8(row + k, tail, _mm512_mask_mov_epi8(x, _mm512_cmpgt_epu8_mask(x, threshold), white));
    }
}
#endif
#endif

// Pixels above the threshold become 255, the others stay: blocks of a fixed
// length vectorise.
inline void whitenRun(std::uint8_t* row, std::size_t n, std::uint8_t level, VectorPath path) {
    constexpr std::size_t kRun = 32;
    std::size_t k = 0;
#ifdef FTREADER_X86_VECTORS
#ifdef FTREADER_X86_AVX512
    if (path == VectorPath::fastest && hasAvx512()) {
        whitenRunAvx512(row, n, level);
        return;
    }
#endif
    if ((path == VectorPath::fastest || path == VectorPath::avx2) && hasAvx2()) {
        k = whitenRunAvx2(row, n, level);
    }
#endif
    // level is below 255 here, so x > level is max(x, level + 1) == x;
    // written so, the compiler makes three vector operations of it (a
    // maximum, a compare and an or).
    const auto above = static_cast<std::uint8_t>(level + 1);
    for (; k + kRun <= n; k += kRun) {
        std::uint8_t* p = row + k;
        for (std::size_t i = 0; i < kRun; ++i) {
            const std::uint8_t v = p[i];
            p[i] = static_cast<std::uint8_t>(v | (std::max(v, above) == v ? 0xFF : 0));
        }
    }
    for (; k < n; ++k) {
        row[k] = row[k] > level ? 255 : row[k];
    }
}

inline void maskRun(const std::uint8_t* image, std::uint8_t* mask, std::size_t n, std::uint8_t level) {
    constexpr std::size_t kRun = 32;
    std::size_t k = 0;
    for (; k + kRun <= n; k += kRun) {
        std::uint8_t values[kRun];
        for (std::size_t i = 0; i < kRun; ++i) values[i] = image[k + i] > level ? 255 : 0;
        std::memcpy(mask + k, values, kRun);
    }
    for (; k < n; ++k) {
        mask[k] = image[k] > level ? 255 : 0;
    }
}

inline void mergeRun(const std::uint8_t* outline, const std::uint8_t* image, std::uint8_t* result, std::size_t n) {
    constexpr std::size_t kRun = 32;
    std::size_t k = 0;
    for (; k + kRun <= n; k += kRun) {
        std::uint8_t values[kRun];
        for (std::size_t i = 0; i < kRun; ++i) values[i] = outline[k + i] == 255 ? 255 : image[k + i];
        std::memcpy(result + k, values, kRun);
    }
    for (; k < n; ++k) result[k] = outline[k] == 255 ? 255 : image[k];
}

// The threshold of the mask: the background level plus the margin.
std::int64_t backgroundThreshold(const std::uint8_t* image, std::size_t n, std::int32_t margin,
                                 VectorPath path = VectorPath::fastest) {
    return static_cast<std::int64_t>(classMeanLevel(image, n, path)) + margin;
}

bool usable(std::int32_t width, std::int32_t height) { return width > 0 && height > 0; }

std::size_t pixelCount(std::int32_t width, std::int32_t height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

}  // namespace

void computeBackgroundMask(const std::uint8_t* image, std::uint8_t* mask, std::int32_t width,
                           std::int32_t height, std::int32_t margin) {
    if (image == nullptr || mask == nullptr || !usable(width, height)) {
        return;
    }
    const std::size_t n = pixelCount(width, height);
    const std::int64_t threshold = backgroundThreshold(image, n, margin);
    if (threshold >= 255) {
        std::memset(mask, 0, n);
    } else if (threshold < 0) {
        std::memset(mask, 255, n);
    } else {
        maskRun(image, mask, n, static_cast<std::uint8_t>(threshold));
    }
}

void maskUpperCorners(const std::uint8_t* mask, const std::uint8_t* image, std::uint8_t* outline,
                      std::uint8_t* result, std::int32_t width, std::int32_t height) {
    if (mask == nullptr || image == nullptr || outline == nullptr || result == nullptr ||
        !usable(width, height)) {
        return;
    }
    const std::size_t n = pixelCount(width, height);
    const auto w = static_cast<std::size_t>(width);
    std::memcpy(outline, mask, n);
    const CornerShape& shape = cornerShape();
    for (std::int32_t r = 0; r < std::min(height, kCornerRows); ++r) {
        const RowCorners c = cornersOfRow(shape, r, width);
        std::uint8_t* row = outline + static_cast<std::size_t>(r) * w;
        std::memset(row, 255, c.leftEnd);
        std::memset(row + c.rightStart, 255, w - c.rightStart);
    }
    mergeRun(outline, image, result, n);
}

std::int32_t whitenBackground(std::uint8_t* image, std::uint8_t* workBuffer, std::int32_t width,
                              std::int32_t height, std::int32_t modelFlag, VectorPath path) {
    (void)workBuffer;  // the steps are fused in place; the planes are not needed
    if (image == nullptr || !usable(width, height)) {
        return 1;
    }
    const std::int32_t margin = modelFlag != 0 ? 16 : 24;
    const std::size_t n = pixelCount(width, height);
    const auto w = static_cast<std::size_t>(width);
    const std::int64_t threshold = backgroundThreshold(image, n, margin, path);
    const bool anyAbove = threshold < 255;
    const auto level = static_cast<std::uint8_t>(std::clamp<std::int64_t>(threshold, 0, 255));
    // The corner runs white, then the whole image thresholded as one run:
    // a white pixel stays white, so the corners need no gaps in the run.
    const CornerShape& shape = cornerShape();
    const std::int32_t cornerRows = std::min(height, kCornerRows);
    for (std::int32_t r = 0; r < cornerRows; ++r) {
        std::uint8_t* row = image + static_cast<std::size_t>(r) * w;
        const RowCorners c = cornersOfRow(shape, r, width);
        if (c.leftEnd > 0) std::memset(row, 255, c.leftEnd);
        if (c.rightStart < w) std::memset(row + c.rightStart, 255, w - c.rightStart);
    }
    if (anyAbove) whitenRun(image, n, level, path);
    return 1;
}

}  // namespace ftreader::imaging
