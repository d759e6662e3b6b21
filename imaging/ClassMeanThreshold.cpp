#include "imaging/ClassMeanThreshold.h"

#include <algorithm>
#include <cstring>
#include <optional>

#ifdef FTREADER_X86_VECTORS
#include <immintrin.h>
#endif


namespace ftreader::imaging {

namespace {

// What one level p splits off: the pixels below p (their count and sum), the
// pixels at p, and the pixels at the image's maximum.
struct LevelSplit {
    std::uint64_t belowCount = 0;
    std::uint64_t belowSum = 0;
    std::uint64_t atCount = 0;
    std::uint64_t atMaximumCount = 0;
};

struct LevelRange {
    std::int32_t minimum = 255;
    std::int32_t maximum = 0;
    std::uint64_t sum = 0;
};

// Histogram of n bytes. Four tables take turns so that runs of equal grey
// levels do not wait on one counter; they are merged into 64-bit counts
// often enough that no 32-bit counter can overflow.
void countLevels(const std::uint8_t* image, std::size_t n, std::uint64_t* histogram) {
    constexpr std::size_t kFlush = std::size_t{1} << 30;
    std::uint32_t tables[4][256];
    std::size_t k = 0;
    while (k < n) {
        std::memset(tables, 0, sizeof tables);
        const std::size_t end = n - k > kFlush ? k + kFlush : n;
        for (; k + 8 <= end; k += 8) {
            std::uint64_t v;
            std::memcpy(&v, image + k, 8);
            ++tables[0][v & 255];
            ++tables[1][(v >> 8) & 255];
            ++tables[2][(v >> 16) & 255];
            ++tables[3][(v >> 24) & 255];
            ++tables[0][(v >> 32) & 255];
            ++tables[1][(v >> 40) & 255];
            ++tables[2][(v >> 48) & 255];
            ++tables[3][v >> 56];
        }
        for (; k < end; ++k) {
            ++tables[0][image[k]];
        }
        for (std::size_t g = 0; g < 256; ++g) {
            histogram[g] += static_cast<std::uint64_t>(tables[0][g]) + tables[1][g] + tables[2][g] + tables[3][g];
        }
    }
}

// Every split from one histogram: count[g] and sum[g] total the levels
// below g.
class HistogramSplits {
public:
    HistogramSplits(const std::uint8_t* image, std::size_t n) {
        std::uint64_t histogram[256] = {};
        countLevels(image, n, histogram);
        for (std::int32_t g = 0; g < 256; ++g) {
            if (histogram[g] != 0) {
                range_.minimum = std::min(range_.minimum, g);
                range_.maximum = std::max(range_.maximum, g);
            }
        }
        count_[0] = 0;
        sum_[0] = 0;
        for (std::size_t g = 0; g < 256; ++g) {
            count_[g + 1] = count_[g] + histogram[g];
            sum_[g + 1] = sum_[g] + histogram[g] * g;
        }
        range_.sum = sum_[256];
    }

    const LevelRange& range() const { return range_; }

    LevelSplit at(std::int32_t p) const {
        const auto g = static_cast<std::size_t>(p);
        const auto top = static_cast<std::size_t>(range_.maximum);
        return {count_[g], sum_[g], count_[g + 1] - count_[g], count_[top + 1] - count_[top]};
    }

private:
    LevelRange range_;
    std::uint64_t count_[257];
    std::uint64_t sum_[257];
};

LevelRange scanRange(const std::uint8_t* image, std::size_t n) {
    LevelRange r;
    for (std::size_t k = 0; k < n; ++k) {
        r.minimum = std::min<std::int32_t>(r.minimum, image[k]);
        r.maximum = std::max<std::int32_t>(r.maximum, image[k]);
        r.sum += image[k];
    }
    return r;
}

void scanSplit(const std::uint8_t* image, std::size_t n, std::int32_t p, std::int32_t maximum, LevelSplit& s) {
    for (std::size_t k = 0; k < n; ++k) {
        const std::int32_t v = image[k];
        if (v < p) {
            ++s.belowCount;
            s.belowSum += static_cast<std::uint64_t>(v);
        }
        s.atCount += v == p ? 1 : 0;
        s.atMaximumCount += v == maximum ? 1 : 0;
    }
}

#ifdef FTREADER_X86_VECTORS

// Passes of 32 pixels a step. Byte compares give masks of 0 or 255; the
// masks are subtracted into byte counters, which are widened into 64-bit
// lanes (a sum of absolute differences against zero) every 255 steps, before
// one can wrap. The sums of the pixels below p are widened the same way at
// every step.
constexpr std::size_t kVector = 32;
constexpr std::size_t kStepsPerWidening = 255;

__attribute__((target("avx2"))) std::uint64_t laneTotal(__m256i v) {
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

__attribute__((target("avx2"))) std::size_t rangeAvx2(const std::uint8_t* image, std::size_t n, LevelRange& r) {
    const std::size_t whole = n - n % kVector;
    if (whole == 0) {
        return 0;
    }
    const __m256i zero = _mm256_setzero_si256();
    __m256i low = _mm256_set1_epi8(static_cast<char>(-1));
    __m256i high = zero;
    __m256i sum = zero;
    for (std::size_t k = 0; k < whole; k += kVector) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(image + k));
        low = _mm256_min_epu8(low, x);
        high = _mm256_max_epu8(high, x);
        sum = _mm256_add_epi64(sum, _mm256_sad_epu8(x, zero));
    }
    alignas(32) std::uint8_t lows[kVector];
    alignas(32) std::uint8_t highs[kVector];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lows), low);
    _mm256_store_si256(reinterpret_cast<__m256i*>(highs), high);
    for (std::size_t i = 0; i < kVector; ++i) {
        r.minimum = std::min<std::int32_t>(r.minimum, lows[i]);
        r.maximum = std::max<std::int32_t>(r.maximum, highs[i]);
    }
    r.sum += laneTotal(sum);
    return whole;
}

