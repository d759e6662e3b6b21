#include "imaging/ClassMeanThreshold.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#ifdef FTREADER_X86_VECTORS
#include <immintrin.h>
#endif

// The portable form passes over the image with the vectors the x86-64
// baseline has, where the compiler targets them.
#if defined(__SSE2__) && defined(__GNUC__)
#define FTREADER_SSE2_PASSES 1
#include <emmintrin.h>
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
// equal levels do not wait on one counter; the eight increments of a step
// take their levels from one 64-bit load and are written out because the
// compiler keeps such a loop rolled. The counters are 16 bits wide (half the
// tables' footprint). Pixel k of a count goes to table k mod 8, so a count
// of m pixels adds at most ceil(m / 8) to any one counter: the tables are
// merged into 64-bit counts only once that could pass 65,535, which neither
// a finished image nor a whole frame reaches before its end.
class LevelTables {
public:
    LevelTables() { std::memset(tables_, 0, sizeof tables_); }

    void add(const std::uint8_t* image, std::size_t n) {
        while (n > 0) {
            const std::size_t take = std::min(n, kTables * room_);
            countInto(image, take);
            image += take;
            n -= take;
            room_ -= (take + kTables - 1) / kTables;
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
    static constexpr std::size_t kTables = 8;
    // What any one counter may still take before the tables are merged.
    static constexpr std::size_t kFlush = 65535;

    void countInto(const std::uint8_t* image, std::size_t n) {
        std::size_t k = 0;
        for (; k + 8 <= n; k += 8) {
            std::uint64_t p;
            std::memcpy(&p, image + k, sizeof p);
            ++tables_[0][p & 0xFF];
            ++tables_[1][(p >> 8) & 0xFF];
            ++tables_[2][(p >> 16) & 0xFF];
            ++tables_[3][(p >> 24) & 0xFF];
            ++tables_[4][(p >> 32) & 0xFF];
            ++tables_[5][(p >> 40) & 0xFF];
            ++tables_[6][(p >> 48) & 0xFF];
            ++tables_[7][p >> 56];
        }
        for (; k < n; ++k) {
            ++tables_[k % kTables][image[k]];
        }
    }

    void merge() {
        for (std::size_t g = 0; g < 256; ++g) {
            std::uint64_t total = 0;
            for (std::size_t t = 0; t < kTables; ++t) {
                total += tables_[t][g];
            }
            merged_[g] += total;
        }
        std::memset(tables_, 0, sizeof tables_);
        room_ = kFlush;
    }

    std::uint16_t tables_[kTables][256];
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

// Which side of its level a pass also looks for the nearest level that
// holds pixels. Between a level and that nearest one no pixel lies, so the
// splits of every level in between follow from the pass's own.
enum class Nearest { none, above, below };

// The nearest level with pixels above p (none: 256) or below p (none: -1).
struct NearestLevel {
    std::int32_t above = 256;
    std::int32_t below = -1;
};

template <Nearest nearest>
void scanNearest(const std::uint8_t* image, std::size_t n, std::int32_t p, NearestLevel& found) {
    if constexpr (nearest != Nearest::none) {
        for (std::size_t k = 0; k < n; ++k) {
            const std::int32_t v = image[k];
            if (nearest == Nearest::above && v > p) found.above = std::min(found.above, v);
            if (nearest == Nearest::below && v < p) found.below = std::max(found.below, v);
        }
    }
}

void scanAt(const std::uint8_t* image, std::size_t n, std::int32_t p, std::uint64_t& atCount) {
    for (std::size_t k = 0; k < n; ++k) {
        atCount += image[k] == p ? 1 : 0;
    }
}

// What a vector pass over a level p finds: D = the sum of |x - p| and D1 =
// the sum of |x - (p + 1)| (a difference of pixels, which a sum of absolute
// differences gives in one instruction), the pixels at p and at the maximum.
// Since D1 - D = #(x <= p) - #(x > p), the two sums give the pixels at or
// below p, and with them D gives the sum of those below p (splitOf).
struct LevelDistances {
    std::uint64_t distance = 0;
    std::uint64_t nextDistance = 0;
    std::uint64_t atCount = 0;
    std::uint64_t atMaximumCount = 0;
};

// The split at p of the first `pixels` pixels, whose sum is `sum`, from the
// distances to p and p + 1 (for p = 255 every pixel is at or below p).
LevelSplit splitOf(const LevelDistances& d, std::int32_t p, std::uint64_t pixels, std::uint64_t sum) {
    const auto level = static_cast<std::uint64_t>(p);
    const std::uint64_t atOrBelow = p == 255 ? pixels : (d.nextDistance + pixels - d.distance) / 2;
    const std::uint64_t below = atOrBelow - d.atCount;
    // D = sum - 2 belowSum - p pixels + 2 p below.
    const std::uint64_t belowSum = (sum + 2 * level * below - level * pixels - d.distance) / 2;
    return {below, belowSum, d.atCount, d.atMaximumCount};
}

#if defined(FTREADER_SSE2_PASSES) || defined(FTREADER_X86_VECTORS)
// The nearest levels from the 32 bytes of a vector search (see nearestStep).
void nearestOfBytes(const std::uint8_t* bytes, bool above, std::int32_t p, NearestLevel& found) {
    std::int32_t extreme = bytes[0];
    for (std::size_t i = 1; i < 32; ++i) {
        extreme = above ? std::min<std::int32_t>(extreme, bytes[i]) : std::max<std::int32_t>(extreme, bytes[i]);
    }
    if (above && extreme < 255 - p) found.above = p + 1 + extreme;
    if (!above && extreme >= 256 - p) found.below = extreme + p - 256;
}
#endif

#ifdef FTREADER_SSE2_PASSES

// The passes on the vectors every x86-64 processor has: 64 pixels a step,
// four vectors of 16, the same sums and counts as the wider forms. The
// four compares of a step are added before they reach a counter, so that
// no step waits on more than one operation of the one before. There is no
// band pass here (packing wants byte shuffles, which this set lacks).
constexpr std::size_t kStep1 = 64;
constexpr std::size_t kStepsPerWidening1 = 63;

inline __m128i load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The number of the four vectors' bytes equal to v's, as a byte per lane
// (0 to 4), subtracted from counter.
inline __m128i countEqual(__m128i counter, __m128i a, __m128i b, __m128i c, __m128i d, __m128i v) {
    const __m128i ab = _mm_add_epi8(_mm_cmpeq_epi8(a, v), _mm_cmpeq_epi8(b, v));
    const __m128i cd = _mm_add_epi8(_mm_cmpeq_epi8(c, v), _mm_cmpeq_epi8(d, v));
    return _mm_sub_epi8(counter, _mm_add_epi8(ab, cd));
}

// The sum of absolute differences of the four vectors from v, added to sum.
inline __m128i addDistances(__m128i sum, __m128i a, __m128i b, __m128i c, __m128i d, __m128i v) {
    const __m128i ab = _mm_add_epi64(_mm_sad_epu8(a, v), _mm_sad_epu8(b, v));
    const __m128i cd = _mm_add_epi64(_mm_sad_epu8(c, v), _mm_sad_epu8(d, v));
    return _mm_add_epi64(sum, _mm_add_epi64(ab, cd));
}

std::uint64_t laneTotal(__m128i v) {
    alignas(16) std::uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    return lanes[0] + lanes[1];
}

std::size_t rangeSse2(const std::uint8_t* image, std::size_t n, LevelRange& r) {
    const std::size_t whole = n - n % kStep1;
    if (whole == 0) {
        return 0;
    }
    const __m128i zero = _mm_setzero_si128();
    __m128i lowA = _mm_set1_epi8(static_cast<char>(-1)), lowB = lowA;
    __m128i highA = zero, highB = zero;
    __m128i sum = zero;
    for (std::size_t k = 0; k < whole; k += kStep1) {
        const __m128i a = load16(image + k);
        const __m128i b = load16(image + k + 16);
        const __m128i c = load16(image + k + 32);
        const __m128i e = load16(image + k + 48);
        lowA = _mm_min_epu8(lowA, _mm_min_epu8(a, b));
        lowB = _mm_min_epu8(lowB, _mm_min_epu8(c, e));
        highA = _mm_max_epu8(highA, _mm_max_epu8(a, b));
        highB = _mm_max_epu8(highB, _mm_max_epu8(c, e));
        sum = addDistances(sum, a, b, c, e, zero);
    }
    alignas(16) std::uint8_t lows[16];
    alignas(16) std::uint8_t highs[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lows), _mm_min_epu8(lowA, lowB));
    _mm_store_si128(reinterpret_cast<__m128i*>(highs), _mm_max_epu8(highA, highB));
    for (std::size_t i = 0; i < 16; ++i) {
        r.minimum = std::min<std::int32_t>(r.minimum, lows[i]);
        r.maximum = std::max<std::int32_t>(r.maximum, highs[i]);
    }
    r.sum += laneTotal(sum);
    return whole;
}

// The search for the nearest level by wrapping differences, as in the
// wider forms (nearestStep below).
template <Nearest nearest>
inline __m128i nearestStepSse2(__m128i found, __m128i x, __m128i offset) {
    if constexpr (nearest == Nearest::above) {
        return _mm_min_epu8(found, _mm_sub_epi8(x, offset));
    } else if constexpr (nearest == Nearest::below) {
        return _mm_max_epu8(found, _mm_sub_epi8(x, offset));
    } else {
        return found;
    }
}

template <Nearest nearest>
inline __m128i nearestStartSse2() {
    return nearest == Nearest::above ? _mm_set1_epi8(static_cast<char>(-1)) : _mm_setzero_si128();
}

template <Nearest nearest>
inline void nearestOfSse2(__m128i a, __m128i b, std::int32_t p, NearestLevel& found) {
    if constexpr (nearest != Nearest::none) {
        // Both halves of the 32 bytes read back hold the same search.
        std::uint8_t bytes[32];
        const __m128i both = nearest == Nearest::above ? _mm_min_epu8(a, b) : _mm_max_epu8(a, b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), both);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 16), both);
        nearestOfBytes(bytes, nearest == Nearest::above, p, found);
    }
}

