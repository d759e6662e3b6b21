#include "imaging/FingerDetection.h"

#include <cstddef>
#include <cstring>
#include <limits>

#include "imaging/InvertPixels.h"

#ifdef FTREADER_X86_VECTORS
#include <immintrin.h>
#endif

namespace ftreader::imaging {

namespace {

constexpr std::int32_t kBlock = 16;
constexpr std::int32_t kBinarizationOffset = -8;
constexpr std::int32_t kCoverageSide = 240;
constexpr std::int32_t kCoverageArea = kCoverageSide * kCoverageSide;
constexpr std::int32_t kImmediateCoverage = 36;
constexpr std::int32_t kDarkPatch = 75;
constexpr std::int32_t kBrightPatch = 175;
constexpr std::int64_t kDarkShift = -1200;
constexpr std::int64_t kBrightShift = 800;
constexpr std::size_t kPatchSize = static_cast<std::size_t>(kPatchBytes);

std::int32_t saturate(std::int64_t v) {
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// Block value from the sum s and the sum of squares q of a block's 256 bytes:
// with the block level m = (s + 256) / 256, the sum of (p - m)^2 equals
// q - 2 m s + 256 m^2 exactly, so one pass over the bytes is enough.
inline std::int32_t blockValue(std::int32_t s, std::int32_t q) {
    const std::int32_t m = (s + 256) / 256;
    const std::int32_t deviation = q - 2 * m * s + 256 * m * m;
    return (deviation + 256) / 256;
}

// Sums and sums of squares of the 8 blocks across one 128-byte patch row.
inline void accumulateRow(const std::uint8_t* row, std::int32_t* sums, std::int32_t* squares) {
    for (std::int32_t b = 0; b < kPatchWidth / kBlock; ++b) {
        std::int32_t s = 0;
        std::int32_t q = 0;
        for (std::int32_t c = 0; c < kBlock; ++c) {
            const std::int32_t p = row[b * kBlock + c];
            s += p;
            q += p * p;
        }
        sums[b] += s;
        squares[b] += q;
    }
}

#ifdef FTREADER_X86_VECTORS

// Sum of the four 64-bit lanes (the low 32 bits of each, where the sums are).
__attribute__((target("avx2"))) inline std::int32_t laneSum(__m256i v) {
    const __m128i two = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_cvtsi128_si32(_mm_add_epi32(two, _mm_unpackhi_epi64(two, two)));
}

// Sum of the eight 32-bit lanes.
__attribute__((target("avx2"))) inline std::int32_t wordSum(__m256i v) {
    const __m128i two = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    const __m128i one = _mm_add_epi32(two, _mm_unpackhi_epi64(two, two));
    return _mm_cvtsi128_si32(one) + _mm_extract_epi32(one, 1);
}

// The same texture from the blocks' sums and sums of squares taken 32 bytes
// (two blocks) a step: sums by sums of absolute differences against zero,
// squares by widening to 16 bits and multiply-adding each word with itself.
// A block's squares stay below 2^24, so 32-bit lanes cannot overflow.
__attribute__((target("avx2"))) std::int32_t textureOfPatchAvx2(const std::uint8_t* patch) {
    const __m256i zero = _mm256_setzero_si256();
    std::int32_t total = 0;
    for (std::int32_t by = 0; by < kPatchHeight; by += kBlock) {
        for (std::int32_t bx = 0; bx < kPatchWidth; bx += 2 * kBlock) {
            __m256i sums = zero;
            __m256i squaresLow = zero;   // the first block's squares, in eight partial sums
            __m256i squaresHigh = zero;  // the second block's
            for (std::int32_t r = 0; r < kBlock; ++r) {
                const std::uint8_t* at = patch + (by + r) * kPatchWidth + bx;
                const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
                sums = _mm256_add_epi64(sums, _mm256_sad_epu8(x, zero));
                const __m256i first = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
                const __m256i second =
                    _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + kBlock)));
                squaresLow = _mm256_add_epi32(squaresLow, _mm256_madd_epi16(first, first));
                squaresHigh = _mm256_add_epi32(squaresHigh, _mm256_madd_epi16(second, second));
            }
            alignas(32) std::int64_t s[4];
            _mm256_store_si256(reinterpret_cast<__m256i*>(s), sums);
            total += blockValue(static_cast<std::int32_t>(s[0] + s[1]), wordSum(squaresLow));
            total += blockValue(static_cast<std::int32_t>(s[2] + s[3]), wordSum(squaresHigh));
        }
    }
    return (total + 16) / 32;
}

