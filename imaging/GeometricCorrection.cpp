#include "imaging/GeometricCorrection.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "imaging/ExactDivision.h"

#ifdef FTREADER_X86_VECTORS
#include <immintrin.h>
#endif

namespace ftreader::imaging {

namespace {

// Every product is formed in 64 bits: with 16-bit corners and sizes the
// trapezoid numerators and the general case's N reach beyond 32 bits. The
// fast paths below divide by multiplication where the operands are known to
// lie in [0, 2^31); anything else takes the plain 64-bit division, so the
// bytes are the same either way.

using Index = std::int64_t;

// Columns per block of the trapezoid's column table (kept on the stack).
constexpr Index kChunk = 1024;

// First index in [lo, hi) at which a predicate that is false, then true over
// the range becomes true; hi when it never does. The ends are tried first:
// most rows lie wholly inside or outside the source.
template <class Predicate>
Index firstTrue(Index lo, Index hi, Predicate predicate) {
    if (lo >= hi || predicate(lo)) return lo;
    if (!predicate(hi - 1)) return hi;
    ++lo;
    --hi;  // predicate(hi) is true
    while (lo < hi) {
        const Index mid = lo + (hi - lo) / 2;
        if (predicate(mid)) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

void white(std::uint8_t* row, Index from, Index to) {
    if (to > from) std::memset(row + from, 255, static_cast<std::size_t>(to - from));
}

// row[k] = source[column(k)] for k in [from, to), four at a time: the
// columns are independent, so the loads overlap.
template <class Column>
void gather(std::uint8_t* row, const std::uint8_t* source, Index from, Index to, Column column) {
    Index k = from;
    for (; k + 4 <= to; k += 4) {
        const std::uint8_t a = source[column(k)];
        const std::uint8_t b = source[column(k + 1)];
        const std::uint8_t c = source[column(k + 2)];
        const std::uint8_t d = source[column(k + 3)];
        row[k] = a;
        row[k + 1] = b;
        row[k + 2] = c;
        row[k + 3] = d;
    }
    for (; k < to; ++k) row[k] = source[column(k)];
}

// The general case's run: row[k] = source[base +- floor(m / n)] with the
// numerator m stepping by a constant from column to column (m stays in
// [0, 2^31)); the sign is that of the truncated quotient.
template <bool kNegative>
void gatherStepping(std::uint8_t* row, const std::uint8_t* source, Index from, Index to, Index base, Index m,
                    Index step, const ExactDivider& divide) {
    auto column = [&](Index numerator) {
        const auto q = static_cast<Index>(divide(static_cast<std::uint64_t>(numerator)));
        return kNegative ? base - q : base + q;
    };
    Index k = from;
    for (; k + 4 <= to; k += 4, m += 4 * step) {
        const std::uint8_t a = source[column(m)];
        const std::uint8_t b = source[column(m + step)];
        const std::uint8_t c = source[column(m + 2 * step)];
        const std::uint8_t d = source[column(m + 3 * step)];
        row[k] = a;
        row[k + 1] = b;
        row[k + 2] = c;
        row[k + 3] = d;
    }
    for (; k < to; ++k, m += step) row[k] = source[column(m)];
}

#ifdef FTREADER_X86_VECTORS

// Sixteen output pixels a step on processors with AVX2. The source columns
// of a step are computed in two vectors of eight, and each half of the
// step (pixels 0-7 and 8-15), whose columns lie within 16 bytes of its
// first for every shape a reader stores, is picked by one byte shuffle from
// a 16-byte load there. A step whose columns spread wider, or whose load
// would pass the end of the source, is copied byte by byte from the same
// columns.
//
// The column vectors hold the pixels in the order the packing instructions
// want, which keeps every step within 128-bit lanes: lo holds pixels 0-3
// and 8-11, hi pixels 4-7 and 12-15, so that each lane covers one half.

struct LaneDivider {
    __m256i multiplier;
    __m128i shift;
};

// The multiplier and shift of an ExactDivider in every lane; the vector
// division is exact for the same dividends, [0, 2^31).
__attribute__((target("avx2"))) inline LaneDivider laneDivider(const ExactDivider& divide) {
    return {_mm256_set1_epi32(static_cast<int>(divide.multiplier())),
            _mm_cvtsi32_si128(static_cast<int>(divide.shift()))};
}

// floor(n / d) in each 32-bit lane, n in [0, 2^31): the 64-bit products of
// the even and of the odd lanes, shifted, merged back into one vector.
__attribute__((target("avx2"))) inline __m256i floorDivide(__m256i n, const LaneDivider& d) {
    const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(n, d.multiplier), d.shift);
    const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), d.multiplier), d.shift);
    return _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
}