template <bool countMaximum, Nearest nearest = Nearest::none>
std::size_t distancesSse2(const std::uint8_t* image, std::size_t n, std::int32_t p, std::int32_t maximum,
                          LevelDistances& d, NearestLevel& found) {
    const std::size_t whole = n - n % kStep1;
    const __m128i zero = _mm_setzero_si128();
    const __m128i level = _mm_set1_epi8(static_cast<char>(p));
    const __m128i next = _mm_set1_epi8(static_cast<char>(std::min(p + 1, 255)));
    const __m128i top = _mm_set1_epi8(static_cast<char>(maximum));
    const __m128i offset = _mm_set1_epi8(static_cast<char>(nearest == Nearest::above ? p + 1 : p));
    __m128i distance = zero, nextDistance = zero;
    __m128i atCount = zero;
    __m128i atMaximumCount = zero;
    __m128i nearestA = nearestStartSse2<nearest>(), nearestB = nearestA;
    for (std::size_t k = 0; k < whole;) {
        __m128i at8 = zero;
        __m128i atMaximum8 = zero;
        const std::size_t end = std::min(whole, k + kStepsPerWidening1 * kStep1);
        for (; k < end; k += kStep1) {
            const __m128i a = load16(image + k);
            const __m128i b = load16(image + k + 16);
            const __m128i c = load16(image + k + 32);
            const __m128i e = load16(image + k + 48);
            distance = addDistances(distance, a, b, c, e, level);
            nextDistance = addDistances(nextDistance, a, b, c, e, next);
            at8 = countEqual(at8, a, b, c, e, level);
            if constexpr (countMaximum) {
                atMaximum8 = countEqual(atMaximum8, a, b, c, e, top);
            }
            nearestA = nearestStepSse2<nearest>(nearestStepSse2<nearest>(nearestA, a, offset), b, offset);
            nearestB = nearestStepSse2<nearest>(nearestStepSse2<nearest>(nearestB, c, offset), e, offset);
        }
        atCount = _mm_add_epi64(atCount, _mm_sad_epu8(at8, zero));
        if constexpr (countMaximum) {
            atMaximumCount = _mm_add_epi64(atMaximumCount, _mm_sad_epu8(atMaximum8, zero));
        }
    }
    d.distance = laneTotal(distance);
    d.nextDistance = laneTotal(nextDistance);
    d.atCount = laneTotal(atCount);
    d.atMaximumCount = laneTotal(atMaximumCount);
    if (whole > 0) nearestOfSse2<nearest>(nearestA, nearestB, p, found);
    return whole;
}

