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

// Counts of grey levels in eight tables taken in turn, so that runs of
// equal levels do not wait on one counter; the eight loads and increments of
// a step are written out because the compiler keeps such a loop rolled. The
// tables are merged into 64-bit counts often enough that no 32-bit counter
// can overflow.
class LevelTables {
public:
    LevelTables() { std::memset(tables_, 0, sizeof tables_); }

    void add(const std::uint8_t* image, std::size_t n) {
        while (n > 0) {
            const std::size_t take = std::min(n, room_);
            countInto(image, take);
            image += take;
            n -= take;
            room_ -= take;
            if (room_ == 0) {
                merge();
            }
        }
    }

    // Adds the counts so far into histogram and starts again from zero.
    void addTo(std::uint64_t* histogram) {
        merge();
        for (std::size_t g = 0; g < 256; ++g) {
            histogram[g] += merged_[g];
            merged_[g] = 0;
        }
    }

private:
    static constexpr std::size_t kFlush = std::size_t{1} << 30;

    void countInto(const std::uint8_t* image, std::size_t n) {
        std::size_t k = 0;
        for (; k + 8 <= n; k += 8) {
            const std::uint8_t* p = image + k;
            ++tables_[0][p[0]];
            ++tables_[1][p[1]];
            ++tables_[2][p[2]];
            ++tables_[3][p[3]];
            ++tables_[4][p[4]];
            ++tables_[5][p[5]];
            ++tables_[6][p[6]];
            ++tables_[7][p[7]];
        }
        for (; k < n; ++k) {
            ++tables_[0][image[k]];
        }
    }

    void merge() {
        for (std::size_t g = 0; g < 256; ++g) {
            std::uint64_t total = 0;
            for (std::size_t t = 0; t < 8; ++t) {
                total += tables_[t][g];
            }
            merged_[g] += total;
        }
        std::memset(tables_, 0, sizeof tables_);
        room_ = kFlush;
    }

    std::uint32_t tables_[8][256];
    std::uint64_t merged_[256] = {};
    std::size_t room_ = kFlush;
};