// row[k] = srcRow[column(k)] for k in [from, to), to - from >= 16; the
// last step ends at `to` and may overlap the one before (its pixels get the
// same bytes again). columns(k, lo, hi) gives the columns of k .. k + 15 in
// the order above, each in [0, srcWidth); rowBytes is the number of source
// bytes from srcRow on. kRising says whether the columns grow along the
// row, so that the first or the last column of each half is its smallest;
// should one not be, the offsets fall outside [0, 16) and the step is
// copied byte by byte.
template <bool kRising, class Columns>
__attribute__((target("avx2"))) void pickColumns(std::uint8_t* row, const std::uint8_t* srcRow, Index rowBytes,
                                                 Index from, Index to, const Columns& columns) {
    const __m256i beyondLoad = _mm256_set1_epi32(~15);
    for (Index k = from;; k = std::min(k + 16, to - 16)) {
        __m256i lo, hi;
        columns(k, lo, hi);
        // Each lane's smallest column: pixel 0 or 8 when rising, else 7 or 15.
        const __m256i base = kRising ? _mm256_shuffle_epi32(lo, 0x00) : _mm256_shuffle_epi32(hi, 0xFF);
        const __m256i offsetLo = _mm256_sub_epi32(lo, base);
        const __m256i offsetHi = _mm256_sub_epi32(hi, base);
        const Index atLo = _mm_cvtsi128_si32(_mm256_castsi256_si128(base));
        const Index atHi = _mm_cvtsi128_si32(_mm256_extracti128_si256(base, 1));
        if (_mm256_testz_si256(_mm256_or_si256(offsetLo, offsetHi), beyondLoad) &&
            std::max(atLo, atHi) + 16 <= rowBytes) {
            // Lane bytes 0-7 (and again 8-15): the half's offsets in pixel order.
            const __m256i words = _mm256_packs_epi32(offsetLo, offsetHi);
            const __m256i offsets = _mm256_packus_epi16(words, words);
            const __m256i bytes = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(srcRow + atLo))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(srcRow + atHi)), 1);
            const __m256i picked = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(bytes, offsets), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + k), _mm256_castsi256_si128(picked));
        } else {
            alignas(32) std::int32_t at[16];
            _mm256_store_si256(reinterpret_cast<__m256i*>(at), lo);
            _mm256_store_si256(reinterpret_cast<__m256i*>(at + 8), hi);
            constexpr int kPixel[16] = {0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15};
            for (int i = 0; i < 16; ++i) row[k + kPixel[i]] = srcRow[at[i]];
        }
        if (k + 16 >= to) break;
    }
}