template <Nearest nearest>
std::size_t countSse2(const std::uint8_t* image, std::size_t n, std::int32_t p, std::uint64_t& atCount,
                      NearestLevel& found) {
    const std::size_t whole = n - n % kStep1;
    const __m128i zero = _mm_setzero_si128();
    const __m128i level = _mm_set1_epi8(static_cast<char>(p));
    const __m128i offset = _mm_set1_epi8(static_cast<char>(nearest == Nearest::above ? p + 1 : p));
    __m128i total = zero;
    __m128i nearestA = nearestStartSse2<nearest>(), nearestB = nearestA;
    for (std::size_t k = 0; k < whole;) {
        __m128i at8 = zero;
        const std::size_t end = std::min(whole, k + kStepsPerWidening1 * kStep1);
        for (; k < end; k += kStep1) {
            const __m128i a = load16(image + k);
            const __m128i b = load16(image + k + 16);
            const __m128i c = load16(image + k + 32);
            const __m128i e = load16(image + k + 48);
            at8 = countEqual(at8, a, b, c, e, level);
            nearestA = nearestStepSse2<nearest>(nearestStepSse2<nearest>(nearestA, a, offset), b, offset);
            nearestB = nearestStepSse2<nearest>(nearestStepSse2<nearest>(nearestB, c, offset), e, offset);
        }
        total = _mm_add_epi64(total, _mm_sad_epu8(at8, zero));
    }
    atCount = laneTotal(total);
    if (whole > 0) nearestOfSse2<nearest>(nearestA, nearestB, p, found);
    return whole;
}

#endif

#ifdef FTREADER_X86_VECTORS

// Passes of 64 pixels a step, two vectors of 32 with their own sums so that
// the steps do not wait on each other. Byte compares give masks of 0 or 255;
// the masks are subtracted into byte counters, which are widened into 64-bit
// lanes (a sum of absolute differences against zero) every 127 steps, before
// one can wrap.
constexpr std::size_t kStep2 = 64;
constexpr std::size_t kStepsPerWidening2 = 127;

__attribute__((target("avx2"))) std::uint64_t laneTotal(__m256i v) {
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

__attribute__((target("avx2"))) std::size_t rangeAvx2(const std::uint8_t* image, std::size_t n, LevelRange& r) {
    const std::size_t whole = n - n % kStep2;
    if (whole == 0) {
        return 0;
    }
    const __m256i zero = _mm256_setzero_si256();
    __m256i lowA = _mm256_set1_epi8(static_cast<char>(-1)), lowB = lowA;
    __m256i highA = zero, highB = zero;
    __m256i sumA = zero, sumB = zero;
    for (std::size_t k = 0; k < whole; k += kStep2) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(image + k));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(image + k + 32));
        lowA = _mm256_min_epu8(lowA, x);
        lowB = _mm256_min_epu8(lowB, y);
        highA = _mm256_max_epu8(highA, x);
        highB = _mm256_max_epu8(highB, y);
        sumA = _mm256_add_epi64(sumA, _mm256_sad_epu8(x, zero));
        sumB = _mm256_add_epi64(sumB, _mm256_sad_epu8(y, zero));
    }
    alignas(32) std::uint8_t lows[32];
    alignas(32) std::uint8_t highs[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lows), _mm256_min_epu8(lowA, lowB));
    _mm256_store_si256(reinterpret_cast<__m256i*>(highs), _mm256_max_epu8(highA, highB));
    for (std::size_t i = 0; i < 32; ++i) {
        r.minimum = std::min<std::int32_t>(r.minimum, lows[i]);
        r.maximum = std::max<std::int32_t>(r.maximum, highs[i]);
    }
    r.sum += laneTotal(_mm256_add_epi64(sumA, sumB));
    return whole;
}

// The nearest level is searched by wrapping differences: x - (p + 1) is
// below 255 - p exactly for the pixels above p, and the smallest of them
// gives the nearest; x - p is at least 256 - p exactly for the pixels below
// p, and the largest gives the nearest.
template <Nearest nearest>
__attribute__((target("avx2"))) inline __m256i nearestStep(__m256i found, __m256i x, __m256i offset) {
    if constexpr (nearest == Nearest::above) {
        return _mm256_min_epu8(found, _mm256_sub_epi8(x, offset));
    } else if constexpr (nearest == Nearest::below) {
        return _mm256_max_epu8(found, _mm256_sub_epi8(x, offset));
    } else {
        return found;
    }
}

template <Nearest nearest>
__attribute__((target("avx2"))) inline __m256i nearestOffset(std::int32_t p) {
    return _mm256_set1_epi8(static_cast<char>(nearest == Nearest::above ? p + 1 : p));
}

template <Nearest nearest>
__attribute__((target("avx2"))) inline __m256i nearestStart() {
    return nearest == Nearest::above ? _mm256_set1_epi8(static_cast<char>(-1)) : _mm256_setzero_si256();
}