// 255 where x <= bound (min(x, bound) == x), or with kAtLeast where x >=
// bound, else 0.
template <bool kAtLeast>
__attribute__((target("avx2"))) inline __m256i coverageHits(__m256i x, __m256i bound) {
    return _mm256_cmpeq_epi8(kAtLeast ? _mm256_max_epu8(x, bound) : _mm256_min_epu8(x, bound), x);
}

// Pixels of the coverage square at or below `level` (or, with atLeast, at
// or above it), 32 a step with byte counters widened every row (a row has
// fewer than 255 steps); the last 16 columns of each row in a 16-byte step.
template <bool kAtLeast>
__attribute__((target("avx2"))) std::int32_t coverageCountAvx2(const std::uint8_t* square, std::size_t stride,
                                                               std::uint8_t level) {
    static_assert(kCoverageSide % 32 == 16);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i bound = _mm256_set1_epi8(static_cast<char>(level));
    __m256i total = zero;
    for (std::int32_t r = 0; r < kCoverageSide; ++r) {
        const std::uint8_t* row = square + static_cast<std::size_t>(r) * stride;
        __m256i counts = zero;
        std::int32_t c = 0;
        for (; c + 32 <= kCoverageSide; c += 32) {
            counts = _mm256_sub_epi8(counts, coverageHits<kAtLeast>(
                                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + c)), bound));
        }
        // The last 16 columns, in the low half only.
        const __m256i tail =
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c)));
        counts = _mm256_sub_epi8(counts,
                                 _mm256_and_si256(coverageHits<kAtLeast>(tail, bound), _mm256_set_epi64x(0, 0, -1, -1)));
        total = _mm256_add_epi64(total, _mm256_sad_epu8(counts, zero));
    }
    return laneSum(total);
}

#endif

// The portable count of the coverage square's pixels at or below `level`
// (with kAtLeast: at or above). Compilers with vector types compare 16
// pixels at a time into byte counters (a row's 15 steps cannot wrap them).
template <bool kAtLeast>
std::int32_t coverageCount(const std::uint8_t* square, std::size_t stride, std::uint8_t level) {
    std::int32_t count = 0;
#if defined(__GNUC__)
    static_assert(kCoverageSide % 16 == 0);
    typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));
    for (std::int32_t r = 0; r < kCoverageSide; ++r) {
        const std::uint8_t* row = square + static_cast<std::size_t>(r) * stride;
        Bytes16 counts = {};
        for (std::int32_t c = 0; c < kCoverageSide; c += 16) {
            Bytes16 x;
            std::memcpy(&x, row + c, 16);
            // A comparison gives 0 or all ones (255) per byte.
            counts -= reinterpret_cast<Bytes16>(kAtLeast ? x >= level : x <= level);
        }
        for (int k = 0; k < 16; ++k) count += counts[k];
    }
#else
    for (std::int32_t r = 0; r < kCoverageSide; ++r) {
        const std::uint8_t* row = square + static_cast<std::size_t>(r) * stride;
        for (std::int32_t c = 0; c < kCoverageSide; ++c) {
            count += (kAtLeast ? row[c] >= level : row[c] <= level) ? 1 : 0;
        }
    }
#endif
    return count;
}

// Texture of a 128 x 64 patch: the shape the detector uses.
std::int32_t textureOfPatch(const std::uint8_t* patch, VectorPath path) {
#ifdef FTREADER_X86_VECTORS
    if (path == VectorPath::fastest && hasAvx2()) {
        return textureOfPatchAvx2(patch);
    }
#else
    (void)path;
#endif
    std::int32_t total = 0;
    for (std::int32_t by = 0; by < kPatchHeight; by += kBlock) {
        std::int32_t sums[kPatchWidth / kBlock] = {};
        std::int32_t squares[kPatchWidth / kBlock] = {};
        for (std::int32_t r = 0; r < kBlock; ++r) {
            accumulateRow(patch + (by + r) * kPatchWidth, sums, squares);
        }
        for (std::int32_t b = 0; b < kPatchWidth / kBlock; ++b) {
            total += blockValue(sums[b], squares[b]);
        }
    }
    return (total + 16) / 32;
}

std::int32_t binarizeFixed(std::uint8_t* patch, std::int32_t offset) {
    std::uint32_t sum = 0;
    for (std::size_t k = 0; k < kPatchSize; ++k) {
        sum += patch[k];
    }
    const std::int32_t t = saturate(static_cast<std::int64_t>(sum / kPatchSize) + offset);
    if (t < 0) {
        std::memset(patch, 255, kPatchSize);
    } else if (t >= 255) {
        std::memset(patch, 0, kPatchSize);
    } else {
        const auto level = static_cast<std::uint8_t>(t);
        for (std::size_t k = 0; k < kPatchSize; ++k) {
            patch[k] = patch[k] <= level ? 0 : 255;
        }
    }
    return t;
}

}  // namespace