__attribute__((target("avx2"))) inline __m256i loadLanes(const std::uint32_t* low, const std::uint32_t* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// The four values at p and those at p + 8 in lo, the four at p + 4 and at
// p + 12 in hi: sixteen consecutive values in the order above.
__attribute__((target("avx2"))) inline void loadSplit(const std::uint32_t* p, __m256i& lo, __m256i& hi) {
    lo = loadLanes(p, p + 8);
    hi = loadLanes(p + 4, p + 12);
}

// The trapezoid's columns: floor(n / dp) with n = c + w[k], or c - w[k]
// when the row's divisor was negated, in 32-bit lanes. Over the sampled
// columns n lies in [0, 2^31), so the sum's low 32 bits are n itself
// whatever the table's wider values.
template <bool kNegate>
struct TrapezoidColumns {
    const std::uint32_t* w;
    __m256i c;
    LaneDivider divide;

    __attribute__((target("avx2"))) void operator()(Index k, __m256i& lo, __m256i& hi) const {
        __m256i wLo, wHi;
        loadSplit(w + k, wLo, wHi);
        lo = floorDivide(kNegate ? _mm256_sub_epi32(c, wLo) : _mm256_add_epi32(c, wLo), divide);
        hi = floorDivide(kNegate ? _mm256_sub_epi32(c, wHi) : _mm256_add_epi32(c, wHi), divide);
    }
};

template <bool kRising, bool kNegate>
__attribute__((target("avx2"))) void trapezoidColumnsAvx2(std::uint8_t* row, const std::uint8_t* srcRow,
                                                          Index rowBytes, const std::uint32_t* w, Index from,
                                                          Index to, std::uint32_t c, const ExactDivider& divide) {
    const TrapezoidColumns<kNegate> columns{w, _mm256_set1_epi32(static_cast<int>(c)), laneDivider(divide)};
    pickColumns<kRising>(row, srcRow, rowBytes, from, to, columns);
}

// Columns [from, to) of a trapezoid row, to - from >= 16; c is the row's
// constant term, negated with the divisor when that was negative.
void trapezoidColumns(std::uint8_t* row, const std::uint8_t* srcRow, Index rowBytes, const std::uint32_t* w,
                      Index from, Index to, Index c, const ExactDivider& divide, bool negate, bool rising) {
    const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(c));
    if (rising) {
        (negate ? trapezoidColumnsAvx2<true, true> : trapezoidColumnsAvx2<true, false>)(row, srcRow, rowBytes, w, from,
                                                                                         to, low, divide);
    } else {
        (negate ? trapezoidColumnsAvx2<false, true> : trapezoidColumnsAvx2<false, false>)(row, srcRow, rowBytes, w,
                                                                                           from, to, low, divide);
    }
}

// A run of the general case: columns lx +- floor(m / n), the numerator m
// stepping by `step` from column to column and staying in [0, 2^31) over
// the run; in 32-bit lanes the columns come out exact, as they lie in
// [0, srcWidth).
template <bool kNegative>
struct RunColumns {
    Index from;
    Index m, step;
    __m256i lanes;  // step * (0, 1, 2, 3, 8, 9, 10, 11): lo's pixels
    __m256i four;   // 4 * step: hi's pixels lie four on
    __m256i lx;
    LaneDivider divide;

    __attribute__((target("avx2"))) void operator()(Index k, __m256i& lo, __m256i& hi) const {
        const auto start = static_cast<std::uint32_t>(m + (k - from) * step);
        const __m256i nLo = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(start)), lanes);
        const __m256i qLo = floorDivide(nLo, divide);
        const __m256i qHi = floorDivide(_mm256_add_epi32(nLo, four), divide);
        lo = kNegative ? _mm256_sub_epi32(lx, qLo) : _mm256_add_epi32(lx, qLo);
        hi = kNegative ? _mm256_sub_epi32(lx, qHi) : _mm256_add_epi32(lx, qHi);
    }
};

template <bool kRising, bool kNegative>
__attribute__((target("avx2"))) void runColumnsAvx2(std::uint8_t* row, const std::uint8_t* srcRow, Index rowBytes,
                                                    Index from, Index to, Index lx, Index m, Index step,
                                                    const ExactDivider& divide) {
    const auto s = static_cast<std::int32_t>(step);
    const RunColumns<kNegative> columns{from,
                                        m,
                                        step,
                                        _mm256_mullo_epi32(_mm256_set1_epi32(s), _mm256_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11)),
                                        _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(s) * 4u)),
                                        _mm256_set1_epi32(static_cast<int>(static_cast<std::uint64_t>(lx))),
                                        laneDivider(divide)};
    pickColumns<kRising>(row, srcRow, rowBytes, from, to, columns);
}