// Turns the vector search's bytes into levels in found. The two vectors are
// stored unaligned and read back as bytes, so that no vector crosses a call.
template <Nearest nearest>
__attribute__((target("avx2"))) inline void nearestOf(__m256i a, __m256i b, std::int32_t p, NearestLevel& found) {
    if constexpr (nearest != Nearest::none) {
        std::uint8_t bytes[32];
        const __m256i both = nearest == Nearest::above ? _mm256_min_epu8(a, b) : _mm256_max_epu8(a, b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), both);
        nearestOfBytes(bytes, nearest == Nearest::above, p, found);
    }
}

// The pixels at the maximum are counted only when countMaximum is set: the
// count is the same for every level, so only the first pass needs it.
template <bool countMaximum, Nearest nearest = Nearest::none>
__attribute__((target("avx2"))) std::size_t distancesAvx2(const std::uint8_t* image, std::size_t n,
                                                          std::int32_t p, std::int32_t maximum, LevelDistances& d,
                                                          NearestLevel& found) {
    const std::size_t whole = n - n % kStep2;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i level = _mm256_set1_epi8(static_cast<char>(p));
    const __m256i next = _mm256_set1_epi8(static_cast<char>(std::min(p + 1, 255)));
    const __m256i top = _mm256_set1_epi8(static_cast<char>(maximum));
    const __m256i offset = nearestOffset<nearest>(p);
    __m256i distanceA = zero, distanceB = zero, nextA = zero, nextB = zero;
    __m256i atCount = zero;
    __m256i atMaximumCount = zero;
    __m256i nearestA = nearestStart<nearest>(), nearestB = nearestA;
    for (std::size_t k = 0; k < whole;) {
        __m256i at8 = zero;
        __m256i atMaximum8 = zero;
        const std::size_t end = std::min(whole, k + kStepsPerWidening2 * kStep2);
        for (; k < end; k += kStep2) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(image + k));
            const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(image + k + 32));
            distanceA = _mm256_add_epi64(distanceA, _mm256_sad_epu8(x, level));
            distanceB = _mm256_add_epi64(distanceB, _mm256_sad_epu8(y, level));
            nextA = _mm256_add_epi64(nextA, _mm256_sad_epu8(x, next));
            nextB = _mm256_add_epi64(nextB, _mm256_sad_epu8(y, next));
            at8 = _mm256_sub_epi8(_mm256_sub_epi8(at8, _mm256_cmpeq_epi8(x, level)), _mm256_cmpeq_epi8(y, level));
            if constexpr (countMaximum) {
                atMaximum8 = _mm256_sub_epi8(_mm256_sub_epi8(atMaximum8, _mm256_cmpeq_epi8(x, top)),
                                             _mm256_cmpeq_epi8(y, top));
            }
            nearestA = nearestStep<nearest>(nearestA, x, offset);
            nearestB = nearestStep<nearest>(nearestB, y, offset);
        }
        atCount = _mm256_add_epi64(atCount, _mm256_sad_epu8(at8, zero));
        if constexpr (countMaximum) {
            atMaximumCount = _mm256_add_epi64(atMaximumCount, _mm256_sad_epu8(atMaximum8, zero));
        }
    }
    d.distance = laneTotal(_mm256_add_epi64(distanceA, distanceB));
    d.nextDistance = laneTotal(_mm256_add_epi64(nextA, nextB));
    d.atCount = laneTotal(atCount);
    d.atMaximumCount = laneTotal(atMaximumCount);
    if (whole > 0) nearestOf<nearest>(nearestA, nearestB, p, found);
    return whole;
}

// A pass that counts only the pixels at p, for a level one of whose
// neighbouring splits is known already, with the same search for the
// nearest level.
template <Nearest nearest>
__attribute__((target("avx2"))) std::size_t countAvx2(const std::uint8_t* image, std::size_t n, std::int32_t p,
                                                      std::uint64_t& atCount, NearestLevel& found) {
    const std::size_t whole = n - n % kStep2;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i level = _mm256_set1_epi8(static_cast<char>(p));
    const __m256i offset = nearestOffset<nearest>(p);
    __m256i total = zero;
    __m256i nearestA = nearestStart<nearest>(), nearestB = nearestA;
    for (std::size_t k = 0; k < whole;) {
        __m256i atA = zero, atB = zero;
        const std::size_t end = std::min(whole, k + 255 * kStep2);
        for (; k < end; k += kStep2) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(image + k));
            const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(image + k + 32));
            atA = _mm256_sub_epi8(atA, _mm256_cmpeq_epi8(x, level));
            atB = _mm256_sub_epi8(atB, _mm256_cmpeq_epi8(y, level));
            nearestA = nearestStep<nearest>(nearestA, x, offset);
            nearestB = nearestStep<nearest>(nearestB, y, offset);
        }
        total = _mm256_add_epi64(total, _mm256_add_epi64(_mm256_sad_epu8(atA, zero), _mm256_sad_epu8(atB, zero)));
    }
    atCount = laneTotal(total);
    if (whole > 0) nearestOf<nearest>(nearestA, nearestB, p, found);
    return whole;
}

// Where the pixels of 8 with the given mask bits go when packed to the
// front: byte i of entry m is the index of the i-th set bit of m (and the
// same plus 8 for the upper half of 16).
struct PackOrder {
    alignas(8) std::uint8_t index[256][8];
    alignas(8) std::uint8_t upperIndex[256][8];
};

constexpr PackOrder makePackOrder() {
    PackOrder order{};
    for (std::size_t m = 0; m < 256; ++m) {
        std::size_t used = 0;
        for (std::uint8_t bit = 0; bit < 8; ++bit) {
            if ((m >> bit) & 1) {
                order.index[m][used] = bit;
                order.upperIndex[m][used] = static_cast<std::uint8_t>(bit + 8);
                ++used;
            }
        }
        for (; used < 8; ++used) {
            order.index[m][used] = 0;
            order.upperIndex[m][used] = 8;
        }
    }
    return order;
}

constexpr PackOrder kPackOrder = makePackOrder();

// What a pass over a band of levels finds: the pixels inside the band,
// counted level by level. Band passes follow a level next to the band, whose
// split gives that of the band's edge.
struct BandCounts {
    std::uint64_t histogram[256] = {};
};