void countLevels(const std::uint8_t* image, std::size_t n, std::uint64_t* histogram) {
    LevelTables tables;
    tables.add(image, n);
    tables.addTo(histogram);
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

// The same on 64 pixels a step. Compares give masks; a masked add counts
// the chosen bytes in byte counters, widened every 255 steps, and the sum of
// the pixels below a level is the sum of a copy with every other byte zero.
#define FTREADER_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi2,avx2,popcnt")))
constexpr std::size_t kWide = 64;

FTREADER_AVX512 std::uint64_t laneTotal(__m512i v) {
    std::uint64_t lanes[8];
    _mm512_storeu_si512(lanes, v);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + lanes[4] + lanes[5] + lanes[6] + lanes[7];
}

FTREADER_AVX512 std::uint64_t byteTotal(__m512i counters) {
    return laneTotal(_mm512_sad_epu8(counters, _mm512_setzero_si512()));
}

FTREADER_AVX512 std::size_t rangeAvx512(const std::uint8_t* image, std::size_t n, LevelRange& r) {
    const std::size_t whole = n - n % kWide;
    if (whole == 0) {
        return 0;
    }
    const __m512i zero = _mm512_setzero_si512();
    __m512i low = _mm512_set1_epi8(static_cast<char>(-1));
    __m512i high = zero;
    __m512i sum = zero;
    for (std::size_t k = 0; k < whole; k += kWide) {
        const __m512i x = _mm512_loadu_si512(image + k);
        low = _mm512_min_epu8(low, x);
        high = _mm512_max_epu8(high, x);
        sum = _mm512_add_epi64(sum, _mm512_sad_epu8(x, zero));
    }
    std::uint8_t lows[kWide];
    std::uint8_t highs[kWide];
    _mm512_storeu_si512(lows, low);
    _mm512_storeu_si512(highs, high);
    for (std::size_t i = 0; i < kWide; ++i) {
        r.minimum = std::min<std::int32_t>(r.minimum, lows[i]);
        r.maximum = std::max<std::int32_t>(r.maximum, highs[i]);
    }
    r.sum += laneTotal(sum);
    return whole;
}

template <bool countMaximum>
FTREADER_AVX512 std::size_t splitAvx512(const std::uint8_t* image, std::size_t n, std::int32_t p,
                                        std::int32_t maximum, LevelSplit& s) {
    const std::size_t whole = n - n % kWide;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi8(1);
    const __m512i level = _mm512_set1_epi8(static_cast<char>(p));
    const __m512i top = _mm512_set1_epi8(static_cast<char>(maximum));
    __m512i sum = zero;
    for (std::size_t k = 0; k < whole;) {
        __m512i below8 = zero;
        __m512i at8 = zero;
        __m512i atMaximum8 = zero;
        const std::size_t end = std::min(whole, k + kStepsPerWidening * kWide);
        for (; k < end; k += kWide) {
            const __m512i x = _mm512_loadu_si512(image + k);
            const __mmask64 below = _mm512_cmplt_epu8_mask(x, level);
            below8 = _mm512_mask_add_epi8(below8, below, below8, one);
            sum = _mm512_add_epi64(sum, _mm512_sad_epu8(_mm512_maskz_mov_epi8(below, x), zero));
            at8 = _mm512_mask_add_epi8(at8, _mm512_cmpeq_epi8_mask(x, level), at8, one);
            if constexpr (countMaximum) {
                atMaximum8 = _mm512_mask_add_epi8(atMaximum8, _mm512_cmpeq_epi8_mask(x, top), atMaximum8, one);
            }
        }
        s.belowCount += byteTotal(below8);
        s.atCount += byteTotal(at8);
        if constexpr (countMaximum) {
            s.atMaximumCount += byteTotal(atMaximum8);
        }
    }
    s.belowSum += laneTotal(sum);
    return whole;
}

// What a pass over a band of levels finds: the pixels below the band, those
// at the maximum, and the pixels inside the band, counted level by level.
struct BandCounts {
    std::uint64_t belowCount = 0;
    std::uint64_t belowSum = 0;
    std::uint64_t atMaximumCount = 0;
    std::uint64_t histogram[256] = {};
};

// The pixels inside the band are packed together (compressed) into a
// buffer and counted by the tables, so the pass costs a vector step per 64
// pixels and a count only for the pixels in the band.
template <bool countMaximum>
FTREADER_AVX512 std::size_t bandAvx512(const std::uint8_t* image, std::size_t n, std::int32_t low,
                                       std::int32_t high, std::int32_t maximum, BandCounts& b) {
    constexpr std::size_t kBuffer = 16384;
    std::uint8_t packed[kBuffer + kWide];
    LevelTables tables;
    const std::size_t whole = n - n % kWide;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi8(1);
    const __m512i bottom = _mm512_set1_epi8(static_cast<char>(low));
    const __m512i width = _mm512_set1_epi8(static_cast<char>(high - low));
    const __m512i top = _mm512_set1_epi8(static_cast<char>(maximum));
    __m512i sum = zero;
    std::size_t used = 0;
    for (std::size_t k = 0; k < whole;) {
        __m512i below8 = zero;
        __m512i atMaximum8 = zero;
        const std::size_t end = std::min(whole, k + kStepsPerWidening * kWide);
        for (; k < end; k += kWide) {
            const __m512i x = _mm512_loadu_si512(image + k);
            const __mmask64 below = _mm512_cmplt_epu8_mask(x, bottom);
            below8 = _mm512_mask_add_epi8(below8, below, below8, one);
            sum = _mm512_add_epi64(sum, _mm512_sad_epu8(_mm512_maskz_mov_epi8(below, x), zero));
            // Inside is low <= x <= high: x - low, wrapping, at most the width.
            const __mmask64 inside = _mm512_cmple_epu8_mask(_mm512_sub_epi8(x, bottom), width);
            if (used > kBuffer) {
                tables.add(packed, used);
                used = 0;
            }
            _mm512_storeu_si512(packed + used, _mm512_maskz_compress_epi8(inside, x));
            used += static_cast<std::size_t>(__builtin_popcountll(inside));
            if constexpr (countMaximum) {
                atMaximum8 = _mm512_mask_add_epi8(atMaximum8, _mm512_cmpeq_epi8_mask(x, top), atMaximum8, one);
            }
        }
        b.belowCount += byteTotal(below8);
        if constexpr (countMaximum) {
            b.atMaximumCount += byteTotal(atMaximum8);
        }
    }
    tables.add(packed, used);
    tables.addTo(b.histogram);
    b.belowSum += laneTotal(sum);
    return whole;
}

#undef FTREADER_AVX512

#endif

// Splits by passes over the image, for as long as their cost stays below
// what the histogram would have cost: most images settle within a few
// levels. Costs are in cycles as measured: a pass about n / 12 + 50 on
// either vector form (it waits on the image coming in from the
// second-level cache, so AVX-512 gains little), a band pass on AVX-512 about
// the same plus the count of the pixels in its band (taken as an eighth of
// the image), and the histogram about 0.8 n plus 2,000 for its tables. A
// pass that would carry the spent cost past the histogram's gives way to the
// histogram, which answers every further level at once; that bounds any
// image at twice the histogram and keeps the few-level ones at a few passes.
// Passes win on images of every size, the small ones most (the histogram's
// tables cost the same whatever the image), so no size starts with the
// histogram.
//
// An iteration that creeps one level a time, twice running (an image with
// sparse levels between its classes can take dozens), is taken to need a
// dozen more levels: it goes on by whichever of single passes, band passes
// (AVX-512: one pass finds every level of a band of 16 in the direction of
// the creep) or the histogram would cost the least for that many. The AVX2
// form has no band pass: packing the band's pixels 8 at a time by a shuffle
// costs as much as counting them all.
class PassSplits {
public:
    PassSplits(const std::uint8_t* image, std::size_t n, bool avx512)
        : image_(image),
          n_(n),
          avx512_(avx512),
          passCost_(n / 12 + 50),
          bandCost_(n / 12 + n / 10 + 2000),
          histogramCost_(n - n / 5 + 2000) {
#ifdef FTREADER_X86_VECTORS
        const std::size_t done = avx512 ? rangeAvx512(image, n, range_) : rangeAvx2(image, n, range_);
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
        const std::int32_t previous = previous_;
        const std::int32_t step = p - previous;
        const bool creeping = (step == 1 || step == -1) && step == previous - beforePrevious_;
        beforePrevious_ = previous;
        previous_ = p;
        if (histogram_) {
            return histogram_->at(p);
        }
        const auto g = static_cast<std::size_t>(p);
        if (!known_[g]) {
            // A creeping iteration is taken to need a dozen more levels.
            bool banded = false;
            bool histogram = false;
            std::size_t cost = passCost_;
            if (creeping) {
                const std::size_t singles = kCreepLevels * passCost_;
                if (avx512_ && bandCost_ < std::min(singles, histogramCost_)) {
                    banded = true;
                    cost = bandCost_;
                } else {
                    histogram = histogramCost_ < singles;
                }
            }
            if (histogram || spent_ + cost > histogramCost_) {
                histogram_.emplace(image_, n_);
                return histogram_->at(p);
            }
            spent_ += cost;
            if (banded) {
                const bool down = p < previous;
                band(down ? std::max(0, p - (kBand - 1)) : p, down ? p : std::min(255, p + (kBand - 1)));
            } else {
                single(p);
            }
        }
        return {belowCount_[g], belowSum_[g], atCount_[g], atMaximumCount_};
    }

private:
    static constexpr std::int32_t kBand = 16;
    static constexpr std::size_t kCreepLevels = 12;

    void single(std::int32_t p) {
        LevelSplit s;
        const bool first = !maximumCounted_;
        std::size_t done = 0;
#ifdef FTREADER_X86_VECTORS
        if (avx512_) {
            done = first ? splitAvx512<true>(image_, n_, p, range_.maximum, s)
                         : splitAvx512<false>(image_, n_, p, range_.maximum, s);
        } else {
            done = first ? splitAvx2<true>(image_, n_, p, range_.maximum, s)
                         : splitAvx2<false>(image_, n_, p, range_.maximum, s);
        }
#endif
        scanSplit(image_ + done, n_ - done, p, range_.maximum, s);
        if (first) {
            atMaximumCount_ = s.atMaximumCount;
            maximumCounted_ = true;
        }
        const auto g = static_cast<std::size_t>(p);
        belowCount_[g] = s.belowCount;
        belowSum_[g] = s.belowSum;
        atCount_[g] = s.atCount;
        known_[g] = true;
    }

    // Every level of low .. high from one pass.
    void band(std::int32_t low, std::int32_t high) {
        BandCounts b;
        const bool first = !maximumCounted_;
        std::size_t done = 0;
#ifdef FTREADER_X86_VECTORS
        done = first ? bandAvx512<true>(image_, n_, low, high, range_.maximum, b)
                     : bandAvx512<false>(image_, n_, low, high, range_.maximum, b);
#endif
        for (std::size_t k = done; k < n_; ++k) {
            const std::int32_t v = image_[k];
            if (v < low) {
                ++b.belowCount;
                b.belowSum += static_cast<std::uint64_t>(v);
            } else if (v <= high) {
                ++b.histogram[v];
            }
            b.atMaximumCount += v == range_.maximum ? 1 : 0;
        }
        if (first) {
            atMaximumCount_ = b.atMaximumCount;
            maximumCounted_ = true;
        }
        std::uint64_t count = b.belowCount;
        std::uint64_t sum = b.belowSum;
        for (std::int32_t level = low; level <= high; ++level) {
            const auto g = static_cast<std::size_t>(level);
            belowCount_[g] = count;
            belowSum_[g] = sum;
            atCount_[g] = b.histogram[g];
            known_[g] = true;
            count += b.histogram[g];
            sum += b.histogram[g] * g;
        }
    }

    const std::uint8_t* image_;
    std::size_t n_;
    bool avx512_;
    std::size_t passCost_;
    std::size_t bandCost_;
    std::size_t histogramCost_;
    LevelRange range_;
    std::size_t spent_ = 0;
    std::int32_t previous_ = -1000;  // the levels asked before, none at first
    std::int32_t beforePrevious_ = -1000;
    bool maximumCounted_ = false;
    std::uint64_t atMaximumCount_ = 0;
    bool known_[256] = {};
    std::uint64_t belowCount_[256];
    std::uint64_t belowSum_[256];
    std::uint64_t atCount_[256];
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
        PassSplits splits(image, n, hasAvx512());
        return iterateClassMeans(splits, n);
    }
    HistogramSplits splits(image, n);
    return iterateClassMeans(splits, n);
}

}  // namespace ftreader::imaging