// Columns [from, to) of one run of constant source row, to - from >= 16;
// the columns grow along the row when ax > 0.
void runColumns(std::uint8_t* row, const std::uint8_t* srcRow, Index rowBytes, Index from, Index to, Index lx,
                Index m, Index step, bool negative, bool rising, const ExactDivider& divide) {
    if (rising) {
        (negative ? runColumnsAvx2<true, true> : runColumnsAvx2<true, false>)(row, srcRow, rowBytes, from, to, lx, m,
                                                                              step, divide);
    } else {
        (negative ? runColumnsAvx2<false, true> : runColumnsAvx2<false, false>)(row, srcRow, rowBytes, from, to, lx,
                                                                                m, step, divide);
    }
}

#endif

// ---------------------------------------------------------------- trapezoid

struct Trapezoid {
    Index srcW, srcH, outW, outH;
    Index x0, y0, x1, x2, x3, y2;
    Index a, b;   // signed widths of edges P0-P1 and P2-P3
    Index e;      // outHeight * a
    Index cross;  // x1 * x2 - x0 * x3
};

// One row of the trapezoid case over columns [j0, j0 + cols): pixel k samples
// column trunc((c + w[k]) / d) of srcRow, white outside [0, srcW). w32 holds
// the low 32 bits of w for the vector form, or is null for the portable one;
// rowBytes counts the source bytes from srcRow on.
void trapezoidRow(const Trapezoid& t, const std::uint8_t* srcRow, Index rowBytes, std::uint8_t* row, const Index* w,
                  const std::uint32_t* w32, Index cols, Index c, Index d) {
    // trunc(n / d) = trunc(-n / -d): work with a positive divisor.
    const bool negate = d < 0;
    const Index dp = negate ? -d : d;
    const Index limit = t.srcW * dp;  // column in range <=> -dp < n < limit
    auto numerator = [&](Index k) { return negate ? -(c + w[k]) : c + w[k]; };

    if (limit >= kExactDivisionLimit) {
        for (Index k = 0; k < cols; ++k) {
            const Index sx = numerator(k) / dp;
            row[k] = (sx < 0 || sx >= t.srcW) ? 255 : srcRow[sx];
        }
        return;
    }
    // u grows or shrinks steadily with the column, so the numerators are
    // monotone along the row: the columns inside the source form one run,
    // and within it those in (-dp, 0), which truncate to column 0, lie at one
    // end.
    const ExactDivider divide(static_cast<std::uint32_t>(dp));
    const bool rising = numerator(0) <= numerator(cols - 1);
    // Columns whose numerator lies in [0, limit).
    auto sampleColumns = [&](Index from, Index to) {
#ifdef FTREADER_X86_VECTORS
        if (w32 != nullptr && to - from >= 16) {
            trapezoidColumns(row, srcRow, rowBytes, w32, from, to, negate ? -c : c, divide, negate, rising);
            return;
        }
#else
        (void)rowBytes;
        (void)w32;
#endif
        if (negate) {
            const Index minusC = -c;
            gather(row, srcRow, from, to, [&](Index k) { return divide(static_cast<std::uint64_t>(minusC - w[k])); });
        } else {
            gather(row, srcRow, from, to, [&](Index k) { return divide(static_cast<std::uint64_t>(c + w[k])); });
        }
    };
    Index inside, outside, zero;
    if (rising) {
        inside = firstTrue(0, cols, [&](Index k) { return numerator(k) > -dp; });
        outside = firstTrue(inside, cols, [&](Index k) { return numerator(k) >= limit; });
        zero = firstTrue(inside, outside, [&](Index k) { return numerator(k) >= 0; });
        white(row, 0, inside);
        std::memset(row + inside, srcRow[0], static_cast<std::size_t>(zero - inside));
        sampleColumns(zero, outside);
        white(row, outside, cols);
    } else {
        inside = firstTrue(0, cols, [&](Index k) { return numerator(k) < limit; });
        outside = firstTrue(inside, cols, [&](Index k) { return numerator(k) <= -dp; });
        zero = firstTrue(inside, outside, [&](Index k) { return numerator(k) < 0; });
        white(row, 0, inside);
        sampleColumns(inside, zero);
        std::memset(row + zero, srcRow[0], static_cast<std::size_t>(outside - zero));
        white(row, outside, cols);
    }
}