constexpr std::size_t kPacked = 16384;

// Appends the pixels of the 32 at image whose mask bits are set to packed
// at used, and returns the new length: one shuffle per 16 packs each group
// of 8 to the front of its half, and the four groups are stored one after
// the other (8 bytes each are written either way). Where each group goes
// follows from the mask alone, so the four stores wait on one addition of
// the step before, not on each other.
__attribute__((target("avx2,popcnt"))) inline std::size_t packThirtyTwo(const std::uint8_t* image,
                                                                         std::uint32_t mask, std::uint8_t* packed,
                                                                         std::size_t used) {
    const auto ahead = [mask](std::uint32_t bits) {
        return static_cast<std::size_t>(__builtin_popcount(mask & bits));
    };
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(image));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(image + 16));
    const __m128i firstOrder =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPackOrder.index[mask & 0xFF])),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPackOrder.upperIndex[(mask >> 8) & 0xFF])));
    const __m128i secondOrder = _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPackOrder.index[(mask >> 16) & 0xFF])),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPackOrder.upperIndex[mask >> 24])));
    const __m128i a = _mm_shuffle_epi8(first, firstOrder);
    const __m128i b = _mm_shuffle_epi8(second, secondOrder);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(packed + used), a);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(packed + used + ahead(0xFF)), _mm_unpackhi_epi64(a, a));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(packed + used + ahead(0xFFFF)), b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(packed + used + ahead(0xFFFFFF)), _mm_unpackhi_epi64(b, b));
    return used + static_cast<std::size_t>(__builtin_popcount(mask));
}

// The pixels inside the band are packed together into a buffer, 32 at a
// time by byte shuffles looked up from their mask, and counted by the
// tables, so the pass costs a few single passes and a count only for the
// pixels in the band.
__attribute__((target("avx2,popcnt"))) std::size_t bandAvx2(const std::uint8_t* image, std::size_t n,
                                                             std::int32_t low, std::int32_t high, BandCounts& b) {
    std::uint8_t packed[kPacked + 32];
    LevelTables tables;
    const std::size_t whole = n - n % kStep2;
    const __m256i bottom = _mm256_set1_epi8(static_cast<char>(low));
    const __m256i width = _mm256_set1_epi8(static_cast<char>(high - low));
    std::size_t used = 0;
    for (std::size_t k = 0; k < whole; k += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(image + k));
        // Inside is low <= x <= high: x - low, wrapping, at most the width.
        const __m256i offset = _mm256_sub_epi8(x, bottom);
        const auto inside = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(offset, width), offset)));
        if (used > kPacked) {
            tables.add(packed, used);
            used = 0;
        }
        used = packThirtyTwo(image + k, inside, packed, used);
    }
    tables.add(packed, used);
    tables.addTo(b.histogram);
    return whole;
}

#ifdef FTREADER_X86_AVX512
// The same on 128 pixels a step, two vectors of 64. Compares give masks; a
// masked add counts the chosen bytes in byte counters, widened every 255
// steps.
#define FTREADER_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi2,avx2,popcnt")))
constexpr std::size_t kStep512 = 128;
constexpr std::size_t kStepsPerWidening512 = 255;

FTREADER_AVX512 std::uint64_t laneTotal(__m512i v) {
    std::uint64_t lanes[8];
    _mm512_storeu_si512(lanes, v);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + lanes[4] + lanes[5] + lanes[6] + lanes[7];
}

FTREADER_AVX512 std::uint64_t byteTotal(__m512i counters) {
    return laneTotal(_mm512_sad_epu8(counters, _mm512_setzero_si512()));
}

FTREADER_AVX512 std::size_t rangeAvx512(const std::uint8_t* image, std::size_t n, LevelRange& r) {
    const std::size_t whole = n - n % kStep512;
    if (whole == 0) {
        return 0;
    }
    const __m512i zero = _mm512_setzero_si512();
    __m512i lowA = _mm512_set1_epi8(static_cast<char>(-1)), lowB = lowA;
    __m512i highA = zero, highB = zero;
    __m512i sumA = zero, sumB = zero;
    for (std::size_t k = 0; k < whole; k += kStep512) {
        const __m512i x = _mm512_loadu_si512(image + k);
        const __m512i y = _mm512_loadu_si512(image + k + 64);
        lowA = _mm512_min_epu8(lowA, x);
        lowB = _mm512_min_epu8(lowB, y);
        highA = _mm512_max_epu8(highA, x);
        highB = _mm512_max_epu8(highB, y);
        sumA = _mm512_add_epi64(sumA, _mm512_sad_epu8(x, zero));
        sumB = _mm512_add_epi64(sumB, _mm512_sad_epu8(y, zero));
    }
    std::uint8_t lows[64];
    std::uint8_t highs[64];
    _mm512_storeu_si512(lows, _mm512_min_epu8(lowA, lowB));
    _mm512_storeu_si512(highs, _mm512_max_epu8(highA, highB));
    for (std::size_t i = 0; i < 64; ++i) {
        r.minimum = std::min<std::int32_t>(r.minimum, lows[i]);
        r.maximum = std::max<std::int32_t>(r.maximum, highs[i]);
    }
    r.sum += laneTotal(_mm512_add_epi64(sumA, sumB));
    return whole;
}