// The pixels at the maximum are counted only when countMaximum is set: the
// count is the same for every level, so only the first pass needs it.
//
// Per 32 pixels: m = min(x, p), whose sum is the sum below p plus p for each
// pixel at or above it; the pixels at or below p (m == x) and those at p
// are counted. Below p follow exactly: count = atOrBelow - at, sum = sum(m)
// - p (pixels - count). Two steps a turn with their own sums, so that the
// turns do not wait on each other; the byte counters, two per turn, are
// widened every 127 turns.
template <bool countMaximum>
__attribute__((target("avx2"))) std::size_t splitAvx2(const std::uint8_t* image, std::size_t n, std::int32_t p,
                                                       std::int32_t maximum, LevelSplit& s) {
    constexpr std::size_t kTurn = 2 * kVector;
    constexpr std::size_t kTurnsPerWidening = 127;
    const std::size_t whole = n - n % kTurn;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i level = _mm256_set1_epi8(static_cast<char>(p));
    const __m256i top = _mm256_set1_epi8(static_cast<char>(maximum));
    __m256i sumA = zero, sumB = zero;
    __m256i atOrBelowCount = zero;
    __m256i atCount = zero;
    __m256i atMaximumCount = zero;
    for (std::size_t k = 0; k < whole;) {
        __m256i atOrBelow8 = zero;
        __m256i at8 = zero;
        __m256i atMaximum8 = zero;
        const std::size_t end = std::min(whole, k + kTurnsPerWidening * kTurn);
        for (; k < end; k += kTurn) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(image + k));
            const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(image + k + kVector));
            const __m256i mx = _mm256_min_epu8(x, level);
            const __m256i my = _mm256_min_epu8(y, level);
            sumA = _mm256_add_epi64(sumA, _mm256_sad_epu8(mx, zero));
            sumB = _mm256_add_epi64(sumB, _mm256_sad_epu8(my, zero));
            atOrBelow8 = _mm256_sub_epi8(_mm256_sub_epi8(atOrBelow8, _mm256_cmpeq_epi8(mx, x)), _mm256_cmpeq_epi8(my, y));
            at8 = _mm256_sub_epi8(_mm256_sub_epi8(at8, _mm256_cmpeq_epi8(x, level)), _mm256_cmpeq_epi8(y, level));
            if constexpr (countMaximum) {
                atMaximum8 = _mm256_sub_epi8(_mm256_sub_epi8(atMaximum8, _mm256_cmpeq_epi8(x, top)),
                                             _mm256_cmpeq_epi8(y, top));
            }
        }
        atOrBelowCount = _mm256_add_epi64(atOrBelowCount, _mm256_sad_epu8(atOrBelow8, zero));
        atCount = _mm256_add_epi64(atCount, _mm256_sad_epu8(at8, zero));
        if constexpr (countMaximum) {
            atMaximumCount = _mm256_add_epi64(atMaximumCount, _mm256_sad_epu8(atMaximum8, zero));
        }
    }
    const std::uint64_t at = laneTotal(atCount);
    const std::uint64_t below = laneTotal(atOrBelowCount) - at;
    s.belowCount += below;
    s.belowSum += laneTotal(_mm256_add_epi64(sumA, sumB)) - static_cast<std::uint64_t>(p) * (whole - below);
    s.atCount += at;
    s.atMaximumCount += laneTotal(atMaximumCount);
    return whole;
}

#endif