void warpTrapezoid(const std::uint8_t* src, std::uint8_t* dst, const WarpParams& p, bool vectors) {
    Trapezoid t;
    t.srcW = p.srcWidth;
    t.srcH = p.srcHeight;
    t.outW = p.outWidth;
    t.outH = p.outHeight;
    t.x0 = p.x0;
    t.y0 = p.y0;
    t.x1 = p.x1;
    t.x2 = p.x2;
    t.x3 = p.x3;
    t.y2 = p.y2;
    t.a = t.x1 - t.x0;
    t.b = t.x3 - t.x2;
    t.e = t.outH * t.a;
    t.cross = t.x1 * t.x2 - t.x0 * t.x3;

    // The position along edge P2-P3, u, depends on the column only: the
    // column's share of the numerator, (x2 + u) * outHeight * a, is tabled
    // once per block of columns and reused by every row.
    Index w[kChunk];
    std::uint32_t w32[kChunk];
    const Index srcBytes = t.srcW * t.srcH;
    for (Index j0 = 0; j0 < t.outW; j0 += kChunk) {
        const Index cols = std::min(kChunk, t.outW - j0);
        for (Index k = 0; k < cols; ++k) {
            const Index u = divide((j0 + k) * t.b + t.outW / 2, t.outW);
            w[k] = (t.x2 + u) * t.e;
            w32[k] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(w[k]));
        }
        for (Index i = 0; i < t.outH; ++i) {
            std::uint8_t* row = dst + i * t.outW + j0;
            const Index d = t.e + (t.b - t.a) * i;
            // A vanishing edge width gives no row; its pixels are white.
            if (d == 0) {
                white(row, 0, cols);
                continue;
            }
            const Index sy = divide(t.e * t.y2 + (t.y0 * t.b - t.y2 * t.a) * i + d / 2, d);
            if (sy < 0 || sy >= t.srcH) {
                white(row, 0, cols);
                continue;
            }
            trapezoidRow(t, src + sy * t.srcW, srcBytes - sy * t.srcW, row, w, vectors ? w32 : nullptr, cols,
                         -i * t.cross + d / 2, d);
        }
    }
}

// ---------------------------------------------------------------- general case

struct Bilinear {
    Index srcW, srcH, outW, outH;
    Index n, h;  // outWidth * outHeight and its half
    bool vectors;  // runs of 16 columns or more take the AVX2 form
};

// Plain form of one row, for rows whose numerators leave the fast range.
void bilinearRowPlain(const Bilinear& g, const std::uint8_t* src, std::uint8_t* row, Index lx, Index ly, Index ax,
                      Index ay) {
    for (Index j = 0; j < g.outW; ++j) {
        const Index sx = (ax * j + g.h) / g.n + lx;
        const Index sy = (ay * j + g.h) / g.n + ly;
        row[j] = (sx < 0 || sx >= g.srcW || sy < 0 || sy >= g.srcH) ? 255 : src[sy * g.srcW + sx];
    }
}