template <bool countMaximum>
FTREADER_AVX512 std::size_t distancesAvx512(const std::uint8_t* image, std::size_t n, std::int32_t p,
                                            std::int32_t maximum, LevelDistances& d) {
    const std::size_t whole = n - n % kStep512;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi8(1);
    const __m512i level = _mm512_set1_epi8(static_cast<char>(p));
    const __m512i next = _mm512_set1_epi8(static_cast<char>(std::min(p + 1, 255)));
    const __m512i top = _mm512_set1_epi8(static_cast<char>(maximum));
    __m512i distanceA = zero, distanceB = zero, nextA = zero, nextB = zero;
    for (std::size_t k = 0; k < whole;) {
        __m512i atA = zero, atB = zero;
        __m512i atMaximumA = zero, atMaximumB = zero;
        const std::size_t end = std::min(whole, k + kStepsPerWidening512 * kStep512);
        for (; k < end; k += kStep512) {
            const __m512i x = _mm512_loadu_si512(image + k);
            const __m512i y = _mm512_loadu_si512(image + k + 64);
            distanceA = _mm512_add_epi64(distanceA, _mm512_sad_epu8(x, level));
            distanceB = _mm512_add_epi64(distanceB, _mm512_sad_epu8(y, level));
            nextA = _mm512_add_epi64(nextA, _mm512_sad_epu8(x, next));
            nextB = _mm512_add_epi64(nextB, _mm512_sad_epu8(y, next));
            atA = _mm512_mask_add_epi8(atA, _mm512_cmpeq_epi8_mask(x, level), atA, one);
            atB = _mm512_mask_add_epi8(atB, _mm512_cmpeq_epi8_mask(y, level), atB, one);
            if constexpr (countMaximum) {
                atMaximumA = _mm512_mask_add_epi8(atMaximumA, _mm512_cmpeq_epi8_mask(x, top), atMaximumA, one);
                atMaximumB = _mm512_mask_add_epi8(atMaximumB, _mm512_cmpeq_epi8_mask(y, top), atMaximumB, one);
            }
        }
        d.atCount += byteTotal(atA) + byteTotal(atB);
        if constexpr (countMaximum) {
            d.atMaximumCount += byteTotal(atMaximumA) + byteTotal(atMaximumB);
        }
    }
    d.distance = laneTotal(_mm512_add_epi64(distanceA, distanceB));
    d.nextDistance = laneTotal(_mm512_add_epi64(nextA, nextB));
    return whole;
}

// The pixels inside the band are packed together (compressed) into a
// buffer and counted by the tables, so the pass costs a vector step per 64
// pixels and a count only for the pixels in the band.
FTREADER_AVX512 std::size_t bandAvx512(const std::uint8_t* image, std::size_t n, std::int32_t low,
                                       std::int32_t high, BandCounts& b) {
    std::uint8_t packed[kPacked + 64];
    LevelTables tables;
    const std::size_t whole = n - n % kStep512;
    const __m512i bottom = _mm512_set1_epi8(static_cast<char>(low));
    const __m512i width = _mm512_set1_epi8(static_cast<char>(high - low));
    std::size_t used = 0;
    for (std::size_t k = 0; k < whole; k += 64) {
        const __m512i x = _mm512_loadu_si512(image + k);
        // Inside is low <= x <= high: x - low, wrapping, at most the width.
        const __mmask64 inside = _mm512_cmple_epu8_mask(_mm512_sub_epi8(x, bottom), width);
        if (used > kPacked) {
            tables.add(packed, used);
            used = 0;
        }
        _mm512_storeu_si512(packed + used, _mm512_maskz_compress_epi8(inside, x));
        used += static_cast<std::size_t>(__builtin_popcountll(inside));
    }
    tables.add(packed, used);
    tables.addTo(b.histogram);
    return whole;
}

#undef FTREADER_AVX512
#endif

#endif

// Calls pass(countMaximum, nearest) with both as compile-time constants,
// std::integral_constant values: each pass is a template per choice, and
// the choice is made per level. Only the first pass counts the maximum, and
// it searches no nearest level.
template <typename Pass>
std::size_t chosenPass(bool first, Nearest nearest, Pass pass) {
    if (first) return pass(std::true_type{}, std::integral_constant<Nearest, Nearest::none>{});
    switch (nearest) {
        case Nearest::above:
            return pass(std::false_type{}, std::integral_constant<Nearest, Nearest::above>{});
        case Nearest::below:
            return pass(std::false_type{}, std::integral_constant<Nearest, Nearest::below>{});
        default:
            return pass(std::false_type{}, std::integral_constant<Nearest, Nearest::none>{});
    }
}

// Splits by passes over the image, for as long as their cost stays below
// what the histogram would have cost: most images settle within a few
// levels. Costs are in cycles as measured on 300 x 360: a single-level pass
// about n / 22 on either wide vector form (both are bound by their sums of
// absolute differences; the wider AVX-512 steps gain little more) and n / 11
// on 16-byte vectors, which have no band pass; a band
// pass about four single passes (AVX2, packing by shuffles) or one and a
// half (AVX-512, by compression) plus a count for each pixel in its band
// (taken as an eighth of the image until the pass has counted them), and the
// histogram about n plus 2,000 for its tables. A pass that would carry the spent cost
// past the histogram's gives way to the histogram, which answers every
// further level at once; that bounds any image at twice the histogram and
// keeps the few-level ones at a few passes. Passes win on images of every
// size, the small ones most (the histogram's tables cost the same whatever
// the image), so no size starts with the histogram.
//
// An iteration that creeps one level a time, twice running (an image with
// sparse levels between its classes can take dozens), is taken to need a
// dozen more levels: it goes on by whichever of single passes, band passes
// (one pass finds every level of a band of 32 in the direction of the creep)
// or the histogram would cost the least for that many.
//
// Each split is kept as its two edges, the pixels below p and below p + 1
// (their counts and sums). When the level asked before held
// no pixels (the image's levels look sparse), a pass also finds the nearest
// level with pixels in the direction the iteration moves: every edge up to
// it is the same, so the levels in between cost nothing, and a level with
// one edge known needs only a pass that counts the pixels at it (charged as
// a single pass, though it costs less). Once the splits settle (the
// iteration moves one way), the search adds two operations a vector and
// spares a pass for every level that falls between pixels' levels. A creep
// through levels known already that then moves on the same way counts as
// creeping.
enum class PassForm { sse2, avx2, avx512 };

