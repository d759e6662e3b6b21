#include "imaging/GeometricCorrection.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "imaging/ExactDivision.h"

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

// ---------------------------------------------------------------- trapezoid

struct Trapezoid {
    Index srcW, srcH, outW, outH;
    Index x0, y0, x1, x2, x3, y2;
    Index a, b;   // signed widths of edges P0-P1 and P2-P3
    Index e;      // outHeight * a
    Index cross;  // x1 * x2 - x0 * x3
};

// One row of the trapezoid case over columns [j0, j0 + cols): pixel k samples
// column trunc((c + w[k]) / d) of srcRow, white outside [0, srcW).
void trapezoidRow(const Trapezoid& t, const std::uint8_t* srcRow, std::uint8_t* row, const Index* w, Index cols,
                  Index c, Index d) {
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
    // Columns whose numerator lies in [0, limit).
    auto sampleColumns = [&](Index from, Index to) {
        if (negate) {
            const Index minusC = -c;
            gather(row, srcRow, from, to, [&](Index k) { return divide(static_cast<std::uint64_t>(minusC - w[k])); });
        } else {
            gather(row, srcRow, from, to, [&](Index k) { return divide(static_cast<std::uint64_t>(c + w[k])); });
        }
    };
    Index inside, outside, zero;
    if (numerator(0) <= numerator(cols - 1)) {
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

void warpTrapezoid(const std::uint8_t* src, std::uint8_t* dst, const WarpParams& p) {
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
    for (Index j0 = 0; j0 < t.outW; j0 += kChunk) {
        const Index cols = std::min(kChunk, t.outW - j0);
        for (Index k = 0; k < cols; ++k) {
            const Index u = divide((j0 + k) * t.b + t.outW / 2, t.outW);
            w[k] = (t.x2 + u) * t.e;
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
            trapezoidRow(t, src + sy * t.srcW, row, w, cols, -i * t.cross + d / 2, d);
        }
    }
}

// ---------------------------------------------------------------- general case

struct Bilinear {
    Index srcW, srcH, outW, outH;
    Index n, h;  // outWidth * outHeight and its half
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

    const double stepsPerRow = ay != 0 ? 1.0 / static_cast<double>(ay) : 0.0;
    Index j = from;
    while (j < to) {
        const Index y = sy(j);
        // End of the run of rows equal to y: estimated from the straight line
        // ay j + h crossing the next multiple of n, then settled exactly.
        Index end = to;
        if (ay != 0) {
            const Index q = y - ly;  // trunc((ay j + h) / n) over the run
            // The numerator at which the quotient leaves q (see trunc's steps
            // around zero): first value reaching q + 1 when rising, first
            // value below the smallest one of q when falling.
            const Index boundary = ay > 0 ? (q + 1 >= 1 ? (q + 1) * g.n : q * g.n + 1)
                                          : (q >= 1 ? q * g.n - 1 : (q - 1) * g.n);
            const double estimate = std::ceil(static_cast<double>(boundary - g.h) * stepsPerRow);
            end = estimate <= static_cast<double>(j + 1) ? j + 1
                  : estimate >= static_cast<double>(to) ? to
                                                         : static_cast<Index>(estimate);
            while (end > j + 1 && sy(end - 1) != y) --end;
            while (end < to && sy(end) == y) ++end;
        }
        const Index base = y * g.srcW + lx;
        // Within the run the x numerator changes sign at most once; each
        // part is one loop with the numerator stepping by ax.
        const bool startsNonNegative = ax * j + g.h >= 0;
        const Index flip =
            firstTrue(j, end, [&](Index k) { return (ax * k + g.h >= 0) != startsNonNegative; });
        auto sample = [&](Index k0, Index k1) {
            if (k0 >= k1) return;
            // Numerator of column k: ax k + h, all of one sign over [k0, k1).
            const Index numerator = ax * k0 + g.h;
            if (numerator >= 0) {
                gatherStepping<false>(row, src, k0, k1, base, numerator, ax, divide);
            } else {
                gatherStepping<true>(row, src, k0, k1, base, -numerator, -ax, divide);
            }
        };
        sample(j, flip);
        sample(flip, end);
        j = end;
    }
}

void warpBilinear(const std::uint8_t* src, std::uint8_t* dst, const WarpParams& p) {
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

std::int32_t warpQuadrilateral(const std::uint8_t* src, std::uint8_t* dst, const WarpParams& params) {
    if (src == nullptr || dst == nullptr || params.outWidth == 0 || params.outHeight == 0) {
        return params.outHeight;
    }
    // The trapezoid case is chosen on the 16-bit values.
    if (params.y0 == params.y1 && params.y2 == params.y3) {
        warpTrapezoid(src, dst, params);
    } else {
        warpBilinear(src, dst, params);
    }
    return params.outHeight;
}

std::int32_t correctGeometry(const std::uint8_t* src, std::uint8_t* dst, std::int32_t outWidth,
                             std::int32_t outHeight, std::int32_t srcWidth, std::int32_t srcHeight,
                             const std::int32_t* cornerPoints) {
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
    return warpQuadrilateral(src, dst, params);
}

}  // namespace ftreader::imaging