// sx(j) = lx + trunc((ax j + h) / n) and sy(j) likewise are monotone in j,
// so the columns that sample inside the source form one run, and within it
// sy is constant over a few runs on a nearly horizontal row. Each run of
// constant sy is one source row read at columns lx + trunc((ax j + h) / n).
void bilinearRow(const Bilinear& g, const ExactDivider& divide, const std::uint8_t* src, std::uint8_t* row, Index lx,
                 Index ly, Index ax, Index ay) {
    auto sx = [&](Index j) { return lx + divide.truncated(ax * j + g.h); };
    auto sy = [&](Index j) { return ly + divide.truncated(ay * j + g.h); };
    const Index cols = g.outW;
    // Run of columns with lo <= f(j) < hi for a monotone f.
    auto runWithin = [&](auto f, bool rising, Index lo, Index hi, Index& from, Index& to) {
        if (rising) {
            from = firstTrue(0, cols, [&](Index j) { return f(j) >= lo; });
            to = firstTrue(from, cols, [&](Index j) { return f(j) >= hi; });
        } else {
            from = firstTrue(0, cols, [&](Index j) { return f(j) < hi; });
            to = firstTrue(from, cols, [&](Index j) { return f(j) < lo; });
        }
    };
    Index xFrom, xTo, yFrom, yTo;
    runWithin(sx, ax >= 0, 0, g.srcW, xFrom, xTo);
    runWithin(sy, ay >= 0, 0, g.srcH, yFrom, yTo);
    const Index from = std::max(xFrom, yFrom);
    const Index to = std::max(from, std::min(xTo, yTo));
    white(row, 0, from);
    white(row, to, cols);

    // The x numerator ax j + h changes sign at most once along the row; on
    // either side of that column each run is one loop with the numerator
    // stepping by ax.
    const bool startsNonNegative = ax * from + g.h >= 0;
    const Index flip = firstTrue(from, to, [&](Index k) { return (ax * k + g.h >= 0) != startsNonNegative; });
    // While |ay| <= n the quotient moves by at most one from column to
    // column, so each run's row follows from the one before, and the ends
    // of the runs do not wait on each other.
    const Index rise = ay < 0 ? -ay : ay;
    const bool stepsByOne = rise <= g.n;
    Index j = from;
    Index q = sy(j) - ly;  // trunc((ay j + h) / n) over the run
    while (j < to) {
        Index end = to;
        if (ay != 0) {
            // The numerator at which the quotient leaves q (see trunc's steps
            // around zero): first value reaching q + 1 when rising, first
            // value below the smallest one of q when falling. The run ends at
            // the first column whose numerator gets there; the distance is
            // positive, as column j's numerator has not.
            const Index boundary = ay > 0 ? (q + 1 >= 1 ? (q + 1) * g.n : q * g.n + 1)
                                          : (q >= 1 ? q * g.n - 1 : (q - 1) * g.n);
            const Index distance = ay > 0 ? boundary - g.h : g.h - boundary;
            end = std::clamp(imaging::divide(distance + rise - 1, rise), j + 1, to);
        }
        const Index y = ly + q;
        const Index base = y * g.srcW + lx;
        const std::uint8_t* srcRow = src + y * g.srcW;
        const Index rowBytes = (g.srcH - y) * g.srcW;
        auto sample = [&](Index k0, Index k1) {
            if (k0 >= k1) return;
            // Numerator of column k: ax k + h, all of one sign over [k0, k1).
            const Index numerator = ax * k0 + g.h;
#ifdef FTREADER_X86_VECTORS
            if (g.vectors && k1 - k0 >= 16) {
                const bool negative = numerator < 0;
                runColumns(row, srcRow, rowBytes, k0, k1, lx, negative ? -numerator : numerator, negative ? -ax : ax,
                           negative, ax > 0, divide);
                return;
            }
#else
            (void)srcRow;
            (void)rowBytes;
#endif
            if (numerator >= 0) {
                gatherStepping<false>(row, src, k0, k1, base, numerator, ax, divide);
            } else {
                gatherStepping<true>(row, src, k0, k1, base, -numerator, -ax, divide);
            }
        };
        sample(j, std::min(end, std::max(j, flip)));
        sample(std::max(j, flip), end);
        j = end;
        if (j < to) q = stepsByOne ? q + (ay > 0 ? 1 : -1) : sy(j) - ly;
    }
}