class PassSplits {
public:
    PassSplits(const std::uint8_t* image, std::size_t n, PassForm form)
        : image_(image),
          n_(n),
          form_(form),
          passCost_(form == PassForm::sse2 ? n / kSse2PassShare + 50 : n / 22 + 50),
          bandPassCost_(form == PassForm::avx512 ? n / 14 + 2000
                        : form == PassForm::avx2 ? n / 5 + 2000
                                                 : kNoBandPass),
          histogramCost_(n + 2000) {
        LevelRange vector;
        std::size_t done = 0;
        switch (form) {
#ifdef FTREADER_SSE2_PASSES
            case PassForm::sse2:
                done = rangeSse2(image, n, vector);
                break;
#endif
#ifdef FTREADER_X86_AVX512
            case PassForm::avx512:
                done = rangeAvx512(image, n, vector);
                break;
#endif
#ifdef FTREADER_X86_VECTORS
            case PassForm::avx2:
                done = rangeAvx2(image, n, vector);
                break;
#endif
            default:
                break;
        }
        vectorSum_ = vector.sum;
        vectorDone_ = done;
        const LevelRange rest = scanRange(image + done, n - done);
        range_.minimum = std::min(vector.minimum, rest.minimum);
        range_.maximum = std::max(vector.maximum, rest.maximum);
        range_.sum = vector.sum + rest.sum;
    }

    const LevelRange& range() const { return range_; }

    LevelSplit at(std::int32_t p) {
        const std::int32_t previous = previous_;
        const std::int32_t step = p - previous;
        bool creeping = (step == 1 || step == -1) && step == previous - beforePrevious_;
        beforePrevious_ = previous;
        previous_ = p;
        if (histogram_) {
            return histogram_->at(p);
        }
        const auto g = static_cast<std::size_t>(p);
        if (known_[g] && known_[g + 1]) {
            // A creep through levels known already, which then moves on the
            // same way, is taken to go on creeping.
            if (creeping) creptFree_ = step;
        } else {
            creeping = creeping || (creptFree_ != 0 && (step > 0) == (creptFree_ > 0));
            creptFree_ = 0;
            // A band starts next to a known edge.
            creeping = creeping && (step < 0 ? known_[g + 1] : known_[g]);
            // A creeping iteration is taken to need a dozen more levels.
            bool banded = false;
            bool histogram = false;
            std::size_t cost = passCost_;
            if (creeping) {
                const std::size_t singles = kCreepLevels * passCost_;
                const std::size_t bandCost = bandPassCost_ + n_ / 8;
                if (bandCost < std::min(singles, histogramCost_)) {
                    banded = true;
                    cost = bandCost;
                } else {
                    histogram = histogramCost_ < singles;
                }
            }
            if (histogram || spent_ + cost > histogramCost_) {
                histogram_.emplace(image_, n_);
                return histogram_->at(p);
            }
            if (banded) {
                // Creeping, the level before is p + 1 or p - 1, and known.
                // Charged as counted: the pass and the pixels of its band.
                const bool down = p < previous;
                spent_ += bandPassCost_ + band(down ? std::max(0, p - (kBand - 1)) : p,
                                               down ? p : std::min(255, p + (kBand - 1)));
            } else {
                spent_ += cost;
                Nearest nearest = Nearest::none;
                if (sparse_ && previous >= 0) {
                    nearest = p > previous ? Nearest::above : Nearest::below;
                }
                if (known_[g] || known_[g + 1]) {
                    countAt(p, nearest);
                } else {
                    single(p, nearest);
                }
            }
        }
        const std::uint64_t atCount = count_[g + 1] - count_[g];
        sparse_ = atCount == 0;
        return {count_[g], sum_[g], atCount, atMaximumCount_};
    }

private:
    static constexpr std::int32_t kBand = 32;
    static constexpr std::size_t kCreepLevels = 12;
    // A pass on 16-byte vectors costs about twice the wider ones'.
    static constexpr std::size_t kSse2PassShare = 11;
    // Never chosen: the form has no band pass (any cost past a histogram's
    // and a dozen passes', far from overflowing).
    static constexpr std::size_t kNoBandPass = std::numeric_limits<std::size_t>::max() / 4;

    void setEdge(std::size_t g, std::uint64_t count, std::uint64_t sum) {
        count_[g] = count;
        sum_[g] = sum;
        known_[g] = true;
    }

    // No pixel lies strictly between p and the nearest level found, so the
    // edges of the levels in between are those of p.
    void spread(std::int32_t p, const NearestLevel& found, Nearest nearest) {
        const auto g = static_cast<std::size_t>(p);
        if (nearest == Nearest::above) {
            for (auto e = g + 2; e <= static_cast<std::size_t>(found.above); ++e) {
                setEdge(e, count_[g + 1], sum_[g + 1]);
            }
        } else if (nearest == Nearest::below) {
            for (std::int32_t e = found.below + 1; e < p; ++e) {
                setEdge(static_cast<std::size_t>(e), count_[g], sum_[g]);
            }
        }
    }

    void single(std::int32_t p, Nearest nearest) {
        LevelDistances d;
        NearestLevel found;
        const bool first = !maximumCounted_;
        std::size_t done = 0;
        const std::int32_t maximum = range_.maximum;
        if (form_ == PassForm::sse2) {
#ifdef FTREADER_SSE2_PASSES
            done = chosenPass(first, nearest, [&](auto countMaximum, auto near) {
                return distancesSse2<decltype(countMaximum)::value, decltype(near)::value>(image_, n_, p, maximum, d,
                                                                                          found);
            });
#endif
        } else {
#ifdef FTREADER_X86_VECTORS
#ifdef FTREADER_X86_AVX512
            // The search for the nearest level has its AVX2 form only.
            if (form_ == PassForm::avx512 && (first || nearest == Nearest::none)) {
                done = first ? distancesAvx512<true>(image_, n_, p, maximum, d)
                             : distancesAvx512<false>(image_, n_, p, maximum, d);
            } else
#endif
            {
                done = chosenPass(first, nearest, [&](auto countMaximum, auto near) {
                    return distancesAvx2<decltype(countMaximum)::value, decltype(near)::value>(image_, n_, p, maximum,
                                                                                              d, found);
                });
            }
#endif
        }
        LevelSplit s = done == 0 ? LevelSplit{} : splitOf(d, p, done, sumOfFirst(done));
        scanSplit(image_ + done, n_ - done, p, range_.maximum, s);
        if (first) {
            atMaximumCount_ = s.atMaximumCount;
            maximumCounted_ = true;
            nearest = Nearest::none;
        }
        const auto g = static_cast<std::size_t>(p);
        setEdge(g, s.belowCount, s.belowSum);
        setEdge(g + 1, s.belowCount + s.atCount, s.belowSum + s.atCount * g);
        finishNearest(p, done, found, nearest);
    }