std::int32_t copyPatch(const std::uint8_t* image, std::uint8_t* patch, std::int32_t x0, std::int32_t y0,
                       std::int32_t width, std::int32_t height, std::int32_t patchWidth,
                       std::int32_t patchHeight) {
    if (image == nullptr || patch == nullptr || patchWidth <= 0 || patchHeight <= 0 || patchWidth > width ||
        patchHeight > height || x0 < 0 || y0 < 0 || x0 > width - patchWidth || y0 > height - patchHeight) {
        return 0;
    }
    const auto w = static_cast<std::size_t>(width);
    const auto pw = static_cast<std::size_t>(patchWidth);
    for (std::int32_t r = 0; r < patchHeight; ++r) {
        std::memcpy(patch + static_cast<std::size_t>(r) * pw,
                    image + static_cast<std::size_t>(y0 + r) * w + static_cast<std::size_t>(x0), pw);
    }
    return 1;
}

std::int32_t binarizePatch(std::uint8_t* patch, std::int32_t patchWidth, std::int32_t patchHeight,
                           std::int32_t offset) {
    if (patch == nullptr || patchWidth <= 0 || patchHeight <= 0) {
        return offset;
    }
    if (patchWidth == kPatchWidth && patchHeight == kPatchHeight) {
        return binarizeFixed(patch, offset);
    }
    const std::size_t n = static_cast<std::size_t>(patchWidth) * static_cast<std::size_t>(patchHeight);
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
        sum += patch[k];
    }
    const std::int32_t t = saturate(static_cast<std::int64_t>(sum / n) + offset);
    for (std::size_t k = 0; k < n; ++k) {
        patch[k] = patch[k] <= t ? 0 : 255;
    }
    return t;
}

std::int32_t measureTexture(const std::uint8_t* patch, std::int32_t patchWidth, std::int32_t patchHeight,
                            VectorPath path) {
    if (patch == nullptr || patchWidth < kBlock || patchHeight < kBlock) {
        return 0;
    }
    if (patchWidth == kPatchWidth && patchHeight == kPatchHeight) {
        return textureOfPatch(patch, path);
    }
    // Other shapes: whole 16 x 16 blocks, the total rounded by half the count.
    const std::int64_t across = patchWidth / kBlock;
    const std::int64_t down = patchHeight / kBlock;
    const auto stride = static_cast<std::size_t>(patchWidth);
    std::int64_t total = 0;
    for (std::int64_t by = 0; by < down; ++by) {
        for (std::int64_t bx = 0; bx < across; ++bx) {
            std::int32_t s = 0;
            std::int32_t q = 0;
            for (std::int32_t r = 0; r < kBlock; ++r) {
                const std::uint8_t* row =
                    patch + static_cast<std::size_t>(by * kBlock + r) * stride + static_cast<std::size_t>(bx * kBlock);
                for (std::int32_t c = 0; c < kBlock; ++c) {
                    s += row[c];
                    q += row[c] * row[c];
                }
            }
            total += blockValue(s, q);
        }
    }
    const std::int64_t blocks = across * down;
    return saturate((total + blocks / 2) / blocks);
}

std::int32_t measureCoverage(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                             std::int32_t modelFlag, std::int32_t threshold, VectorPath path) {
    if (image == nullptr || width < kCoverageSide || height < kCoverageSide || threshold < 0) {
        return 0;
    }
    if (threshold >= 255) {
        return 100;
    }
    const auto stride = static_cast<std::size_t>(width);
    const std::uint8_t* square = image + static_cast<std::size_t>((height >> 1) - kCoverageSide / 2) * stride +
                                 static_cast<std::size_t>((width >> 1) - kCoverageSide / 2);
    std::int32_t count = 0;
#ifdef FTREADER_X86_VECTORS
    if (path == VectorPath::fastest && hasAvx2()) {
        // 255 - p <= t is p >= 255 - t.
        count = modelFlag != 0 ? coverageCountAvx2<true>(square, stride, static_cast<std::uint8_t>(255 - threshold))
                               : coverageCountAvx2<false>(square, stride, static_cast<std::uint8_t>(threshold));
        return count * 100 / kCoverageArea;
    }
#else
    (void)path;
#endif
    // 255 - p <= t is p >= 255 - t.
    count = modelFlag != 0 ? coverageCount<true>(square, stride, static_cast<std::uint8_t>(255 - threshold))
                           : coverageCount<false>(square, stride, static_cast<std::uint8_t>(threshold));
    return count * 100 / kCoverageArea;
}