void warpBilinear(const std::uint8_t* src, std::uint8_t* dst, const WarpParams& p, bool vectors) {
    Bilinear g;
    g.srcW = p.srcWidth;
    g.srcH = p.srcHeight;
    g.outW = p.outWidth;
    g.outH = p.outHeight;
    g.n = g.outW * g.outH;
    g.h = g.n / 2;
    const Index x0 = p.x0, y0 = p.y0, x1 = p.x1, y1 = p.y1, x2 = p.x2, y2 = p.y2, x3 = p.x3, y3 = p.y3;
    const bool fast = g.n < kExactDivisionLimit;
    const ExactDivider byN(static_cast<std::uint32_t>(fast ? g.n : 1));
    g.vectors = vectors;
    const ExactDivider byHeight(static_cast<std::uint32_t>(g.outH));
    const Index leftReach = std::max(std::abs(x0 - x2), std::abs(y0 - y2)) * (g.outH - 1);
    auto leftEdge = [&](Index start, Index span, Index i) {
        return start - (leftReach < kExactDivisionLimit ? byHeight.truncated(span * i) : span * i / g.outH);
    };
    for (Index i = 0; i < g.outH; ++i) {
        std::uint8_t* row = dst + i * g.outW;
        const Index lx = leftEdge(x0, x0 - x2, i);
        const Index ly = leftEdge(y0, y0 - y2, i);
        const Index ax = (x1 - x0) * g.outH - (x1 + x2 - x0 - x3) * i;
        const Index ay = (y1 - y0) * g.outH - (y1 + y2 - y0 - y3) * i;
        const Index reach = std::max(ax < 0 ? -ax : ax, ay < 0 ? -ay : ay) * (g.outW - 1) + g.h;
        if (fast && reach < kExactDivisionLimit) {
            bilinearRow(g, byN, src, row, lx, ly, ax, ay);
        } else {
            bilinearRowPlain(g, src, row, lx, ly, ax, ay);
        }
    }
}

}  // namespace

std::int32_t warpQuadrilateral(const std::uint8_t* src, std::uint8_t* dst, const WarpParams& params,
                               VectorPath path) {
    if (src == nullptr || dst == nullptr || params.outWidth == 0 || params.outHeight == 0) {
        return params.outHeight;
    }
    const bool vectors = path == VectorPath::fastest && hasAvx2();
    // The trapezoid case is chosen on the 16-bit values.
    if (params.y0 == params.y1 && params.y2 == params.y3) {
        warpTrapezoid(src, dst, params, vectors);
    } else {
        warpBilinear(src, dst, params, vectors);
    }
    return params.outHeight;
}

std::int32_t correctGeometry(const std::uint8_t* src, std::uint8_t* dst, std::int32_t outWidth,
                             std::int32_t outHeight, std::int32_t srcWidth, std::int32_t srcHeight,
                             const std::int32_t* cornerPoints, VectorPath path) {
    // dst holds outWidth x outHeight bytes: sizes that do not survive the cut
    // to 16 bits would make the record describe another buffer, so nothing is
    // written for them.
    auto fits16 = [](std::int32_t v) { return v > 0 && v <= 0xFFFF; };
    if (src == nullptr || dst == nullptr || cornerPoints == nullptr || !fits16(outWidth) ||
        !fits16(outHeight) || !fits16(srcWidth) || !fits16(srcHeight)) {
        return outHeight >= 0 && outHeight <= 0xFFFF ? outHeight : 0;
    }
    WarpParams params;
    params.srcWidth = static_cast<std::uint16_t>(srcWidth);
    params.srcHeight = static_cast<std::uint16_t>(srcHeight);
    params.x0 = static_cast<std::int16_t>(cornerPoints[0]);
    params.y0 = static_cast<std::int16_t>(cornerPoints[1]);
    params.x1 = static_cast<std::int16_t>(cornerPoints[2]);
    params.y1 = static_cast<std::int16_t>(cornerPoints[3]);
    params.x2 = static_cast<std::int16_t>(cornerPoints[4]);
    params.y2 = static_cast<std::int16_t>(cornerPoints[5]);
    params.x3 = static_cast<std::int16_t>(cornerPoints[6]);
    params.y3 = static_cast<std::int16_t>(cornerPoints[7]);
    params.outWidth = static_cast<std::uint16_t>(outWidth);
    params.outHeight = static_cast<std::uint16_t>(outHeight);
    return warpQuadrilateral(src, dst, params, path);
}

}  // namespace ftreader::imaging