    // The sum of the first `done` pixels: a pass of the other vector width
    // may take up to a step more or fewer than the range's pass.
    std::uint64_t sumOfFirst(std::size_t done) const {
        if (done >= vectorDone_) {
            return vectorSum_ + scanRange(image_ + vectorDone_, done - vectorDone_).sum;
        }
        return vectorSum_ - scanRange(image_ + done, vectorDone_ - done).sum;
    }

    // The pixels at p, for a level one of whose edges is known.
    void countAt(std::int32_t p, Nearest nearest) {
        std::uint64_t atCount = 0;
        NearestLevel found;
        std::size_t done = 0;
        if (form_ == PassForm::sse2) {
#ifdef FTREADER_SSE2_PASSES
            done = chosenPass(false, nearest, [&](auto, auto near) {
                return countSse2<decltype(near)::value>(image_, n_, p, atCount, found);
            });
#endif
        } else {
#ifdef FTREADER_X86_VECTORS
            done = chosenPass(false, nearest, [&](auto, auto near) {
                return countAvx2<decltype(near)::value>(image_, n_, p, atCount, found);
            });
#endif
        }
        scanAt(image_ + done, n_ - done, p, atCount);
        const auto g = static_cast<std::size_t>(p);
        if (known_[g]) {
            setEdge(g + 1, count_[g] + atCount, sum_[g] + atCount * g);
        } else {
            setEdge(g, count_[g + 1] - atCount, sum_[g + 1] - atCount * g);
        }
        finishNearest(p, done, found, nearest);
    }

    void finishNearest(std::int32_t p, std::size_t done, NearestLevel& found, Nearest nearest) {
        if (nearest == Nearest::above) {
            scanNearest<Nearest::above>(image_ + done, n_ - done, p, found);
        } else if (nearest == Nearest::below) {
            scanNearest<Nearest::below>(image_ + done, n_ - done, p, found);
        }
        spread(p, found, nearest);
    }

    // Every level of low .. high from one pass, next to a known edge (that
    // of low or of high + 1); returns how many pixels the band held.
    std::size_t band(std::int32_t low, std::int32_t high) {
        BandCounts b;
        std::size_t done = 0;
#ifdef FTREADER_X86_VECTORS
#ifdef FTREADER_X86_AVX512
        if (form_ == PassForm::avx512) {
            done = bandAvx512(image_, n_, low, high, b);
        } else
#endif
        {
            done = bandAvx2(image_, n_, low, high, b);
        }
#endif
        for (std::size_t k = done; k < n_; ++k) {
            const std::int32_t v = image_[k];
            if (v >= low && v <= high) {
                ++b.histogram[v];
            }
        }
        std::uint64_t inside = 0;
        std::uint64_t insideSum = 0;
        for (std::int32_t level = low; level <= high; ++level) {
            const auto g = static_cast<std::size_t>(level);
            inside += b.histogram[g];
            insideSum += b.histogram[g] * g;
        }
        // Below the band: what lies below the edge above it, less the band;
        // or the band's own lower edge.
        const auto lowEdge = static_cast<std::size_t>(low);
        const auto highEdge = static_cast<std::size_t>(high) + 1;
        std::uint64_t count = count_[lowEdge];
        std::uint64_t sum = sum_[lowEdge];
        if (!known_[lowEdge]) {
            count = count_[highEdge] - inside;
            sum = sum_[highEdge] - insideSum;
        }
        for (std::int32_t level = low; level <= high; ++level) {
            const auto g = static_cast<std::size_t>(level);
            setEdge(g, count, sum);
            count += b.histogram[g];
            sum += b.histogram[g] * g;
        }
        setEdge(highEdge, count, sum);
        return static_cast<std::size_t>(inside);
    }

    const std::uint8_t* image_;
    std::size_t n_;
    PassForm form_;
    std::size_t passCost_;
    std::size_t bandPassCost_;
    std::size_t histogramCost_;
    LevelRange range_;
    std::uint64_t vectorSum_ = 0;  // the sum of the pixels that the range's vector pass takes
    std::size_t vectorDone_ = 0;    // how many that is
    std::size_t spent_ = 0;
    std::int32_t previous_ = -1000;  // the levels asked before, none at first
    std::int32_t beforePrevious_ = -1000;
    bool sparse_ = false;  // the level asked before held no pixels
    std::int32_t creptFree_ = 0;  // the step of a creep through known levels just before
    bool maximumCounted_ = false;
    std::uint64_t atMaximumCount_ = 0;
    // Edge g: the count and sum of the pixels below level g, where known.
    bool known_[257] = {};
    std::uint64_t count_[257];
    std::uint64_t sum_[257];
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
    if (path != VectorPath::baseline && hasAvx2()) {
        const bool avx512 = path == VectorPath::fastest && hasAvx512();
        PassSplits splits(image, n, avx512 ? PassForm::avx512 : PassForm::avx2);
        return iterateClassMeans(splits, n);
    }
#ifdef FTREADER_SSE2_PASSES
    PassSplits splits(image, n, PassForm::sse2);
#else
    HistogramSplits splits(image, n);
#endif
    return iterateClassMeans(splits, n);
}

std::int32_t histogramClassMeanLevel(const std::uint8_t* image, std::size_t n) {
    if (image == nullptr || n == 0) {
        return 0;
    }
    HistogramSplits splits(image, n);
    return iterateClassMeans(splits, n);
}

}  // namespace ftreader::imaging