CandidateCheck checkCandidate(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                              std::int32_t texture, std::int32_t change, std::int32_t threshold,
                              std::int32_t textureThreshold, std::int32_t changeThreshold,
                              std::int32_t modelFlag, VectorPath path) {
    // 64 bits: the shifted thresholds must not wrap for any stored value.
    const std::int64_t tx = texture;
    const std::int64_t ch = change;
    const std::int64_t tt = textureThreshold;
    const std::int64_t ct = changeThreshold;
    const bool passes = (tx > tt && ch > ct) ||
                        (threshold < kDarkPatch && tx > tt + kDarkShift && ch > ct + kDarkShift) ||
                        (threshold > kBrightPatch && tx > tt + kBrightShift && ch > ct + kBrightShift);
    CandidateCheck result;
    if (!passes) {
        return result;
    }
    result.coverage = measureCoverage(image, width, height, modelFlag, threshold, path);
    result.candidate = result.coverage >= (modelFlag != 0 ? 24 : 16);
    return result;
}

std::int32_t detectFinger(DetectorState& state, std::uint8_t* rawFrame, std::int32_t width,
                          std::int32_t height, std::int32_t textureThreshold, std::int32_t changeThreshold,
                          std::int32_t modelFlag, VectorPath path) {
    // The patch and the coverage square both lie around the window's middle
    // and need a window of at least 240 x 240; the work areas behind the
    // window image must fit in rawFrame.
    if (rawFrame == nullptr || width < kCoverageSide || height < kCoverageSide) {
        return 0;
    }
    const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
    if (3 * pixels + 3 * static_cast<std::int64_t>(kPatchBytes) > kDetectorFrameBytes) {
        return 0;
    }
    const auto n = static_cast<std::size_t>(pixels);
    std::uint8_t* window = rawFrame;
    std::uint8_t* heldFrame = rawFrame + n;
    std::uint8_t* referencePatch = rawFrame + 3 * n;
    std::uint8_t* matchPatch = referencePatch + kPatchSize;
    std::uint8_t* currentPatch = matchPatch + kPatchSize;

    if (copyPatch(window, currentPatch, (width >> 1) - kPatchWidth / 2, (height >> 1) - kPatchWidth / 2, width,
                  height, kPatchWidth, kPatchHeight) == 0) {
        return 0;
    }
    if (modelFlag != 0) {
        invertPixels(currentPatch, kPatchWidth, kPatchHeight, path);
    }
    const std::int32_t t = binarizeFixed(currentPatch, kBinarizationOffset);
    for (std::size_t k = 0; k < kPatchSize; ++k) {
        matchPatch[k] = currentPatch[k] == referencePatch[k] ? 255 : 0;
    }
    const std::int32_t texture = textureOfPatch(currentPatch, path);
    const std::int32_t change = textureOfPatch(matchPatch, path);

    if (state.phase == DetectorPhase::idle) {
        // The idle test compares the texture with the change threshold: a
        // picture without ridges, or one that has changed, arms the detector.
        if (texture < changeThreshold || change > changeThreshold) {
            state.phase = DetectorPhase::armed;
            std::memcpy(referencePatch, currentPatch, kPatchSize);
        }
        state.heldCoverage = 0;
        return 0;
    }

    const CandidateCheck check = checkCandidate(window, width, height, texture, change, t, textureThreshold,
                                                changeThreshold, modelFlag, path);
    if (check.candidate) {
        if (state.phase == DetectorPhase::holding) {
            // Second candidate in a row: deliver the better covered of the
            // two, the current one on equal coverage.
            state.phase = DetectorPhase::idle;
            std::memcpy(referencePatch, currentPatch, kPatchSize);
            if (state.heldCoverage > check.coverage) {
                std::memcpy(window, heldFrame, n);
            }
            state.heldCoverage = 0;
            return 1;
        }
        state.heldCoverage = check.coverage;
        if (check.coverage > kImmediateCoverage) {
            state.phase = DetectorPhase::idle;
            std::memcpy(referencePatch, currentPatch, kPatchSize);
            state.heldCoverage = 0;
            return 1;
        }
        state.phase = DetectorPhase::holding;
        std::memcpy(heldFrame, window, n);
        return 0;
    }

    if (state.phase == DetectorPhase::holding) {
        // The held candidate had no successor: deliver it, with the current
        // frame's patch as the new reference.
        state.phase = DetectorPhase::idle;
        std::memcpy(window, heldFrame, n);
        std::memcpy(referencePatch, currentPatch, kPatchSize);
        state.heldCoverage = 0;
        return 1;
    }
    state.heldCoverage = 0;
    return 0;
}

}  // namespace ftreader::imaging