// Splits by whole passes over the image, each remembered, for as long as
// they cost less than the histogram would: most images settle within a few
// levels. A pass takes about 3 cycles per 32 pixels, the histogram about one
// per pixel and some 800 for its tables, so about ten passes cost one
// histogram of a finished image, and more for small images; past that many
// levels the histogram answers every further level at once.
std::size_t passesWorthAHistogram(std::size_t n) {
    const std::size_t histogram = 800 + n;
    const std::size_t pass = 40 + n / 10;
    return std::clamp<std::size_t>(histogram / pass, 1, 20);
}

class PassSplits {
public:
    PassSplits(const std::uint8_t* image, std::size_t n)
        : image_(image), n_(n), maxPasses_(passesWorthAHistogram(n)) {
#ifdef FTREADER_X86_VECTORS
        const std::size_t done = rangeAvx2(image, n, range_);
#else
        const std::size_t done = 0;
#endif
        const LevelRange rest = scanRange(image + done, n - done);
        range_.minimum = std::min(range_.minimum, rest.minimum);
        range_.maximum = std::max(range_.maximum, rest.maximum);
        range_.sum += rest.sum;
    }

    const LevelRange& range() const { return range_; }

    LevelSplit at(std::int32_t p) {
        if (histogram_) {
            return histogram_->at(p);
        }
        for (std::size_t i = 0; i < passes_; ++i) {
            if (levels_[i] == p) return splits_[i];
        }
        if (passes_ == maxPasses_) {
            histogram_.emplace(image_, n_);
            return histogram_->at(p);
        }
        levels_[passes_] = p;
        splits_[passes_] = split(p);
        return splits_[passes_++];
    }

private:
    static constexpr std::size_t kMaxPasses = 20;

    LevelSplit split(std::int32_t p) {
        LevelSplit s;
#ifdef FTREADER_X86_VECTORS
        const std::size_t done = passes_ == 0 ? splitAvx2<true>(image_, n_, p, range_.maximum, s)
                                              : splitAvx2<false>(image_, n_, p, range_.maximum, s);
#else
        const std::size_t done = 0;
#endif
        scanSplit(image_ + done, n_ - done, p, range_.maximum, s);
        if (passes_ == 0) {
            atMaximumCount_ = s.atMaximumCount;
        }
        s.atMaximumCount = atMaximumCount_;
        return s;
    }

    const std::uint8_t* image_;
    std::size_t n_;
    std::size_t maxPasses_;
    LevelRange range_;
    std::size_t passes_ = 0;
    std::uint64_t atMaximumCount_ = 0;
    std::int32_t levels_[kMaxPasses] = {};
    LevelSplit splits_[kMaxPasses];
    std::optional<HistogramSplits> histogram_;  // on the stack: no allocation on the frame path
};

// The iteration itself, over either source of splits.
template <typename Splits>
std::int32_t iterateClassMeans(Splits& splits, std::size_t n) {
    const LevelRange& range = splits.range();
    const std::int32_t maximum = range.maximum;
    std::int32_t t = (range.minimum + maximum) / 2;
    std::int32_t p = 0;
    for (std::int32_t iterations = 0; t != p && iterations < 100; ++iterations) {
        p = t;
        const LevelSplit s = splits.at(p);
        // No pixel lies below the minimum, so the lower class is everything
        // below p. A class without pixels counts as one pixel; the level p
        // itself and the maximum belong to neither class.
        const std::uint64_t lowerCount = s.belowCount;
        const std::uint64_t lowerSum = s.belowSum;
        std::uint64_t upperCount = 0;
        std::uint64_t upperSum = 0;
        if (p + 1 < maximum) {
            const std::uint64_t upToP = s.belowCount + s.atCount;
            const std::uint64_t upToPSum = s.belowSum + s.atCount * static_cast<std::uint64_t>(p);
            const std::uint64_t belowMaximum = n - s.atMaximumCount;
            const std::uint64_t belowMaximumSum =
                range.sum - s.atMaximumCount * static_cast<std::uint64_t>(maximum);
            upperCount = belowMaximum - upToP;
            upperSum = belowMaximumSum - upToPSum;
        }
        const auto m1 = static_cast<std::int32_t>(lowerSum / (lowerCount == 0 ? 1 : lowerCount));
        const auto m2 = static_cast<std::int32_t>(upperSum / (upperCount == 0 ? 1 : upperCount));
        t = (m1 + m2) / 2;
    }
    return p;
}

}  // namespace

std::int32_t classMeanLevel(const std::uint8_t* image, std::size_t n, VectorPath path) {
    if (image == nullptr || n == 0) {
        return 0;
    }
    if (path == VectorPath::fastest && hasAvx2()) {
        PassSplits splits(image, n);
        return iterateClassMeans(splits, n);
    }
    HistogramSplits splits(image, n);
    return iterateClassMeans(splits, n);
}

}  // namespace ftreader::imaging
